// The watchlist's change: against the previous close where there is one, else the session's
// first price; nothing where either side is missing or meaningless.
#include "quote_change.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "state.hpp"

namespace ztx {
namespace {

// Quotes with chosen sides missing are fed to quote_change directly, then to an AppState as a run
// of events. The first test checks which price is measured and which base it is measured against;
// the second checks that the state collects what this needs, merging partial updates into one
// quote per symbol and fixing the first usable price. The order of the events matters there, since
// each step builds on the quote the earlier ones left.
PriceQuote priced(std::optional<double> bid, std::optional<double> ask, std::optional<double> last,
                 std::optional<double> close = std::nullopt) {
  PriceQuote q{.symbol = "AAPL", .bid = bid, .ask = ask, .last = last};
  q.close = close;
  return q;
}

TEST(QuoteChange, MeasuresAgainstTheCloseElseTheSessionsFirstPrice) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    PriceQuote quote;
    std::optional<double> first_seen;
    std::optional<QuoteChange> change;
  };
  // The last price wins over the middle of bid and ask: 110 against close 100 is +10%, and the
  // first price of 50 is ignored. Without a last, (99 + 101) / 2 = 100 against 50 is +100%. A
  // close must be above zero to count; otherwise 95 against the first price of 100 gives -5%.
  const std::vector<Case> cases = {
      {"last against close", priced(99, 101, 110, 100), 50.0, QuoteChange{10.0, ChangeBase::PreviousClose}},
      {"mid without a last", priced(99, 101, {}, 50), {}, QuoteChange{100.0, ChangeBase::PreviousClose}},
      {"no close: session", priced({}, {}, 95, {}), 100.0, QuoteChange{-5.0, ChangeBase::SessionStart}},
      {"close 0 is none", priced({}, {}, 95, 0), 100.0, QuoteChange{-5.0, ChangeBase::SessionStart}},
      {"close -1 is none", priced({}, {}, 95, -1), 100.0, QuoteChange{-5.0, ChangeBase::SessionStart}},
      {"NaN close is none", priced({}, {}, 95, kNaN), 100.0, QuoteChange{-5.0, ChangeBase::SessionStart}},
      {"one side only: no price", priced(99, {}, {}, 100), 100.0, std::nullopt},
      {"nothing to measure against", priced({}, {}, 95, {}), std::nullopt, std::nullopt},
      {"first price 0", priced({}, {}, 95, {}), 0.0, std::nullopt},
      {"no price at all", priced({}, {}, {}, 100), 100.0, std::nullopt},
      {"unchanged", priced({}, {}, 100, 100), {}, QuoteChange{0.0, ChangeBase::PreviousClose}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto change = quote_change(c.quote, c.first_seen);
    // Both must agree on having a value before either is dereferenced below.
    ASSERT_EQ(change.has_value(), c.change.has_value());
    if (!change) continue;
    EXPECT_NEAR(change->percent, c.change->percent, 1e-9);
    EXPECT_EQ(change->base, c.change->base);
  }
}

TEST(QuoteChange, TheStateKeepsEachSymbolsFirstPriceAndClearsItsNoQuoteMark) {
  AppState state;
  state.apply(event::NoQuotes{"AAPL", event::QuoteTrouble::TickerLimit});
  state.apply(event::PriceUpdate{priced(100, {}, {})});
  EXPECT_FALSE(state.first_prices.contains("AAPL")) << "one side is no price to measure by";
  EXPECT_FALSE(state.no_quotes.contains("AAPL")) << "but prices flow: the mark goes";
  // Only the ask arrives, but the bid of 100 is still held, so the middle is (100 + 102) / 2 = 101
  // and becomes the first price.
  state.apply(event::PriceUpdate{priced({}, 102, {}, 90)});
  EXPECT_EQ(state.first_prices.at("AAPL"), 101.0);
  EXPECT_EQ(state.quotes.at("AAPL").close, 90.0);
  // A last of 120 is now the current price, yet it must not move the base the session is measured
  // from.
  state.apply(event::PriceUpdate{priced({}, {}, 120)});
  EXPECT_EQ(state.first_prices.at("AAPL"), 101.0) << "the first stays";
  EXPECT_EQ(state.quotes.at("AAPL").close, 90.0) << "an update without a close keeps it";
}

}  // namespace
}  // namespace ztx
