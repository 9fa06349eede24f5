// The simulated market's random walk: reproducible from its seed, whole ticks (cents, or 0.00001
// for EURUSD), a sane spread, and prices that stay near where they started over a long run.
#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "simulator/market.hpp"

namespace ztx::sim {
namespace {

// Steps a seeded market through simulated time and checks the quotes each step returns. The caller
// passes the time in, 250 ms further per step, so a run depends on the seed and the number of
// steps alone. The helpers record such a run and work out a symbol's tick, the unit its prices are
// tested in.
std::vector<std::vector<Quote>> run(std::uint64_t seed, int steps) {
  Market market(seed, default_symbols(), 0);
  std::vector<std::vector<Quote>> out;
  for (int i = 1; i <= steps; ++i) out.push_back(market.step(i * 250));
  return out;
}

// Five decimals give 0.00001. An unknown symbol gives 0, and whole_ticks() is then false, since
// dividing by it yields no finite number.
double tick_of(std::string_view symbol) {
  for (const auto& listing : default_symbols()) {
    if (listing.symbol == symbol) return std::pow(10.0, -listing.decimals);
  }
  return 0;
}

// Dividing by a decimal tick rarely gives an exact integer in binary, so the result may lie up to
// a millionth of a tick from one.
bool whole_ticks(double price, double tick) {
  return std::abs(price / tick - std::round(price / tick)) < 1e-6;
}

TEST(Market, SameSeedGivesSameQuotesAndAnotherSeedDiffers) {
  const auto a = run(7, 200);
  const auto b = run(7, 200);
  const auto c = run(8, 200);
  auto prices = [](const std::vector<std::vector<Quote>>& steps) {
    std::vector<double> out;
    for (const auto& step : steps) {
      for (const auto& q : step) out.insert(out.end(), {q.bid, q.ask, q.last, double(q.time)});
    }
    return out;
  };
  EXPECT_EQ(prices(a), prices(b));
  EXPECT_NE(prices(a), prices(c));
}

TEST(Market, QuotesStayInWholeTicksWithASaneSpreadOverALongRun) {
  Market market(42, default_symbols(), 0);
  // Must end above a third of 20,000 steps times 23 symbols, which is 153,333.
  std::size_t moves = 0;
  for (int i = 1; i <= 20'000; ++i) {
    for (const Quote& q : market.step(i * 250)) {
      ++moves;
      const double tick = tick_of(q.symbol);
      ASSERT_TRUE(whole_ticks(q.bid, tick) && whole_ticks(q.ask, tick) && whole_ticks(q.last, tick))
          << q.symbol;
      // A one-tick spread can come out slightly under a tick after subtraction, hence the
      // allowance. The upper bound is 0.05% of the mid, about 0.09 at 189.50.
      ASSERT_GE(q.ask - q.bid, tick * (1 - 1e-9)) << q.symbol;
      ASSERT_LE(q.ask - q.bid, q.mid() * 0.0005) << q.symbol;
      ASSERT_TRUE(q.last == q.bid || q.last == q.ask) << q.symbol;
      ASSERT_EQ(q.time, i * 250);
    }
  }
  // Each symbol moves about every other step.
  EXPECT_GT(moves, 20'000u * default_symbols().size() / 3);
  for (const auto& listing : default_symbols()) {
    const Quote q = *market.quote(listing.symbol);
    EXPECT_NEAR(q.mid(), listing.start_price, listing.start_price * 0.25) << listing.symbol;
  }
}

TEST(Market, KnowsItsInstrumentsAndNothingElse) {
  Market market(1, default_symbols(), 1000);
  ASSERT_EQ(market.instruments().size(), 23u);
  const auto aapl = market.instrument("AAPL");
  ASSERT_TRUE(aapl);
  EXPECT_EQ(aapl->id, 265598);
  EXPECT_EQ(aapl->description, "Apple Inc.");
  // A quote exists before the first step, stamped with the start time.
  EXPECT_EQ(market.quote("AAPL")->time, 1000);
  EXPECT_NEAR(market.quote("AAPL")->mid(), 189.50, 0.05);
  EXPECT_EQ(aapl->price_increment, 0.01);
  EXPECT_EQ(aapl->price_decimals, 2);
  const auto eurusd = market.instrument("EURUSD");
  ASSERT_TRUE(eurusd);
  EXPECT_EQ(eurusd->price_increment, 0.00001);
  EXPECT_EQ(eurusd->price_decimals, 5);
  EXPECT_NEAR(market.quote("EURUSD")->mid(), 1.08453, 0.0005);
  EXPECT_FALSE(market.instrument("IBM"));
  EXPECT_FALSE(market.quote("IBM"));
}

}  // namespace
}  // namespace ztx::sim
