// Decimals of an instrument's prices, from its precision or its price increment, and the text of
// a price at those decimals; the per-symbol cache the screen looks them up through.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "price_format.hpp"
#include "state.hpp"

namespace ztx {
namespace {

Instrument instrument(std::string symbol, std::optional<std::int32_t> precision,
                      std::optional<double> increment) {
  Instrument i;
  i.symbol = std::move(symbol);
  i.precision = precision;
  i.price_increment = increment;
  return i;
}

TEST(PriceDecimals, FromTheIncrement) {
  const struct {
    double increment;
    std::optional<int> decimals;
  } cases[] = {
      {0.00001, 5},
      {0.0001, 4},
      {0.01, 2},
      {0.05, 2},
      {0.25, 2},
      {0.5, 1},
      {0.1, 1},
      {0.1 + 0.2, 1},  // 0.30000000000000004
      {0.3333, 4},
      {1, 0},
      {5, 0},
      {100, 0},
      {5e-7, 7},  // smaller than the slack that absorbs binary rounding
      {1e-10, 10},
      {1e-12, 10},
      {1.0 / 3, 10},
      {0, std::nullopt},
      {-0.01, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(increment_decimals(c.increment), c.decimals) << c.increment;
  }
}

TEST(PriceDecimals, PrecisionFirstThenIncrementThenTwoWithinZeroToTen) {
  const struct {
    const char* name;
    std::optional<std::int32_t> precision;
    std::optional<double> increment;
    int decimals;
  } cases[] = {
      {"precision alone", 5, std::nullopt, 5},
      {"precision over increment", 3, 0.00001, 3},
      {"precision zero", 0, 0.25, 0},
      {"increment alone", std::nullopt, 0.00001, 5},
      {"quarter increment", std::nullopt, 0.25, 2},
      {"whole increment", std::nullopt, 1.0, 0},
      {"nothing known", std::nullopt, std::nullopt, 2},
      {"unusable increment", std::nullopt, 0.0, 2},
      {"precision too large", 15, std::nullopt, 10},
      {"negative precision", -2, 0.01, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(price_decimals(instrument("X", c.precision, c.increment)), c.decimals) << c.name;
  }
}

TEST(PriceDecimals, ForASymbolOfTheList) {
  const std::vector<Instrument> list = {instrument("AAPL", 2, 0.01),
                                        instrument("EURUSD", std::nullopt, 0.00001)};
  EXPECT_EQ(price_decimals_for(list, "EURUSD"), 5);
  EXPECT_EQ(price_decimals_for(list, "AAPL"), 2);
  EXPECT_EQ(price_decimals_for(list, "ES"), 2) << "not listed";
  EXPECT_EQ(price_decimals_for({}, "EURUSD"), 2);
}

TEST(FormatPrice, ShowsExactlyTheDecimalsAsked) {
  const struct {
    double price;
    int decimals;
    const char* text;
  } cases[] = {
      {1.08453, 5, "1.08453"},
      {1.0845, 5, "1.08450"},
      {189.43, 2, "189.43"},
      {189.5, 2, "189.50"},
      {4321.0, 0, "4321"},
      {-12.5, 1, "-12.5"},
      {1.1, 12, "1.1000000000"},  // at most ten
      {189.4, -1, "189"},         // at least none
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_price(c.price, c.decimals), c.text) << c.price << " at " << c.decimals;
  }
}

TEST(FormatPrice, ForASymbolOfTheState) {
  AppState state;
  state.instruments = {instrument("EURUSD", 5, 0.00001)};
  EXPECT_EQ(price_text_for(state, "EURUSD", 1.08453), "1.08453");
  EXPECT_EQ(price_text_for(state, "AAPL", 189.43), "189.43");
}

// The index must answer as a fresh look-up would, whatever happened to the list since it was
// learned: a symbol first asked for before its instrument came, an entry replaced, the list
// rebuilt in another order by a new session, the symbol gone — before and after it learns the
// list as it is now.
TEST(PricePrecisionCache, AlwaysAnswersAsTheListIsNow) {
  const struct {
    const char* step;
    std::vector<Instrument> list;
    int eurusd;
  } steps[] = {
      {"nothing known yet", {}, 2},
      {"other symbols only", {instrument("AAPL", 2, 0.01)}, 2},
      {"arrives later", {instrument("AAPL", 2, 0.01), instrument("EURUSD", std::nullopt, 0.00001)}, 5},
      {"replaced in place", {instrument("AAPL", 2, 0.01), instrument("EURUSD", 4, 0.0001)}, 4},
      {"new list, new order", {instrument("EURUSD", 5, std::nullopt), instrument("AAPL", 2, 0.01)}, 5},
      {"another at its old place", {instrument("TSLA", 1, std::nullopt), instrument("AAPL", 2, 0.01)}, 2},
      {"back again", {instrument("TSLA", 1, std::nullopt), instrument("EURUSD", 3, std::nullopt)}, 3},
  };
  PricePrecision cache;
  for (const auto& s : steps) {
    EXPECT_EQ(cache.decimals(s.list, "EURUSD"), s.eurusd) << s.step << ", the old list learned";
    cache.learn(s.list);
    EXPECT_EQ(cache.decimals(s.list, "EURUSD"), s.eurusd) << s.step;
    EXPECT_EQ(cache.decimals(s.list, "AAPL"), price_decimals_for(s.list, "AAPL")) << s.step;
  }
  // Replaced in place, same storage and length: the learned places are checked, not trusted.
  std::vector<Instrument> list = steps[3].list;
  cache.learn(list);
  list[0] = instrument("EURUSD", 3, std::nullopt);
  list[1] = instrument("AAPL", 2, 0.01);
  cache.learn(list);
  EXPECT_EQ(cache.decimals(list, "EURUSD"), 3);
  EXPECT_EQ(cache.text(steps[2].list, "EURUSD", 1.08453), "1.08453");
}

}  // namespace
}  // namespace ztx
