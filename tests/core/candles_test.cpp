// The candle fold: minute boundaries, gaps left empty, prices out of order, the day kept, the
// broker's bars merged with the quotes' candles; the price a quote adds; the state's fold.
#include "candles.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "state.hpp"

namespace ztx {
namespace candles_test {

constexpr std::int64_t kMin = 60'000;
// 2025-01-02 14:30 UTC, a minute's start.
constexpr std::int64_t kT0 = 1'735'828'200'000;
// Candles are keyed by whole minutes since the epoch, not by milliseconds, so the next minute is
// kM0 + 1.
constexpr std::int64_t kM0 = kT0 / kMin;

struct Tick {
  std::int64_t ms;
  double price;
};

TEST(CandleFold, FoldsPricesIntoTheirMinutes) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<Tick> ticks;
    std::vector<Candle> candles;
  };
  // A candle reads minute, open, high, low, close. In the late price case 14 and 8 arrive after
  // minute kM0 + 1 has begun: they widen kM0 to high 14 and low 8, while its close stays 11. In
  // the two cases about age, a price at kM0 + kMinutesKept pushes out kM0 but leaves kM0 + 1, so
  // exactly kMinutesKept minutes can be held. The last case needs a floor: plain integer division
  // of -1 by 60,000 gives minute 0, not -1.
  const std::vector<Case> cases = {
      {"one price", {{kT0 + 5, 10}}, {{kM0, 10, 10, 10, 10}}},
      {"one minute: open first, close last, high and low",
       {{kT0, 10}, {kT0 + 1'000, 12}, {kT0 + 2'000, 9}, {kT0 + 59'999, 11}},
       {{kM0, 10, 12, 9, 11}}},
      {"the minute's last millisecond and the next minute's first",
       {{kT0 + 59'999, 10}, {kT0 + kMin, 11}},
       {{kM0, 10, 10, 10, 10}, {kM0 + 1, 11, 11, 11, 11}}},
      {"a gap stays empty", {{kT0, 10}, {kT0 + 3 * kMin, 12}},
       {{kM0, 10, 10, 10, 10}, {kM0 + 3, 12, 12, 12, 12}}},
      {"late price into an earlier candle: high and low, never its close",
       {{kT0, 10}, {kT0 + 30'000, 11}, {kT0 + kMin, 12}, {kT0 + 40'000, 14}, {kT0 + 50'000, 8}},
       {{kM0, 10, 14, 8, 11}, {kM0 + 1, 12, 12, 12, 12}}},
      {"late price into an empty minute gets its own candle",
       {{kT0, 10}, {kT0 + 2 * kMin, 12}, {kT0 + kMin, 11}},
       {{kM0, 10, 10, 10, 10}, {kM0 + 1, 11, 11, 11, 11}, {kM0 + 2, 12, 12, 12, 12}}},
      {"a price older than the day kept is dropped",
       {{kT0 + CandleSeries::kMinutesKept * kMin, 12}, {kT0, 10}},
       {{kM0 + CandleSeries::kMinutesKept, 12, 12, 12, 12}}},
      {"a day later the oldest minute leaves",
       {{kT0, 10}, {kT0 + kMin, 11}, {kT0 + CandleSeries::kMinutesKept * kMin, 12}},
       {{kM0 + 1, 11, 11, 11, 11}, {kM0 + CandleSeries::kMinutesKept, 12, 12, 12, 12}}},
      {"not a price: NaN, zero, negative", {{kT0, kNaN}, {kT0, 0}, {kT0, -1}, {kT0, 10}},
       {{kM0, 10, 10, 10, 10}}},
      {"before 1970 rounds down", {{-1, 5}}, {{-1, 5, 5, 5, 5}}},
  };
  for (const Case& c : cases) {
    // A new series for each case, since candles left from the one before would change the result.
    CandleSeries series;
    for (const Tick& t : c.ticks) series.fold(t.ms, t.price);
    EXPECT_EQ(series.candles(), c.candles) << c.what;
  }
}

TEST(CandleFold, MergesTheBrokersBarsWithTheQuotesCandles) {
  CandleSeries series;
  series.fold(kT0 + 2 * kMin + 30'000, 12.5);  // the live minute, started before the bars came
  series.fold(kT0 + 2 * kMin + 40'000, 12.2);
  series.merge({{kM0 + 2, 12, 13, 11.5, 12.4},  // overlaps the live minute
                {kM0, 10, 11, 9.5, 10.5},        // out of order
                {kM0 + 1, 10.5, 12, std::numeric_limits<double>::quiet_NaN(), 11}});
  // In the live minute the bar gives the open 12, and the high 13 and low 11.5 span both sources,
  // but the close stays at the quotes' 12.2 rather than the bar's 12.4, as the quotes are newer.
  // The bar with a NaN low is dropped whole, so minute kM0 + 1 is missing, and the result is in
  // time order although the bars were not.
  const std::vector<Candle> want = {{kM0, 10, 11, 9.5, 10.5}, {kM0 + 2, 12, 13, 11.5, 12.2}};
  EXPECT_EQ(series.candles(), want);
}

TEST(CandlePrice, IsTheLastTradeElseTheMidOfASymbolThatNeverTraded) {
  struct Case {
    const char* what;
    PriceQuote update;
    PriceQuote stored;
    std::optional<double> price;
  };
  const PriceQuote fx{.symbol = "EURUSD", .bid = 1.08340, .ask = 1.08350};
  const PriceQuote stock{.symbol = "AAPL", .bid = 187.4, .ask = 187.5, .last = 187.45};
  // The update holds just the fields that changed, the stored quote what is known of the symbol. A
  // trade's price comes from the update (187.46, not the stored 187.45). The pair's mid needs the
  // stored ask, as the update brings a bid alone: (1.08340 + 1.08350) / 2 = 1.08345. A stored last
  // rules the mid out, so bid changes on a traded stock add no price.
  const std::vector<Case> cases = {
      {"a trade", {.symbol = "AAPL", .last = 187.46}, stock, 187.46},
      {"a bid alone on a traded symbol", {.symbol = "AAPL", .bid = 187.41}, stock, std::nullopt},
      {"the mid of a pair", {.symbol = "EURUSD", .bid = 1.08340}, fx, 1.08345},
      {"one side only", {.symbol = "EURUSD", .bid = 1.0834}, {.symbol = "EURUSD", .bid = 1.0834},
       std::nullopt},
      {"sizes only", {.symbol = "EURUSD", .bid_size = 5}, fx, std::nullopt},
      {"a last of -1 (none)", {.symbol = "AAPL", .last = -1}, stock, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto price = candle_price(c.update, c.stored);
    // Stops the test on a mismatch, so the expected price is known to be set when it is
    // dereferenced below.
    ASSERT_EQ(price.has_value(), c.price.has_value()) << c.what;
    if (price) {
      EXPECT_DOUBLE_EQ(*price, *c.price) << c.what;
    }
  }
}

TEST(CandleBookInState, QuotesAndHistoryFoldIntoTheSymbolsSeries) {
  AppState state;
  state.apply(event::PriceUpdate{{.symbol = "AAPL", .last = 187.45}, kT0 + 1'000});
  state.apply(event::PriceUpdate{{.symbol = "AAPL", .last = 187.55}, kT0 + kMin});
  state.apply(event::PriceUpdate{{.symbol = "AAPL", .last = 187.65}});  // not stamped: no candle
  // The bar is for the minute before the first quote and comes after both quotes, yet has to end
  // up in front of their candles.
  state.apply(event::PriceHistory{.symbol = "AAPL", .bars = {{kM0 - 1, 187, 187.5, 186.9, 187.4}}});
  state.apply(event::PriceHistory{.symbol = "MSFT", .state = HistoryState::RefusedPacing});
  const CandleSeries* aapl = state.candles.find("AAPL");
  ASSERT_NE(aapl, nullptr);
  const std::vector<Candle> want = {{kM0 - 1, 187, 187.5, 186.9, 187.4},
                                    {kM0, 187.45, 187.45, 187.45, 187.45},
                                    {kM0 + 1, 187.55, 187.55, 187.55, 187.55}};
  EXPECT_EQ(aapl->candles(), want);
  EXPECT_EQ(state.candles.history.at("AAPL"), HistoryState::Loaded);
  EXPECT_EQ(state.candles.history.at("MSFT"), HistoryState::RefusedPacing);
  // A refused request is remembered in the history map but creates no series, so a lookup must be
  // ready for null.
  EXPECT_EQ(state.candles.find("MSFT"), nullptr);
}

}  // namespace candles_test
}  // namespace ztx
