#include "termkit/chart_scale.hpp"

#include <algorithm>
#include <cmath>

namespace termkit {

PriceScale PriceScale::fit(double low, double high, int half_rows) {
  half_rows = std::max(half_rows, 1);
  if (!(high > low)) {
    // One price: a span of a millionth of it (or of one, for zero) around it.
    const double at = std::isfinite(high) ? high : (std::isfinite(low) ? low : 0.0);
    const double pad = std::max(std::abs(at) * 1e-6, 1e-9);
    return {at - pad, at + pad, half_rows};
  }
  return {low, high, half_rows};
}

int PriceScale::half_row(double price) const {
  const double span = high - low;
  // A price on a boundary belongs below it, whatever the last bit of the division says.
  const double at = (high - price) / span * half_rows + 1e-9;
  if (!(at >= 0)) return 0;  // above the top, or NaN
  return std::min(static_cast<int>(at), half_rows - 1);
}

double PriceScale::row_price(int row) const {
  return high - (2.0 * row + 1.0) / half_rows * (high - low);
}

std::optional<int> minute_column(std::int64_t minute, std::int64_t newest, int columns) {
  if (minute > newest || columns <= 0) return std::nullopt;
  const std::int64_t back = newest - minute;
  if (back >= columns) return std::nullopt;
  return columns - 1 - static_cast<int>(back);
}

}  // namespace termkit
