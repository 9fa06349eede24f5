/*
 * Weighs one order against the trader's limits and returns the first refusal that applies, as
 * text, or nothing. `refuse_order` runs the quantity, value and price deviation checks in that
 * order, with prices from the order itself or from the quote. The helpers above it pick those
 * prices and format the numbers, so a refusal shows rounded figures while the comparisons use the
 * unrounded ones.
 */
#include "order_limits.hpp"

#include <cmath>

#include <fmt/format.h>

namespace ztx {

namespace {

constexpr std::string_view kWhere = "([risk] in the configuration)";

// Shortest digits, after rounding away binary residue (187.45000000000002 → "187.45").
std::string plain(double value) {
  // Scaling a huge value can overflow to infinity; the next line then prints the value unrounded.
  const double rounded = std::round(value * 1e8) / 1e8;
  return fmt::format("{}", std::isfinite(rounded) ? rounded : value);
}

// 374900 → "374,900.00" with `decimals` decimals; whole limits as "100,000".
std::string grouped(double value, int decimals) {
  const std::string digits = fmt::format("{:.{}f}", std::abs(value), decimals);
  const std::size_t dot = digits.find('.');
  const std::size_t whole = dot == std::string::npos ? digits.size() : dot;
  std::string text = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < whole; ++i) {
    // A comma goes in wherever a multiple of three whole digits is left: 374900 gets one at i = 3,
    // where 6 - 3 = 3.
    if (i > 0 && (whole - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  text.append(digits, whole);
  return text;
}

std::string limit_text(double limit) {
  return grouped(limit, limit == std::floor(limit) ? 0 : 2);
}

// The quote's price an order on `side` would meet: ask for a buy, bid for a sell, else last.
std::optional<double> side_price(const PriceQuote& quote, OrderSide side) {
  const auto price = side == OrderSide::Buy ? quote.ask : quote.bid;
  return price ? price : quote.last;
}

// With only one side present the last price stands in, since a lone bid or ask has no midpoint.
std::optional<double> mid_price(const PriceQuote& quote) {
  if (quote.bid && quote.ask) return (*quote.bid + *quote.ask) / 2.0;
  return quote.last;
}

}  // namespace

std::optional<std::string> refuse_order(const OrderRequest& order,
                                        const std::optional<PriceQuote>& quote,
                                        const RiskConfig& limits) {
  const double quantity = std::abs(order.quantity);
  if (order.purpose == OrderPurpose::Open) {
    if (limits.max_order_quantity > 0 && quantity > limits.max_order_quantity) {
      return fmt::format("Refused: quantity {} is over max_order_quantity {} {}", plain(quantity),
                         limit_text(limits.max_order_quantity), kWhere);
    }
    std::optional<double> price = order.limit_price;
    if (!price && quote) price = side_price(*quote, order.side);
    if (limits.max_order_value > 0 && price) {
      const double value = quantity * *price;
      if (value > limits.max_order_value) {
        return fmt::format("Refused: {} × {} = {} is over max_order_value {} {}", plain(quantity),
                           plain(*price), grouped(value, 2), limit_text(limits.max_order_value),
                           kWhere);
      }
    }
  }
  if (limits.max_price_deviation_pct > 0 && order.limit_price && quote) {
    const auto mid = mid_price(*quote);
    // The mid is the divisor below, so a zero or negative one skips the check.
    if (mid && *mid > 0) {
      // A limit of 103 against a bid of 99 and an ask of 101 gives |103 - 100| / 100 = 3.0%.
      const double pct = std::abs(*order.limit_price - *mid) / *mid * 100.0;
      if (pct > limits.max_price_deviation_pct) {
        return fmt::format(
            "Refused: limit {} is {:.1f}% from the quote's mid {}, over max_price_deviation_pct {} "
            "{}",
            plain(*order.limit_price), pct, plain(*mid), plain(limits.max_price_deviation_pct),
            kWhere);
      }
    }
  }
  return std::nullopt;
}

}  // namespace ztx
