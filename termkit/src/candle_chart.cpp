/*
 * Draws a candlestick chart with one column per minute, the newest at the right edge of the plot,
 * a price axis beside it and a time axis below. Each cell is split into two half rows, which
 * doubles the vertical resolution. render() fixes the axis width first, since that decides how
 * many minutes fit; those candles set the price scale, and the scale places candles, labels and
 * the last-price mark. Later steps draw over earlier ones. Candles must be in ascending minute
 * order.
 */
#include "termkit/candle_chart.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "termkit/chart_scale.hpp"
#include "termkit/unicode.hpp"

namespace termkit {

namespace {

// What one half of a cell shows of the candle in its column.
enum class Half : uint8_t { Empty, Wick, Body };

// A body hides a wick that shares its cell: Body over Wick gives the plain upper half block.
std::string_view glyph(Half top, Half bottom) {
  if (top == Half::Body) return bottom == Half::Body ? "█" : "▀";
  if (bottom == Half::Body) return "▄";
  if (top == Half::Wick) return bottom == Half::Wick ? "│" : "╵";
  return bottom == Half::Wick ? "╷" : " ";
}

// Half rows count down from the top, so a top index is never above its bottom one. The body is
// tested first because it lies within the wick's range.
Half half_of(int half, int wick_top, int wick_bottom, int body_top, int body_bottom) {
  if (half >= body_top && half <= body_bottom) return Half::Body;
  if (half >= wick_top && half <= wick_bottom) return Half::Wick;
  return Half::Empty;
}

void put(Buffer& buf, uint16_t x, uint16_t y, std::string_view symbol, const Style& style) {
  Cell& cell = buf.at(x, y);
  cell.set_symbol(symbol);
  cell.set_style(style);
}

std::string hours_minutes(std::int64_t minute) {
  // The second modulo keeps negative minutes in the day: -1 becomes 1439, shown as 23:59.
  const std::int64_t of_day = ((minute % 1440) + 1440) % 1440;
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "%02d:%02d", static_cast<int>(of_day / 60),
                static_cast<int>(of_day % 60));
  return text.data();
}

// A column is a minute: an "HH:MM" label every ten leaves five blank columns between two.
constexpr int kTimeStep = 10;

}  // namespace

void CandleChart::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  const Rect inner = render_frame(block, area, buf);
  if (inner.is_empty()) return;
  if (candles.empty() || inner.height < 3) {
    // Capping the width at the inner width keeps the centring subtraction from wrapping; 8 columns
    // of text in 20 start at offset 6.
    const std::size_t w = std::min<std::size_t>(display_width(empty_text), inner.width);
    const auto x = static_cast<uint16_t>(inner.x + (inner.width - w) / 2);
    buf.set_string(x, static_cast<uint16_t>(inner.y + inner.height / 2), empty_text, axis,
                   static_cast<uint16_t>(w));
    if (!note.empty()) buf.set_string(inner.x, inner.y, note, note_style, inner.width);
    return;
  }

  // The axis is as wide as the widest of its labels, one blank before it.
  const auto label = [&](double price) { return price_label ? price_label(price) : std::string(); };
  const ChartCandle& newest = candles.back();
  // Only the newest candle and the last price are measured; grid labels are limited to this width.
  std::size_t axis_width = std::max(display_width(label(newest.high)), display_width(label(newest.low)));
  if (last_price) axis_width = std::max(axis_width, display_width(label(*last_price)));
  // Signed arithmetic lets a narrow area go negative and reach the check below. With 40 columns
  // and 7-column labels, 32 remain for the plot.
  const int plot_width = int{inner.width} - static_cast<int>(axis_width) - 1;
  const int plot_height = int{inner.height} - 1;  // the bottom row holds the time axis
  if (plot_width < 1) return;

  const std::int64_t first_minute = newest.minute - plot_width + 1;
  // The binary search relies on the minute order. The newest minute is never before first_minute,
  // so `shown` holds at least one candle and front() is valid.
  const auto first = std::lower_bound(
      candles.begin(), candles.end(), first_minute,
      [](const ChartCandle& c, std::int64_t m) { return c.minute < m; });
  const std::span<const ChartCandle> shown(first, candles.end());

  double low = shown.front().low;
  double high = shown.front().high;
  for (const ChartCandle& c : shown) {
    low = std::min(low, c.low);
    high = std::max(high, c.high);
  }
  // Without this, a last price outside the candles' range would be clamped to an edge row.
  if (last_price) {
    low = std::min(low, *last_price);
    high = std::max(high, *last_price);
  }
  const PriceScale scale = PriceScale::fit(low, high, 2 * plot_height);

  for (const ChartCandle& c : shown) {
    const auto column = minute_column(c.minute, newest.minute, plot_width);
    if (!column) continue;
    const auto x = static_cast<uint16_t>(inner.x + *column);
    const int wick_top = scale.half_row(c.high);
    const int wick_bottom = scale.half_row(c.low);
    // The higher price has the smaller half row. Equal open and close still give a body one half
    // row tall.
    const int body_top = scale.half_row(std::max(c.open, c.close));
    const int body_bottom = scale.half_row(std::min(c.open, c.close));
    const Style& colour = c.close >= c.open ? up : down;
    // Half rows 3 to 8 touch rows 1 to 4; in row 1 the upper half, 2, stays empty.
    for (int row = wick_top / 2; row <= wick_bottom / 2; ++row) {
      const Half top = half_of(2 * row, wick_top, wick_bottom, body_top, body_bottom);
      const Half bottom = half_of(2 * row + 1, wick_top, wick_bottom, body_top, body_bottom);
      if (top == Half::Empty && bottom == Half::Empty) continue;
      put(buf, x, static_cast<uint16_t>(inner.y + row), glyph(top, bottom), colour);
    }
  }

  // Price labels every fourth row from the top, the last price's own row marked over them.
  const auto axis_x = static_cast<uint16_t>(inner.x + plot_width + 1);
  const auto axis_room = static_cast<uint16_t>(axis_width);
  for (int row = 0; row < plot_height; row += 4) {
    // row_price() gives the price at the row's middle: for 100 to 110 over ten rows, row 0 reads
    // 109.5 and row 4 reads 105.5.
    buf.set_string(axis_x, static_cast<uint16_t>(inner.y + row), label(scale.row_price(row)), axis,
                   axis_room);
  }
  if (last_price) {
    const int row = scale.half_row(*last_price) / 2;
    const auto y = static_cast<uint16_t>(inner.y + row);
    buf.set_string(static_cast<uint16_t>(axis_x - 1), y, " ", last_mark, 1);
    buf.set_string(axis_x, y, label(*last_price), last_mark, axis_room);
    // Rows next to the mark lose their grid label rather than crowd it.
    for (int near : {row - 1, row + 1}) {
      // Only multiples of four carry grid labels: a mark on row 5 clears the one on row 4.
      if (near >= 0 && near < plot_height && near % 4 == 0) {
        buf.reset(Rect{axis_x, static_cast<uint16_t>(inner.y + near), axis_room, 1});
      }
    }
  }

  // The time axis: "HH:MM" under the columns whose minute is a multiple of ten.
  const auto time_y = static_cast<uint16_t>(inner.y + plot_height);
  // A label starts at its minute's column and is drawn only if all five characters fit. With
  // newest minute 605 and 32 columns, column 0 is minute 574 and 09:40 starts at column 6.
  for (int column = 0; column + 5 <= plot_width; ++column) {
    const std::int64_t minute = newest.minute - (plot_width - 1 - column);
    if (((minute % kTimeStep) + kTimeStep) % kTimeStep != 0) continue;
    buf.set_string(static_cast<uint16_t>(inner.x + column), time_y, hours_minutes(minute), axis, 5);
  }
  // Drawn last, so the note covers candles in the top row; its width limit spares the price axis.
  if (!note.empty()) {
    buf.set_string(inner.x, inner.y, note, note_style, static_cast<uint16_t>(plot_width));
  }
}

}  // namespace termkit
