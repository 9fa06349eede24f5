// The candle chart: its scaling (prices onto half-rows, minutes onto columns) as a table, and a
// whole small chart drawn and compared as text, with the colours that carry meaning.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <string>

#include "termkit/candle_chart.hpp"
#include "termkit/chart_scale.hpp"
#include "termkit/testing.hpp"

namespace termkit {
namespace chart_test {

TEST(ChartScale, PricesOntoHalfRowsAndMinutesOntoColumns) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct PriceCase {
    const char* what;
    PriceScale scale;
    double price;
    int half_row;
  };
  // Fourteen down to ten over eight half-rows makes each 0.5 tall, so 13.9 lies 0.2 of a half-row
  // down and stays in 0, while 12 lies four down. The bottom price works out at 8, one past the
  // end, and must be held to 7.
  const PriceScale ten_to_fourteen = PriceScale::fit(10, 14, 8);
  const std::vector<PriceCase> prices = {
      {"the top", ten_to_fourteen, 14, 0},
      {"just under the top", ten_to_fourteen, 13.9, 0},
      {"a half-row down", ten_to_fourteen, 13.5, 1},
      {"the middle", ten_to_fourteen, 12, 4},
      {"the bottom is the last half-row", ten_to_fourteen, 10, 7},
      {"above: the top", ten_to_fourteen, 20, 0},
      {"below: the bottom", ten_to_fourteen, 1, 7},
      {"NaN: the top", ten_to_fourteen, kNaN, 0},
      {"a flat range puts its price in the middle", PriceScale::fit(1.08345, 1.08345, 8), 1.08345, 4},
      {"an inverted range is flat at its high", PriceScale::fit(5, 4, 8), 4, 4},
      {"no rows: one half-row", PriceScale::fit(1, 2, 0), 1.5, 0},
  };
  for (const PriceCase& c : prices) EXPECT_EQ(c.scale.half_row(c.price), c.half_row) << c.what;
  // A row is two half-rows, and its price is the one at its middle: row 0 covers 14 to 13 and
  // gives 13.5.
  EXPECT_DOUBLE_EQ(ten_to_fourteen.row_price(0), 13.5);
  EXPECT_DOUBLE_EQ(ten_to_fourteen.row_price(3), 10.5);

  struct MinuteCase {
    std::int64_t minute;
    std::int64_t newest;
    int columns;
    std::optional<int> column;
  };
  // The newest minute takes the last column and older ones count back from it: 591 is nine before
  // 600, so column 0, and 590 falls off the left. A minute after the newest has no column.
  // Negative minutes follow the same rule: 9 - 4 = 5.
  const std::vector<MinuteCase> minutes = {
      {600, 600, 10, 9}, {591, 600, 10, 0}, {590, 600, 10, std::nullopt},
      {601, 600, 10, std::nullopt}, {600, 600, 0, std::nullopt}, {-5, -1, 10, 5},
  };
  for (const MinuteCase& c : minutes) {
    EXPECT_EQ(minute_column(c.minute, c.newest, c.columns), c.column) << c.minute << " " << c.newest;
  }
}

TEST(CandleChart, DrawsCandlesAtHalfRowsWithAxesAndTheLastPrice) {
  // 09:58 up, 09:59 down, 10:00 missing (a gap), 10:01 up; 14 … 10 over four rows.
  const std::vector<ChartCandle> candles = {
      {9 * 60 + 58, 10, 14, 10, 13}, {9 * 60 + 59, 13, 13, 11, 11}, {10 * 60 + 1, 11, 12, 10, 12}};
  CandleChart chart;
  chart.candles = candles;
  chart.price_label = [](double p) { return std::to_string(static_cast<int>(std::lround(p))); };
  chart.last_price = 12;
  Buffer buf(Rect{0, 0, 20, 5});
  chart.render(buf.area(), buf);
  // Column 16 holds 10:01, so 09:50, eleven minutes earlier, starts at column 5. The 09:59 body
  // ends at 11, half-row 6, which is the upper half of row 3.
  const std::vector<std::string> want = {
      "             │    14",
      "             ██     ",
      "             ██ █ 12",
      "             █▀ ▀   ",
      "     09:50          ",
  };
  EXPECT_EQ(buf.to_lines(), want);
  EXPECT_EQ(buf.at(13, 1).fg, Color::Green);
  EXPECT_EQ(buf.at(14, 1).fg, Color::Red);
  // 12 is half-row 4, hence row 2; the highlight also covers the blank cell before the label.
  EXPECT_EQ(buf.at(18, 2).bg, Color::Yellow);
  EXPECT_EQ(buf.at(17, 2).bg, Color::Yellow);
}

TEST(CandleChart, WithoutCandlesSaysSoInTheMiddle) {
  CandleChart chart;
  chart.empty_text = "none yet";
  chart.block = Block::bordered().with_title(" AAPL 1m ");
  Buffer buf(Rect{0, 0, 16, 5});
  chart.render(buf.area(), buf);
  // Inside the border are 14 columns and 3 rows, so the 8-character text gets 3 blanks on each
  // side.
  const std::vector<std::string> want = {
      "┌ AAPL 1m ─────┐",
      "│              │",
      "│   none yet   │",
      "│              │",
      "└──────────────┘",
  };
  EXPECT_EQ(buf.to_lines(), want);
}

}  // namespace chart_test
}  // namespace termkit
