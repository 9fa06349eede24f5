// A position's open P&L: the sign right for longs and shorts whichever way the broker signs a
// short's cost, the multiplier counted once, nothing where a figure is missing.
#include "open_pnl.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace ztx {
namespace {

Position held(std::optional<double> quantity, std::optional<double> cost,
              std::optional<double> cost_basis) {
  Position p;
  p.symbol = "AAPL";
  p.quantity = quantity;
  p.cost = cost;
  p.cost_basis = cost_basis;
  return p;
}

TEST(OpenPnl, PriceLessAverageCostTimesSignedQuantityAndMultiplier) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  Instrument option;
  option.multiplier = 100;
  Instrument no_multiplier;
  no_multiplier.multiplier = 0;
  struct Case {
    const char* what;
    Position position;
    const Instrument* instrument;
    std::optional<double> price;
    std::optional<double> pnl;
  };
  // DXtrade: cost signed (a short's negative), cost basis the average price.
  // IBKR: cost = |quantity| × average cost (a short's positive), cost basis the average price.
  const std::vector<Case> cases = {
      {"DXtrade long up", held(10, 1000, 100), nullptr, 105.0, 50.0},
      {"DXtrade long down", held(10, 1000, 100), nullptr, 97.5, -25.0},
      {"DXtrade short down is a gain", held(-10, -1000, 100), nullptr, 90.0, 100.0},
      {"DXtrade short up is a loss", held(-10, -1000, 100), nullptr, 101.0, -10.0},
      {"IBKR long up", held(5, 500, 100), nullptr, 110.0, 50.0},
      {"IBKR short down is a gain", held(-5, 500, 100), nullptr, 95.0, 25.0},
      {"IBKR short up is a loss", held(-5, 500, 100), nullptr, 104.0, -20.0},
      {"DXtrade short from its cost alone", held(-10, -1000, {}), nullptr, 90.0, 100.0},
      {"IBKR short from its cost alone", held(-5, 500, {}), nullptr, 95.0, 25.0},
      {"cost basis 0 is none: the cost", held(10, 1000, 0), nullptr, 101.0, 10.0},
      {"multiplier counted once", held(2, 1000, 5), &option, 5.5, 100.0},
      {"multiplier in the cost only", held(-2, 1000, {}), &option, 4.5, 100.0},
      {"multiplier 0 is none", held(2, 200, 100), &no_multiplier, 101.0, 2.0},
      {"currency pair", held(10000, 10850, 1.085), nullptr, 1.0862, 12.0},
      {"flat position", held(0, 0, 100), nullptr, 101.0, 0.0},
      {"no price yet", held(10, 1000, 100), nullptr, std::nullopt, std::nullopt},
      {"NaN price", held(10, 1000, 100), nullptr, kNaN, std::nullopt},
      {"no quantity", held({}, 1000, 100), nullptr, 101.0, std::nullopt},
      {"no cost at all", held(10, {}, {}), nullptr, 101.0, std::nullopt},
      {"NaN cost, no basis", held(10, kNaN, {}), nullptr, 101.0, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> pnl = open_pnl(c.position, c.instrument, c.price);
    ASSERT_EQ(pnl.has_value(), c.pnl.has_value()) << c.what;
    if (pnl) {
      EXPECT_NEAR(*pnl, *c.pnl, 1e-9) << c.what;
    }
  }
}

}  // namespace
}  // namespace ztx
