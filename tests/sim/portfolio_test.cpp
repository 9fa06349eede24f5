// Position arithmetic: adding, reducing with realized P&L, closing and flipping; and the account
// metrics that follow from cash, positions and marks.
#include <gtest/gtest.h>

#include "simulator/portfolio.hpp"

namespace ztx::sim {
namespace {

// Checks the arithmetic on plain values, with no broker or market involved. apply_fill changes a
// Position in place and returns the profit realized by that fill, opening_part tells how much of a
// fill opens new exposure, and compute_metrics derives the account figures from cash, positions
// and a mark lookup. Quantities are signed throughout: positive is long, negative is short.
struct FillCase {
  const char* name;
  double held, average;       // before
  double fill, price;         // signed fill
  double quantity, new_average, realized;  // after
};

TEST(Portfolio, ApplyFill) {
  // Adding averages by quantity: (10 * 100 + 10 * 110) / 20 = 105. Reducing keeps the average and
  // realizes the difference. A flip does both: selling 15 at 90 against 10 held at 100 realizes
  // -100, and the remaining -5 start at 90.
  const FillCase cases[] = {
      {"open long", 0, 0, 10, 100, 10, 100, 0},
      {"add to long", 10, 100, 10, 110, 20, 105, 0},
      {"reduce long at a gain", 20, 105, -5, 115, 15, 105, 50},
      {"close long at a loss", 15, 105, -15, 100, 0, 105, -75},
      {"flip long to short", 10, 100, -15, 90, -5, 90, -100},
      {"open short", 0, 0, -20, 250, -20, 250, 0},
      {"cover short at a gain", -20, 250, 5, 240, -15, 250, 50},
      {"flip short to long", -5, 50, 8, 60, 3, 60, -50},
      {"fractional close", 2.5, 10, -2.5, 12, 0, 10, 5},
  };
  for (const auto& c : cases) {
    Position p{.quantity = c.held, .average_price = c.average};
    const double realized = apply_fill(p, c.fill, c.price);
    EXPECT_DOUBLE_EQ(p.quantity, c.quantity) << c.name;
    // A flat position has no meaningful average price, so it isn't compared.
    if (c.quantity != 0) {
      EXPECT_DOUBLE_EQ(p.average_price, c.new_average) << c.name;
    }
    EXPECT_DOUBLE_EQ(realized, c.realized) << c.name;
  }
}

// The result is a size without a sign. Against a holding of 5, a fill of -8 first closes 5 and so
// opens 3.
TEST(Portfolio, OpeningPart) {
  EXPECT_EQ(opening_part(0, 10), 10);
  EXPECT_EQ(opening_part(5, 10), 10);
  EXPECT_EQ(opening_part(5, -3), 0);
  EXPECT_EQ(opening_part(5, -8), 3);
  EXPECT_EQ(opening_part(-5, 5), 0);
  EXPECT_EQ(opening_part(-5, -1), 1);
}

TEST(Portfolio, MetricsFollowCashPositionsAndMarks) {
  const std::vector<Position> positions = {
      {.symbol = "AAPL", .quantity = 100, .average_price = 190},
      {.symbol = "TSLA", .quantity = -20, .average_price = 250},
      {.symbol = "ZZZ", .quantity = 10, .average_price = 5},  // no mark: valued at cost
  };
  const MarkFn mark = [](const std::string& s) -> std::optional<double> {
    if (s == "AAPL") return 192.0;
    if (s == "TSLA") return 245.0;
    return std::nullopt;
  };
  // Cash after buying AAPL (-19000), shorting TSLA (+5000) and buying ZZZ (-50) from 100000.
  const Metrics m = compute_metrics(85'950, 35, positions, mark);
  EXPECT_DOUBLE_EQ(m.cash, 85'950);
  // The short position counts against equity: -20 * 245 = -4'900.
  EXPECT_DOUBLE_EQ(m.equity, 85'950 + 19'200 - 4'900 + 50);
  // AAPL gains 100 * 2, the short gains 20 * 5 as TSLA falls, and ZZZ adds nothing at cost.
  EXPECT_DOUBLE_EQ(m.open_pl, 200 + 100);
  EXPECT_DOUBLE_EQ(m.day_realized_pl, 35);
  // Here the short counts by its size, so margin grows with both long and short holdings.
  EXPECT_DOUBLE_EQ(m.gross_position_value, 19'200 + 4'900 + 50);
  EXPECT_DOUBLE_EQ(m.initial_margin, m.gross_position_value / 2);
  EXPECT_DOUBLE_EQ(m.maintenance_margin, m.gross_position_value / 4);
  EXPECT_DOUBLE_EQ(m.available_funds, m.equity - m.initial_margin);
  EXPECT_DOUBLE_EQ(m.buying_power, 2 * m.available_funds);
  // Negative funds would give 2 * -10; buying power stops at zero instead.
  EXPECT_EQ(compute_metrics(-10, 0, {}, mark).buying_power, 0);
}

}  // namespace
}  // namespace ztx::sim
