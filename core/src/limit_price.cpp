#include "limit_price.hpp"

#include <algorithm>
#include <cmath>

#include "price_format.hpp"

namespace ztx {

std::optional<double> quote_side_price(const PriceQuote& quote, OrderSide side) {
  std::optional<double> price = side == OrderSide::Buy ? quote.ask : quote.bid;
  if (!price) price = quote.last;
  return price;
}

double round_to_instrument(double price, const Instrument* instrument) {
  const double step = instrument != nullptr && instrument->price_increment &&
                              std::isfinite(*instrument->price_increment) &&
                              *instrument->price_increment > 0.0
                          ? *instrument->price_increment
                          : 0.0;
  if (step > 0.0) price = std::round(price / step) * step;
  // Also after the grid (211 × 0.05 is 10.550000000000001 in binary floating point): to the
  // instrument's own decimals when it has them, so the order carries what the screen shows.
  const int decimals = instrument != nullptr && step == 0.0 && instrument->precision
                           ? price_decimals(*instrument)
                           : 8;
  const double scale = std::pow(10.0, decimals);
  const double scaled = std::round(price * scale) / scale;
  return std::isfinite(scaled) ? scaled : price;
}

std::optional<double> limit_price_from_quote(const PriceQuote& quote, const Instrument* instrument,
                                             OrderSide side, std::optional<double> offset) {
  const auto price = quote_side_price(quote, side);
  if (!price) return std::nullopt;
  const double limit = round_to_instrument(*price + offset.value_or(0.0), instrument);
  // A NaN or infinite offset must not reach the broker as a price.
  if (!std::isfinite(limit)) return std::nullopt;
  return limit;
}

std::optional<CloseHalf> close_half_order(std::optional<double> held) {
  // Without a real quantity there is nothing to halve: sending 1 would open a new position.
  if (!held || *held == 0.0 || !std::isfinite(*held)) return std::nullopt;
  const double size = std::abs(*held);
  return CloseHalf{*held < 0.0 ? OrderSide::Buy : OrderSide::Sell,
                   std::min(size, std::max(size / 2.0, 1.0))};
}

}  // namespace ztx
