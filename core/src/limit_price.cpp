#include "limit_price.hpp"

#include <fmt/format.h>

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

double tick_size(const Instrument* instrument) {
  if (instrument && instrument->price_increment && *instrument->price_increment > 0.0 &&
      std::isfinite(*instrument->price_increment)) {
    return *instrument->price_increment;
  }
  if (instrument && instrument->precision && *instrument->precision >= 0 &&
      *instrument->precision <= 10) {
    return std::pow(10.0, -*instrument->precision);
  }
  return 0.01;
}

std::optional<double> QuoteOffset::in_price(const Instrument* instrument) const {
  if (ticks) return static_cast<double>(*ticks) * tick_size(instrument);
  return price;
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

std::optional<CloseHalf> close_half_order(std::optional<double> held, const Instrument* instrument) {
  // Without a real quantity there is nothing to halve: sending 1 would open a new position.
  if (!held || *held == 0.0 || !std::isfinite(*held)) return std::nullopt;
  const double size = std::abs(*held);
  double step = 1.0;
  if (instrument && instrument->quantity_increment && *instrument->quantity_increment > 0.0 &&
      std::isfinite(*instrument->quantity_increment)) {
    step = *instrument->quantity_increment;
  }
  // Whole steps in half the size; the small allowance keeps 0.3 / 0.1 from counting as 2.
  const double steps = std::floor(size / 2.0 / step + 1e-9);
  // Back to the step's own decimals, so no order carries float residue such as 0.30000000000000004.
  double quantity = std::round(steps * step * 1e9) / 1e9;
  quantity = std::max(quantity, step);
  return CloseHalf{*held < 0.0 ? OrderSide::Buy : OrderSide::Sell, std::min(size, quantity)};
}

std::string quantity_text(double quantity) {
  if (std::isfinite(quantity) && quantity == std::trunc(quantity) && std::abs(quantity) < 1e15) {
    return fmt::format("{}", static_cast<long long>(quantity));
  }
  return fmt::format("{}", quantity);
}

}  // namespace ztx
