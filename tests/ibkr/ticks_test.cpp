// How market-data ticks fill a quote, and what the market-data errors mean.
#include <gtest/gtest.h>

#include "ibkr/ticks.hpp"

namespace {

using namespace ztx;
using ztx::ibkr::MarketDataError;

// Calls the tick functions directly, without a server. apply_price_tick and apply_size_tick change
// a quote in place and return whether anything changed; classify_market_data_error maps a TWS
// error code to its meaning. The small builders here make the starting and the expected quotes,
// and each case compares the whole quote, so a tick that touches a field it should not fails the
// test too.
PriceQuote quote(std::optional<double> bid, std::optional<double> ask, std::optional<double> last,
                 bool delayed = false) {
  PriceQuote q;
  q.symbol = "AAPL";
  q.bid = bid;
  q.ask = ask;
  q.last = last;
  q.delayed = delayed;
  return q;
}

// Takes the quote by value, as sized() does, so a shared starting quote such as `full` is not
// altered by building an expected one from it.
PriceQuote closed(PriceQuote q, double close) {
  q.close = close;
  return q;
}

// Sets all three sizes at once: an empty argument clears that size rather than leaving it.
PriceQuote sized(PriceQuote q, std::optional<double> bid_size, std::optional<double> ask_size,
                 std::optional<double> last_size) {
  q.bid_size = bid_size;
  q.ask_size = ask_size;
  q.last_size = last_size;
  return q;
}

TEST(IbkrTicks, PriceTicksFillTheirSideAndCarryTheirSize) {
  struct Case {
    const char* what;
    PriceQuote before;
    int tick_type;
    double price;
    std::optional<double> size;
    PriceQuote after;
    bool changed;
  };
  const PriceQuote empty = quote({}, {}, {});
  const PriceQuote full = quote(10.0, 10.1, 10.05);
  // Types 1, 2 and 4 are the live bid, ask and last, 66, 67 and 68 their delayed counterparts, and
  // 9 and 75 the close. For instance, type 68 at 187.44 with size 25 on `full` keeps 10.0 and
  // 10.1, replaces the last 10.05, sets its size and marks the quote delayed. A price of -1 leaves
  // even the mark alone.
  const std::vector<Case> cases = {
      {"bid", empty, 1, 187.45, 300.0, sized(quote(187.45, {}, {}), 300.0, {}, {}), true},
      {"ask", empty, 2, 187.47, 200.0, sized(quote({}, 187.47, {}), {}, 200.0, {}), true},
      {"last", empty, 4, 187.46, 100.0, sized(quote({}, {}, 187.46), {}, {}, 100.0), true},
      {"no size", empty, 1, 187.45, std::nullopt, quote(187.45, {}, {}), true},
      {"size 0 is no size", empty, 2, 187.47, 0.0, quote({}, 187.47, {}), true},
      {"-1 is no price: the side stays", full, 1, -1, 0.0, full, false},
      {"same price again", full, 2, 10.1, std::nullopt, full, false},
      {"previous close kept, not a price", full, 9, 186.9, 0.0, closed(full, 186.9), true},
      {"delayed close marks the quote", empty, 75, 186.9, 0.0, closed(quote({}, {}, {}, true), 186.9),
       true},
      {"size tick type in a price message", full, 0, 300, std::nullopt, full, false},
      {"delayed bid marks the quote", empty, 66, 187.4, 500.0,
       sized(quote(187.4, {}, {}, true), 500.0, {}, {}), true},
      {"delayed ask", empty, 67, 187.5, 400.0, sized(quote({}, 187.5, {}, true), {}, 400.0, {}),
       true},
      {"delayed last", full, 68, 187.44, 25.0, sized(quote(10.0, 10.1, 187.44, true), {}, {}, 25.0),
       true},
      {"delayed -1 changes nothing", full, 66, -1, 0.0, full, false},
      {"a live tick leaves a delayed mark", quote(1.0, {}, {}, true), 2, 1.1, std::nullopt,
       quote(1.0, 1.1, {}, true), true},
  };
  for (const auto& c : cases) {
    PriceQuote q = c.before;
    // This call does the work: `q` is changed here, and the comparison after it depends on that.
    EXPECT_EQ(ibkr::apply_price_tick(q, c.tick_type, c.price, c.size), c.changed) << c.what;
    EXPECT_EQ(q, c.after) << c.what;
  }
}

TEST(IbkrTicks, SizeTicksFillOnlySizes) {
  struct Case {
    int tick_type;
    std::optional<double> size;
    PriceQuote after;
    bool changed;
  };
  const PriceQuote base = quote(10.0, 10.1, 10.05);
  // Types 0, 3 and 5 are the live bid, ask and last sizes, 69 to 71 the delayed ones. Type 69 with
  // 500 sets the bid size and the delayed mark and leaves the three prices as they were. In the
  // last three cases nothing may change, and the function must say so.
  const std::vector<Case> cases = {
      {0, 300.0, sized(base, 300.0, {}, {}), true},
      {3, 200.0, sized(base, {}, 200.0, {}), true},
      {5, 100.0, sized(base, {}, {}, 100.0), true},
      {69, 500.0, sized(quote(10.0, 10.1, 10.05, true), 500.0, {}, {}), true},
      {70, 400.0, sized(quote(10.0, 10.1, 10.05, true), {}, 400.0, {}), true},
      {71, 25.0, sized(quote(10.0, 10.1, 10.05, true), {}, {}, 25.0), true},
      {8, 1234567.0, base, false},      // volume: not part of the quote
      {1, 300.0, base, false},          // a price tick type in a size message
      {0, std::nullopt, base, false},   // an unset size
  };
  for (const auto& c : cases) {
    PriceQuote q = base;
    EXPECT_EQ(ibkr::apply_size_tick(q, c.tick_type, c.size), c.changed) << c.tick_type;
    EXPECT_EQ(q, c.after) << c.tick_type;
  }
}

TEST(IbkrTicks, MarketDataErrorsSayWhetherDelayedDataHelps) {
  // Only NoLiveData means that asking again for delayed data can help. 10167 says delayed data is
  // already being shown, so a repeat would be pointless, and a Notice is not a failure of the
  // request at all.
  const std::vector<std::pair<int, MarketDataError>> cases = {
      {354, MarketDataError::NoLiveData},     {10089, MarketDataError::NoLiveData},
      {10090, MarketDataError::NoLiveData},   {10167, MarketDataError::ShowingDelayed},
      {10168, MarketDataError::NoData},       {200, MarketDataError::UnknownContract},
      {321, MarketDataError::NoData},         {2104, MarketDataError::Notice},
      {2158, MarketDataError::Notice},       {101, MarketDataError::TickerLimit},
  };
  for (const auto& [code, meaning] : cases) {
    EXPECT_EQ(ibkr::classify_market_data_error(code), meaning) << code;
  }
}

}  // namespace
