// The chart's geometry as pure arithmetic: a price range onto half-rows (two per cell row, top
// first) and minutes onto columns (one per minute, the newest in the last column). Used by the
// candle chart; tested on its own. Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace termkit {

// `low` … `high` spread over `half_rows` half-rows: `high` in half-row 0, `low` in the last.
struct PriceScale {
  double low = 0;
  double high = 0;
  int half_rows = 0;

  // A range as drawn: a flat one (a single price) is opened around its price so that it sits in
  // the middle; a NaN or inverted one is taken as flat at `high`.
  static PriceScale fit(double low, double high, int half_rows);
  // The half-row `price` falls in, clamped to the scale (a price outside is drawn at its edge).
  int half_row(double price) const;
  // The price at the middle of cell row `row` (two half-rows each).
  double row_price(int row) const;
};

// The column of `minute` in a chart of `columns` columns whose last column is `newest`; nothing
// when it is older than the first column or newer than the last.
std::optional<int> minute_column(std::int64_t minute, std::int64_t newest, int columns);

}  // namespace termkit
