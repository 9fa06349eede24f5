// The simulated broker: the opening book, fills of market and limit orders against the quotes,
// cancels, closes, refusals, metrics that stay consistent with cash and marks, the order
// history, and the changes its listeners hear.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "accounts.hpp"
#include "simulator/broker.hpp"
#include "simulator/portfolio.hpp"

namespace ztx::sim {
namespace {


// Keeps a copy of each event in arrival order. Since these are copies, an order heard as Working
// still reads Working here after it has filled.
struct Recorder final : BrokerListener {
  std::vector<std::vector<Quote>> quotes;
  std::vector<Order> orders;
  std::vector<Fill> fills;
  std::vector<std::pair<std::string, std::vector<Position>>> positions;
  std::vector<std::pair<std::string, Metrics>> metrics;

  void on_quotes(const std::vector<Quote>& q) override { quotes.push_back(q); }
  void on_order(const Order& o) override { orders.push_back(o); }
  void on_fill(const Fill& f, const Order&) override { fills.push_back(f); }
  void on_positions(const std::string& a, const std::vector<Position>& p) override {
    positions.emplace_back(a, p);
  }
  void on_metrics(const std::string& a, const Metrics& m) override { metrics.emplace_back(a, m); }
};

class BrokerTest : public testing::Test {
 protected:
  // The recorder joins only after the broker is built, so the opening book's own orders and fills
  // are not in its lists; whatever a test finds there was caused by the test. The fixed seed gives
  // each run the same start.
  explicit BrokerTest(bool opening_book = true)
      : broker_(BrokerOptions{.seed = 11, .opening_book = opening_book}, clock_) {
    broker_.add_listener(recorder_);
  }

  // The limit decides the type: `buy("AAPL", 5)` is a market order, `buy("AAPL", 5, 1.0)` a limit
  // order. The account is the paper one unless the test changes it afterwards.
  OrderRequest buy(std::string symbol, double qty, std::optional<double> limit = std::nullopt) {
    return {.account_id = kPaper,
            .symbol = std::move(symbol),
            .side = Side::Buy,
            .type = limit ? OrderType::Limit : OrderType::Market,
            .quantity = qty,
            .limit_price = limit};
  }
  OrderRequest sell(std::string symbol, double qty, std::optional<double> limit = std::nullopt) {
    auto r = buy(std::move(symbol), qty, limit);
    r.side = Side::Sell;
    return r;
  }
  // Returns a copy, so a position taken before a trade still shows the old quantity and average
  // price after it.
  std::optional<Position> position(const std::string& account, const std::string& symbol) {
    for (auto& p : broker_.positions(account)) {
      if (p.symbol == symbol) return p;
    }
    return std::nullopt;
  }
  // Steps the clock one market step at a time until `done` holds; false after `limit` steps.
  template <class F>
  bool step_until(F done, int limit = 5000) {
    // The condition is tested before the first step, so one that already holds moves nothing, and
    // once more after the last. The default of 5000 steps is 5000 × 250 ms, or 1250 s of simulated
    // time.
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      // The clock goes first: the broker steps only once the clock has reached the next step, so
      // the other order would lag one step behind.
      clock_.advance(250);
      broker_.advance();
    }
    return done();
  }

  // Must stay above the broker, which receives the clock in its constructor; members are built in
  // the order they are declared.
  ManualClock clock_{kStart};
  Broker broker_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

class EmptyBrokerTest : public BrokerTest {
 protected:
  // Starts without positions or orders, so cash is exactly 100,000 and every event count begins at
  // zero.
  EmptyBrokerTest() : BrokerTest(false) {}
};

TEST_F(BrokerTest, OneLoginWithAPaperAndALiveAccount) {
  // Name and password must match exactly, including case, and an empty password is refused.
  EXPECT_TRUE(broker_.check_login("demo", "demo"));
  EXPECT_FALSE(broker_.check_login("demo", "demo2"));
  EXPECT_FALSE(broker_.check_login("demo", ""));
  EXPECT_FALSE(broker_.check_login("Demo", "demo"));
  const auto accounts = broker_.accounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].id, kPaper);
  EXPECT_TRUE(accounts[0].paper);
  EXPECT_EQ(accounts[1].id, kLive);
  EXPECT_FALSE(accounts[1].paper);
  EXPECT_EQ(broker_.default_account(), kPaper);

  ManualClock clock(kStart);
  Broker live_first(BrokerOptions{.current_account = kLive}, clock);
  EXPECT_EQ(live_first.default_account(), kLive);
}

TEST_F(BrokerTest, OpeningBookShowsPositionsAndOrdersOfTheDay) {
  const auto aapl = position(kPaper, "AAPL");
  const auto tsla = position(kPaper, "TSLA");
  ASSERT_TRUE(aapl && tsla);
  EXPECT_EQ(broker_.positions(kPaper).size(), 2u);
  EXPECT_EQ(aapl->quantity, 100);
  EXPECT_EQ(tsla->quantity, -20);
  EXPECT_EQ(aapl->uid(), "DU1234567-265598");
  ASSERT_TRUE(position(kLive, "SPY"));

  std::map<std::string, int> statuses;
  for (const auto& o : broker_.orders(kPaper)) ++statuses[std::string(to_text(o.status))];
  // Seven orders in all, 1 + 4 + 2; the order history test relies on the same total.
  EXPECT_EQ(statuses, (std::map<std::string, int>{{"CANCELED", 1}, {"FILLED", 4}, {"WORKING", 2}}));
  EXPECT_EQ(broker_.open_orders().size(), 2u);
  const auto m = broker_.metrics(kPaper);
  ASSERT_TRUE(m);
  EXPECT_DOUBLE_EQ(m->day_realized_pl, 35.0);  // the SPY round trip
  EXPECT_GT(m->open_pl, 0);
  for (const auto& o : broker_.orders(kPaper)) {
    EXPECT_LT(o.created_ms, kStart);
    // An order starts at version 1 and its fill or cancel makes it 2, so only the working ones are
    // still at 1.
    EXPECT_EQ(o.version, o.status == OrderStatus::Working ? 1 : 2) << o.order_id;
  }
}

TEST_F(EmptyBrokerTest, MarketBuyFillsAtOnceAtTheAsk) {
  // The clock stands still during the test, so this quote is the one the order meets.
  const Quote q = *broker_.quote("NVDA");
  const auto placed = broker_.place_order(buy("NVDA", 10));
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->status, OrderStatus::Filled);
  EXPECT_EQ(placed->version, 2);
  EXPECT_DOUBLE_EQ(*placed->average_price, q.ask);
  EXPECT_EQ(placed->filled_quantity, 10);
  EXPECT_EQ(placed->remaining_quantity(), 0);
  EXPECT_EQ(placed->position_effect, PositionEffect::Opening);
  EXPECT_EQ(placed->last_fill_ms, kStart);

  // A market order is heard twice, first as Working with version 1, then as Filled with version 2,
  // though the caller gets only the final state. The fill, the positions and the metrics are each
  // told once.
  ASSERT_EQ(recorder_->orders.size(), 2u);
  EXPECT_EQ(recorder_->orders[0].status, OrderStatus::Working);
  EXPECT_EQ(recorder_->orders[0].version, 1);
  EXPECT_EQ(recorder_->orders[1].status, OrderStatus::Filled);
  ASSERT_EQ(recorder_->fills.size(), 1u);
  EXPECT_EQ(recorder_->fills[0].quantity, 10);
  EXPECT_DOUBLE_EQ(recorder_->fills[0].price, q.ask);
  ASSERT_EQ(recorder_->positions.size(), 1u);
  EXPECT_EQ(recorder_->positions[0].first, kPaper);
  ASSERT_EQ(recorder_->positions[0].second.size(), 1u);
  EXPECT_EQ(recorder_->positions[0].second[0].quantity, 10);
  EXPECT_DOUBLE_EQ(recorder_->positions[0].second[0].average_price, q.ask);
  ASSERT_EQ(recorder_->metrics.size(), 1u);
  // Cash falls by price times quantity and nothing else, so no commission is charged.
  EXPECT_DOUBLE_EQ(recorder_->metrics[0].second.cash, 100'000 - 10 * q.ask);
}

TEST_F(EmptyBrokerTest, MarketSellFillsAtTheBidAndOpensAShort) {
  const Quote q = *broker_.quote("TSLA");
  const auto placed = broker_.place_order(sell("TSLA", 3));
  ASSERT_TRUE(placed);
  EXPECT_DOUBLE_EQ(*placed->average_price, q.bid);
  EXPECT_EQ(position(kPaper, "TSLA")->quantity, -3);
  // Selling short brings cash in: three shares at the bid raise it by 3 × bid, while the position
  // reads -3.
  EXPECT_DOUBLE_EQ(broker_.metrics(kPaper)->cash, 100'000 + 3 * q.bid);
}

TEST_F(EmptyBrokerTest, MarketableLimitFillsAtTheBetterQuote) {
  const Quote q = *broker_.quote("MSFT");
  // The limit is 5 above the ask, so the order fills at once and pays the ask, not its limit. The
  // limit itself stays on the order as it was given.
  const auto placed = broker_.place_order(buy("MSFT", 1, q.ask + 5));
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->status, OrderStatus::Filled);
  EXPECT_DOUBLE_EQ(*placed->average_price, q.ask);
  EXPECT_DOUBLE_EQ(*placed->limit_price, q.ask + 5);
}

TEST_F(EmptyBrokerTest, RestingLimitFillsAtItsPriceOnceTheQuoteCrossesIt) {
  const Quote q = *broker_.quote("AAPL");
  // Below the bid and so below the ask as well: the order cannot fill now and has to rest.
  const double limit = q.bid - 0.05;
  const auto placed = broker_.place_order(buy("AAPL", 5, limit));
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->status, OrderStatus::Working);
  // Drops the Working event of the placement, so the single event counted at the end is the fill.
  recorder_->orders.clear();

  ASSERT_TRUE(step_until([&] { return broker_.order(placed->order_id)->is_final(); }));
  const Order filled = *broker_.order(placed->order_id);
  EXPECT_EQ(filled.status, OrderStatus::Filled);
  // A resting order gets its own limit price even if the ask has dropped further, unlike an order
  // that is marketable on arrival, which gets the quote.
  EXPECT_DOUBLE_EQ(*filled.average_price, limit);
  EXPECT_EQ(filled.version, 2);
  // The small allowance covers rounding in `q.bid - 0.05`.
  EXPECT_LE(broker_.quote("AAPL")->ask, limit + 1e-9);
  // The stepping stops right after the step that filled the order, so the clock still shows the
  // time of the fill.
  EXPECT_EQ(filled.last_fill_ms, clock_.now_ms());
  ASSERT_EQ(recorder_->orders.size(), 1u);
  EXPECT_EQ(recorder_->orders[0].status, OrderStatus::Filled);
}

TEST_F(EmptyBrokerTest, IocThatCannotFillIsCanceledAtOnce) {
  // A sell limit 10 above the ask is far from the bid, so nothing can fill. The order is still
  // made and then canceled, which is why its version is 2 and the call succeeds.
  auto request = sell("SPY", 1, broker_.quote("SPY")->ask + 10);
  request.time_in_force = "IOC";
  const auto placed = broker_.place_order(request);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->status, OrderStatus::Canceled);
  EXPECT_EQ(placed->version, 2);
}

TEST_F(BrokerTest, CancelAWorkingOrderByIdOrChain) {
  // These are copies from before the cancels, so `working[0].version + 1` compares with the old
  // version.
  std::vector<Order> working = broker_.open_orders();
  ASSERT_EQ(working.size(), 2u);

  const auto by_id = broker_.cancel_order(kPaper, working[0].order_id);
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->status, OrderStatus::Canceled);
  EXPECT_EQ(by_id->version, working[0].version + 1);
  EXPECT_EQ(by_id->modified_ms, kStart);

  const auto by_chain = broker_.cancel_chain(kPaper, working[1].chain_id);
  ASSERT_TRUE(by_chain);
  EXPECT_EQ(by_chain->order_id, working[1].order_id);
  EXPECT_TRUE(broker_.open_orders().empty());
  ASSERT_EQ(recorder_->orders.size(), 2u);

  // An empty account id does not count as a wrong account: the order is found by its id alone, and
  // the refusal is that it is final, not that it is unknown.
  const auto again = broker_.cancel_order("", working[0].order_id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, Rejection::Code::OrderFinal);
  EXPECT_EQ(again.error().text,
            "Order " + std::to_string(working[0].order_id) + " is already CANCELED");
}

TEST_F(BrokerTest, CancelRefusesUnknownOrdersAndOrdersOfAnotherAccount) {
  const Order working = broker_.open_orders().front();
  // An order of another account is refused with the same code as one that does not exist.
  EXPECT_EQ(broker_.cancel_order(kLive, working.order_id).error().code,
            Rejection::Code::UnknownOrder);
  EXPECT_EQ(broker_.cancel_order(kPaper, 999'999).error().text, "Unknown order 999999");
  EXPECT_EQ(broker_.cancel_chain(kPaper, 5).error().code, Rejection::Code::UnknownOrder);
  // A refused cancel leaves the order as it was.
  EXPECT_EQ(broker_.order(working.order_id)->status, OrderStatus::Working);
}

TEST_F(BrokerTest, ClosePositionSellsItAllAtTheBidAndRealizesPnl) {
  // Position, realized profit and quote are taken before the close, because the close removes the
  // position and changes the totals.
  const Position aapl = *position(kPaper, "AAPL");
  const double realized_before = broker_.metrics(kPaper)->day_realized_pl;
  const Quote q = *broker_.quote("AAPL");

  const auto closed = broker_.close_position(kPaper, aapl.uid(), "AAPL", "req-1");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->side, Side::Sell);
  EXPECT_EQ(closed->type, OrderType::Market);
  EXPECT_EQ(closed->quantity, 100);
  EXPECT_EQ(closed->position_effect, PositionEffect::Closing);
  EXPECT_EQ(closed->client_order_id, "req-1");
  EXPECT_EQ(closed->status, OrderStatus::Filled);
  EXPECT_FALSE(position(kPaper, "AAPL"));
  // Realized profit is quantity times the bid less the average price. Bought at 200 and closed at
  // a bid of 201.5, 100 shares would realize 150. The day's total grows by this amount on top of
  // what was there.
  const double realized = 100 * (q.bid - aapl.average_price);
  EXPECT_NEAR(broker_.metrics(kPaper)->day_realized_pl, realized_before + realized, 1e-6);
  ASSERT_FALSE(recorder_->fills.empty());
  EXPECT_NEAR(recorder_->fills.back().realized_pl, realized, 1e-6);
  ASSERT_FALSE(recorder_->positions.empty());
  EXPECT_EQ(recorder_->positions.back().second.size(), 1u);  // TSLA is left

  // By code, and by symbol when the reference names nothing; a short is bought back.
  const auto tsla = broker_.close_position(kPaper, "nothing", "TSLA");
  ASSERT_TRUE(tsla);
  EXPECT_EQ(tsla->side, Side::Buy);
  EXPECT_EQ(tsla->quantity, 20);
  EXPECT_TRUE(broker_.positions(kPaper).empty());
  // The position is gone by now, so closing it again is refused instead of opening a short.
  EXPECT_EQ(broker_.close_position(kPaper, "AAPL", "AAPL").error().code,
            Rejection::Code::UnknownPosition);
  EXPECT_EQ(broker_.close_position("X", "AAPL", "AAPL").error().code,
            Rejection::Code::UnknownAccount);
}

TEST_F(BrokerTest, PositionEffectFollowsThePositionUnlessGiven) {
  // Selling 30 of the 100 held only reduces the position, so the effect is worked out as Closing
  // and 70 are left.
  const auto reduce = broker_.place_order(sell("AAPL", 30));
  ASSERT_TRUE(reduce);
  EXPECT_EQ(reduce->position_effect, PositionEffect::Closing);
  EXPECT_EQ(position(kPaper, "AAPL")->quantity, 70);

  const auto open = broker_.place_order(buy("NVDA", 1));
  EXPECT_EQ(open->position_effect, PositionEffect::Opening);

  // TSLA is short by 20, so buying one would count as Closing if left to the broker. The effect
  // given in the request wins.
  auto told = buy("TSLA", 1);
  told.position_effect = PositionEffect::Opening;
  EXPECT_EQ(broker_.place_order(told)->position_effect, PositionEffect::Opening);
}

// These refusals return an error and leave no trace: no order in the book and no event. An order
// beyond buying power is different, since it is kept as Rejected.
TEST_F(EmptyBrokerTest, RefusesBadRequestsWithoutMakingAnOrder) {
  struct Case {
    const char* name;
    OrderRequest request;
    Rejection::Code code;
  };
  // The helper makes a market order when no limit is given, so the type is set by hand to get a
  // limit order without a price.
  auto limit_without_price = buy("AAPL", 1);
  limit_without_price.type = OrderType::Limit;
  auto other_account = buy("AAPL", 1);
  other_account.account_id = "nobody";
  const Case cases[] = {
      {"unknown account", other_account, Rejection::Code::UnknownAccount},
      {"unknown symbol", buy("IBM", 1), Rejection::Code::UnknownSymbol},
      {"zero quantity", buy("AAPL", 0), Rejection::Code::BadQuantity},
      {"negative quantity", buy("AAPL", -2), Rejection::Code::BadQuantity},
      {"NaN quantity", buy("AAPL", std::nan("")), Rejection::Code::BadQuantity},
      {"limit without price", limit_without_price, Rejection::Code::BadPrice},
      {"negative limit", buy("AAPL", 1, -1.0), Rejection::Code::BadPrice},
  };
  for (const auto& c : cases) {
    const auto placed = broker_.place_order(c.request);
    ASSERT_FALSE(placed) << c.name;
    EXPECT_EQ(placed.error().code, c.code) << c.name;
  }
  EXPECT_TRUE(broker_.orders(kPaper).empty());
  EXPECT_TRUE(recorder_->orders.empty());
}

TEST_F(EmptyBrokerTest, ClientChosenOrderIdsAreKeptAndNeverReused) {
  const std::int64_t next = broker_.next_order_id();
  // A limit of 1.0 is far below the market, so these orders rest and no fill disturbs the ids.
  auto request = buy("AAPL", 1, 1.0);
  request.order_id = next + 10;
  const auto placed = broker_.place_order(request);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->order_id, next + 10);
  // The counter jumps past the chosen id instead of filling the gap: after `next + 10` comes `next
  // + 11`, and the ids between are skipped. The refused duplicate uses up no id, as the last check
  // shows.
  EXPECT_EQ(broker_.next_order_id(), next + 11);
  const auto duplicate = broker_.place_order(request);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().code, Rejection::Code::DuplicateOrderId);
  EXPECT_EQ(broker_.place_order(buy("AAPL", 1, 1.0))->order_id, next + 11);
}

TEST_F(EmptyBrokerTest, OrderBeyondBuyingPowerIsKeptAsRejected) {
  // With 100,000 in cash and no positions, buying power is 200,000, so 10,000 shares are too many
  // at any price above 20.
  const auto placed = broker_.place_order(buy("SPY", 10'000));
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->status, OrderStatus::Rejected);
  EXPECT_EQ(placed->reject_reason, "Insufficient buying power");
  EXPECT_TRUE(broker_.positions(kPaper).empty());
  // The rejected order is heard once, already Rejected; it is never announced as Working.
  ASSERT_EQ(recorder_->orders.size(), 1u);
  EXPECT_EQ(recorder_->orders[0].status, OrderStatus::Rejected);
}

TEST_F(BrokerTest, MetricsStayConsistentWithCashPositionsAndQuotes) {
  ASSERT_TRUE(broker_.place_order(buy("NVDA", 12)));
  // Forty steps, or 10 s of market time, move the quotes away from the prices at which the book
  // was made.
  for (int i = 0; i < 40; ++i) {
    clock_.advance(250);
    broker_.advance();
  }
  for (const char* account : {kPaper, kLive}) {
    const Metrics m = *broker_.metrics(account);
    double value = 0, gross = 0, open = 0;
    for (const auto& p : broker_.positions(account)) {
      const double mid = broker_.quote(p.symbol)->mid();
      // A short adds a negative value here but a positive one to the gross sum. Twenty shares
      // short at 50 give -1000 and +1000. In the open profit the negative quantity turns a falling
      // price into a gain.
      value += p.quantity * mid;
      gross += std::abs(p.quantity) * mid;
      open += p.quantity * (mid - p.average_price);
    }
    EXPECT_NEAR(m.equity, m.cash + value, 1e-6) << account;
    EXPECT_NEAR(m.gross_position_value, gross, 1e-6) << account;
    EXPECT_NEAR(m.open_pl, open, 1e-6) << account;
    // Half of the gross value is set aside and the rest doubled: with equity of 100,000 and 40,000
    // gross, 2 × (100,000 - 20,000) gives 160,000.
    EXPECT_NEAR(m.buying_power, 2 * (m.equity - gross / 2), 1e-6) << account;
  }
  // Every market step that moved a held symbol told the listeners the new metrics.
  ASSERT_FALSE(recorder_->metrics.empty());
  const auto& [account, last] = recorder_->metrics.back();
  // Compared without tolerance: the last metrics told must be the very ones the broker reports
  // now.
  EXPECT_EQ(last, *broker_.metrics(account));
}

TEST_F(BrokerTest, AdvanceStepsTheMarketOncePerIntervalOfTheClock) {
  // No step is due at the start time itself, nor 249 ms later; the first one falls at 250 ms.
  broker_.advance();
  EXPECT_TRUE(recorder_->quotes.empty());
  clock_.advance(249);
  broker_.advance();
  EXPECT_TRUE(recorder_->quotes.empty());
  clock_.advance(1);
  const EpochMs first = broker_.next_step_ms();
  broker_.advance();
  EXPECT_EQ(broker_.next_step_ms(), first + 250);
  // The clock now stands 2750 ms after the start. One call catches up on ten steps, from `first +
  // 250` to `first + 2500`, so the next is due at `first + 11 * 250`.
  clock_.advance(2500);
  broker_.advance();
  EXPECT_EQ(broker_.next_step_ms(), first + 11 * 250);
  for (const auto& step : recorder_->quotes) {
    for (const auto& q : step) EXPECT_LE(q.time, clock_.now_ms());
  }
  // A clock that jumped a day replays a bounded number of steps, then carries on from now.
  clock_.advance(86'400'000);
  broker_.advance();
  EXPECT_EQ(broker_.next_step_ms(), clock_.now_ms() + 250);
}

TEST_F(BrokerTest, OrderHistoryHoldsTheOrdersAliveWithinTheRange) {
  const auto all = broker_.order_history(kPaper, kStart - 3'600'000, kStart);
  // The whole opening book of the paper account: four filled, one canceled and two working orders.
  EXPECT_EQ(all.size(), 7u);
  // The last twelve minutes: the NVDA cancel was earlier; the two working orders remain.
  const auto recent = broker_.order_history(kPaper, kStart - 12 * 60'000, kStart);
  ASSERT_EQ(recent.size(), 2u);
  for (const auto& o : recent) EXPECT_EQ(o.status, OrderStatus::Working);
  // A working order stays alive after its last change.
  EXPECT_EQ(broker_.order_history(kPaper, kStart + 1, kStart + 2).size(), 2u);
  EXPECT_EQ(broker_.order_history(kLive, kStart - 3'600'000, kStart).size(), 0u);
  // The live account's only order is older than an hour but falls within four hours.
  EXPECT_EQ(broker_.order_history(kLive, kStart - 4 * 3'600'000, kStart).size(), 1u);
}

TEST_F(BrokerTest, RemovedListenerHearsNothingMore) {
  auto other = std::make_shared<Recorder>();
  const auto id = broker_.add_listener(other);
  ASSERT_TRUE(broker_.place_order(buy("NVDA", 1)));
  EXPECT_EQ(other->orders.size(), 2u);
  broker_.remove_listener(id);
  ASSERT_TRUE(broker_.place_order(buy("NVDA", 1)));
  EXPECT_EQ(other->orders.size(), 2u);
  // Two orders with two events each, Working and Filled, give four; the removed listener stopped
  // after the first pair.
  EXPECT_EQ(recorder_->orders.size(), 4u);
}

TEST_F(BrokerTest, SearchMatchesSymbolPrefixOrDescription) {
  // Keeps the broker's order of results, which `ElementsAre` checks along with the contents.
  auto symbols = [&](std::string_view text) {
    std::vector<std::string> out;
    for (const auto& i : broker_.search(text)) out.push_back(i.symbol);
    return out;
  };
  EXPECT_THAT(symbols("ap"), testing::ElementsAre("AAPL"));
  // Neither symbol contains "inc", so these two are found by their descriptions. Case does not
  // matter, as "ap" finding AAPL shows.
  EXPECT_THAT(symbols("inc"), testing::ElementsAre("AAPL", "TSLA"));
  EXPECT_THAT(symbols("corp"), testing::ElementsAre("MSFT", "NVDA"));
  EXPECT_THAT(symbols("TS"), testing::ElementsAre("TSLA"));
  // An empty text matches every instrument.
  EXPECT_EQ(symbols("").size(), 23u);
  EXPECT_TRUE(symbols("zzz").empty());
}

TEST_F(EmptyBrokerTest, OrdersFromSeveralThreadsWhileTheMarketMovesGetDistinctIds) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // Thread 0 moves the market, thread 1 buys and thread 2 sells. `t` is captured by value
    // because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 0) {
          clock_.advance(250);
          broker_.advance();
        } else {
          ASSERT_TRUE(broker_.place_order(t == 1 ? buy("AAPL", 1) : sell("AAPL", 1)));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::int64_t> ids;
  for (const auto& o : broker_.orders(kPaper)) ids.insert(o.order_id);
  // Two threads with 200 orders each make 400. A repeated id would collapse in the set and lower
  // the count.
  EXPECT_EQ(ids.size(), 400u);
  const auto aapl = position(kPaper, "AAPL");
  // Equal buys and sells cancel out, however they were interleaved. A flat position may be missing
  // or kept with quantity zero; both pass.
  EXPECT_FALSE(aapl && aapl->quantity != 0);
}

}  // namespace
}  // namespace ztx::sim
