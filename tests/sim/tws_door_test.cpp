// The TWS API door of the simulator, driven by the project's TWS client over loopback: accounts,
// positions, account summary, open orders, the day's completed orders, orders placed and
// cancelled with their pushed updates, P&L, symbol search and contract details, and market data
// that follows the market.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "accounts.hpp"
#include "simulator/day_bars.hpp"
#include "simulator/tws_door.hpp"
#include "simulator/tws_wire.hpp"
#include "tws/client.hpp"

namespace ztx::sim {
namespace {

using namespace std::chrono_literals;


// Connects the project's client to a door in the same process and compares what the client decodes
// with the broker behind the door. Helpers build contracts and orders and turn subscriptions into
// lists; every read has a time limit, so a message that never comes ends the read instead of
// hanging the test. Orders keep one id on both sides, which lets a test place through the client
// and look the result up in the broker. Quotes move only when a test advances the clock and then
// the broker.
tws::Contract stock(const std::string& symbol) {
  tws::Contract c;
  c.symbol = symbol;
  c.sec_type = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

// Makes a day order for the paper account unless told otherwise. Without a limit the price stays
// unset, which is not the same as a price of zero.
tws::Order order(const std::string& action, double qty, const std::string& type,
                 std::optional<double> limit = std::nullopt, const std::string& account = kPaper) {
  tws::Order o;
  o.action = action;
  o.total_quantity = qty;
  o.order_type = type;
  o.lmt_price = limit;
  o.tif = "DAY";
  o.account = account;
  return o;
}

template <class T>
std::vector<T> drain(tws::Subscription<T>& sub, std::chrono::milliseconds limit = 5s) {
  // Collects until the stream ends or stays silent for the limit, which applies to each item and
  // not to the whole read. The list looks the same either way; a caller that must tell them apart
  // checks end_reason().
  std::vector<T> out;
  for (;;) {
    auto item = sub.next_for(limit);
    if (!item) return out;
    out.push_back(std::move(*item));
  }
}

// Reads order updates until `done` holds for the collected list.
template <class F>
std::vector<tws::OrderUpdate> updates_until(tws::Subscription<tws::OrderUpdate>& sub, F done) {
  // The predicate runs before the first read, on an empty list, so it must check for that before
  // using back(). On a timeout the partial list is returned and the caller's assertions report
  // what is missing.
  std::vector<tws::OrderUpdate> out;
  while (!done(out)) {
    auto item = sub.next_for(5s);
    if (!item) break;
    out.push_back(std::move(*item));
  }
  return out;
}

// Keeps the status changes in order and drops the other kinds of update in the stream, such as
// executions and commission reports.
std::vector<std::string> statuses(const std::vector<tws::OrderUpdate>& updates) {
  std::vector<std::string> out;
  for (const auto& u : updates) {
    if (auto* s = std::get_if<tws::OrderStatus>(&u)) out.push_back(s->status);
  }
  return out;
}

// Starts a door and one connected client for each test. Member order matters on the way down: the
// client goes first, then the door, then the log its callback writes to, and the broker and clock
// last.
class TwsDoorTest : public testing::Test {
 protected:
  TwsDoorTest() : broker_(BrokerOptions{.seed = 5}, clock_) {
    auto door = TwsDoor::start(broker_, [this](const std::string& line) {
      // The tests read the log under the same mutex, since lines can arrive while they look.
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    }, 0, 50ms);
    EXPECT_TRUE(door) << door.error();
    door_ = std::move(*door);
    tws::ConnectOptions options;
    options.diagnostics = [](std::string_view) {};
    // The client id 2001 comes back in executions, in the broker's client order ids and in the log
    // lines; the tests that check those must change with it.
    auto client = tws::Client::connect(door_->address(), 2001, options);
    EXPECT_TRUE(client) << client.error().message;
    client_ = std::move(*client);
  }

  ManualClock clock_{kStart};
  Broker broker_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::unique_ptr<TwsDoor> door_;
  std::shared_ptr<tws::Client> client_;
};

TEST_F(TwsDoorTest, ConnectAnnouncesBothAccountsAndTheNextFreeOrderId) {
  EXPECT_EQ(client_->server_version(), 193);
  EXPECT_THAT(client_->accounts(), testing::ElementsAre(kPaper, kLive));
  const auto accounts = client_->managed_accounts(5s);
  ASSERT_TRUE(accounts);
  EXPECT_THAT(*accounts, testing::ElementsAre(kPaper, kLive));
  // Both sides count in the same id space, so an id taken from the client can be looked up in the
  // broker directly.
  EXPECT_EQ(client_->next_order_id(), broker_.next_order_id());
}

TEST_F(TwsDoorTest, PositionsOfEveryAccount) {
  auto sub = client_->positions();
  ASSERT_TRUE(sub);
  const auto rows = drain(*sub);
  // Tells a proper end marker from a read that merely timed out with the same rows.
  EXPECT_EQ(sub->end_reason(), tws::EndReason::Complete);
  // Two paper positions come first, then the one in the live account. The short position keeps its
  // minus sign.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].account, kPaper);
  EXPECT_EQ(rows[0].contract.symbol, "AAPL");
  EXPECT_EQ(rows[0].contract.con_id, 265598);
  EXPECT_EQ(rows[0].position, 100.0);
  EXPECT_DOUBLE_EQ(rows[0].avg_cost, broker_.positions(kPaper)[0].average_price);
  EXPECT_EQ(rows[1].position, -20.0);
  EXPECT_EQ(rows[2].account, kLive);
  EXPECT_EQ(rows[2].contract.symbol, "SPY");
}

TEST_F(TwsDoorTest, AccountSummaryCarriesTheMetricsAndTheLedgerRows) {
  auto sub = client_->account_summary("All", "AccountType,NetLiquidation,BuyingPower,InitMarginReq,$LEDGER:ALL");
  ASSERT_TRUE(sub);
  // Keyed by account as well as tag, because "All" returns the same tags for both accounts.
  std::map<std::pair<std::string, std::string>, std::string> values;  // (account, tag) → value
  for (const auto& item : drain(*sub)) {
    // std::get throws on any other kind of item, so an error notice in the stream fails the test
    // at once.
    const auto& row = std::get<tws::AccountSummaryRow>(item);
    // BASE rows use the same tags as the rows in a real currency and would overwrite them in the
    // map.
    if (row.currency != "BASE") values[{row.account, row.tag}] = row.value;
  }
  const Metrics m = *broker_.metrics(kPaper);
  // The extra parentheses are for the preprocessor, which would otherwise split the macro's
  // argument at the comma inside the braces.
  EXPECT_EQ((values[{kPaper, "AccountType"}]), "INDIVIDUAL");
  // Values travel as text with two decimals, so the broker's number is formatted the same way and
  // compared as a string.
  EXPECT_EQ((values[{kPaper, "NetLiquidation"}]), fmt::format("{:.2f}", m.equity));
  EXPECT_EQ((values[{kPaper, "BuyingPower"}]), fmt::format("{:.2f}", m.buying_power));
  EXPECT_EQ((values[{kPaper, "InitMarginReq"}]), fmt::format("{:.2f}", m.initial_margin));
  // Neither profit figure was named in the request; both come with the $LEDGER:ALL rows.
  EXPECT_EQ((values[{kPaper, "UnrealizedPnL"}]), fmt::format("{:.2f}", m.open_pl));
  EXPECT_EQ((values[{kPaper, "RealizedPnL"}]), "35.00");
  EXPECT_TRUE((values.contains({kLive, "NetLiquidation"})));
  EXPECT_FALSE((values.contains({kPaper, "TotalCashValue"})));  // not asked for
}

TEST_F(TwsDoorTest, OpenOrdersAreTheWorkingOrders) {
  auto sub = client_->all_open_orders();
  ASSERT_TRUE(sub);
  std::vector<tws::OpenOrder> orders;
  for (const auto& item : drain(*sub)) {
    // The stream can mix other items with the orders, so they are filtered and not fetched with
    // std::get.
    if (auto* o = std::get_if<tws::OpenOrder>(&item)) orders.push_back(*o);
  }
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].contract.symbol, "MSFT");
  EXPECT_EQ(orders[0].order.order_type, "LMT");
  EXPECT_EQ(orders[0].order.action, "BUY");
  EXPECT_EQ(orders[0].order.account, kPaper);
  // A resting order is "Submitted" in TWS terms; the broker and the DXtrade door call it working.
  EXPECT_EQ(orders[0].state.status, "Submitted");
  EXPECT_EQ(orders[1].order.tif, "GTC");
}

TEST_F(TwsDoorTest, CompletedOrdersAreTheDaysFinishedOrders) {
  // One order fills at once, one is cancelled; the connection handles them before the request.
  const std::int32_t filled_id = client_->next_order_id();
  ASSERT_TRUE(client_->place_order(filled_id, stock("AAPL"), order("BUY", 5, "MKT")));
  const std::int32_t cancelled_id = client_->next_order_id();
  // A buy limit of 1.0 is far below the market, so the order rests until the cancel reaches it.
  ASSERT_TRUE(client_->place_order(cancelled_id, stock("NVDA"), order("BUY", 3, "LMT", 1.0)));
  ASSERT_TRUE(client_->cancel_order(cancelled_id));
  auto sub = client_->completed_orders(false);
  ASSERT_TRUE(sub);
  const auto done = drain(*sub);
  EXPECT_EQ(sub->end_reason(), tws::EndReason::Complete);

  // Exactly the broker's finished orders of the day, of every account.
  auto day_of = [](EpochMs ms) { return twswire::utc_stamp(ms).substr(0, 8); };  // YYYYMMDD
  // Today is the broker's simulated day, not the date of the machine running the test.
  const std::string today = day_of(broker_.now_ms());
  std::set<std::int64_t> expected;
  for (const char* account : {kPaper, kLive}) {
    for (const auto& o : broker_.orders(account)) {
      // Orders are matched by permanent id, derived from the order id, because the completed-order
      // message has no order id. The day is that of the last change, so an order that became final
      // on an earlier day is left out.
      if (o.is_final() && day_of(o.modified_ms) == today) expected.insert(twswire::perm_id(o.order_id));
    }
  }
  // Guards the comparison below: the two orders just finished must be in the set, or two empty
  // sets would count as equal.
  EXPECT_GE(expected.size(), 2u);
  std::set<std::int64_t> got;
  for (const auto& co : done) {
    got.insert(co.order.perm_id);
    EXPECT_EQ(co.order.order_id, 0);  // the message carries no order id
    EXPECT_TRUE(co.completed_time.starts_with(today + " ")) << co.completed_time;
    EXPECT_TRUE(co.completed_time.ends_with(" UTC")) << co.completed_time;
  }
  EXPECT_EQ(got, expected);

  // Returns a pointer into the list of results, valid as long as that list is not changed; null
  // means the order was not reported.
  auto find = [&](std::int32_t id) -> const tws::CompletedOrder* {
    for (const auto& co : done) {
      if (co.order.perm_id == twswire::perm_id(id)) return &co;
    }
    return nullptr;
  };
  const auto* filled = find(filled_id);
  ASSERT_NE(filled, nullptr);
  EXPECT_EQ(filled->status, "Filled");
  EXPECT_EQ(filled->filled, 5.0);
  EXPECT_EQ(filled->contract.symbol, "AAPL");
  EXPECT_EQ(filled->order.account, kPaper);
  EXPECT_EQ(filled->order.action, "BUY");
  EXPECT_EQ(filled->order.order_type, "MKT");
  const auto* cancelled = find(cancelled_id);
  ASSERT_NE(cancelled, nullptr);
  EXPECT_EQ(cancelled->status, "Cancelled");
  EXPECT_EQ(cancelled->filled, 0.0);
  EXPECT_EQ(cancelled->order.lmt_price, 1.0);
  // The other direction: no order that still rests in the broker may appear among the completed
  // ones.
  for (const auto& o : broker_.open_orders()) {
    EXPECT_EQ(find(static_cast<std::int32_t>(o.order_id)), nullptr) << "working order reported";
  }
}

TEST_F(TwsDoorTest, MarketOrderFillsAndEveryClientHearsTheUpdates) {
  // Subscribed before the order is placed, so that none of its updates can be missed.
  auto updates = client_->order_updates();
  drain(updates, 300ms);  // what arrived since connect
  const std::int32_t id = client_->next_order_id();
  // Read before the order goes out; with the clock standing still the execution must be at this
  // price.
  const double ask = broker_.quote("AAPL")->ask;
  ASSERT_TRUE(client_->place_order(id, stock("AAPL"), order("BUY", 5, "MKT")));

  // The commission report is the last message of a fill, so reading stops there without waiting
  // for a timeout. The empty check must come first, as back() is undefined on an empty list.
  const auto seen = updates_until(updates, [](const std::vector<tws::OrderUpdate>& u) {
    return !u.empty() && std::holds_alternative<tws::CommissionReport>(u.back());
  });
  EXPECT_THAT(statuses(seen), testing::ElementsAre("Submitted", "Filled"));
  const tws::Execution* exec = nullptr;
  for (const auto& u : seen) {
    // Points into the collected list, which stays unchanged for the rest of the test.
    if (auto* e = std::get_if<tws::Execution>(&u)) exec = e;
  }
  ASSERT_NE(exec, nullptr);
  EXPECT_EQ(exec->order_id, id);
  EXPECT_EQ(exec->side, "BOT");
  EXPECT_EQ(exec->shares, 5.0);
  EXPECT_DOUBLE_EQ(exec->price, ask);
  EXPECT_EQ(exec->client_id, 2001);

  const auto placed = broker_.order(id);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->status, OrderStatus::Filled);
  // The broker's client order id joins the connection's client id and the order id.
  EXPECT_EQ(placed->client_order_id, "tws-2001-" + std::to_string(id));
  // The 100 shares held at the start plus the 5 bought.
  EXPECT_EQ(broker_.positions(kPaper)[0].quantity, 105);
}

TEST_F(TwsDoorTest, WorkingLimitOrderIsCancelledWithTheUsualAnswers) {
  const std::int32_t id = client_->next_order_id();
  ASSERT_TRUE(client_->place_order(id, stock("NVDA"), order("BUY", 3, "LMT", 1.0)));
  auto cancel = client_->cancel_order(id);
  ASSERT_TRUE(cancel);
  std::vector<std::string> seen;
  // Statuses and error codes go into one list as text, since the cancel stream carries both.
  // drain() has finished reading before the loop begins, after one second of silence or the end of
  // the stream.
  for (const auto& item : drain(*cancel, 1s)) {
    if (auto* s = std::get_if<tws::OrderStatus>(&item)) seen.push_back(s->status);
    if (auto* e = std::get_if<tws::ErrorNotice>(&item)) seen.push_back(std::to_string(e->code));
    if (seen.size() >= 3 && seen.back() == "202") break;
  }
  // Order does not matter and extra entries are allowed; all three must be present.
  EXPECT_THAT(seen, testing::IsSupersetOf({"PendingCancel", "Cancelled", "202"}));
  EXPECT_EQ(broker_.order(id)->status, OrderStatus::Canceled);

  // Sending the cancel succeeds either way; the refusal comes back on the subscription. An order
  // that is already final gives 10148, an id the broker does not know gives 10147.
  auto again = client_->cancel_order(id);
  ASSERT_TRUE(again);
  auto notice = again->next_for(5s);
  ASSERT_TRUE(notice);
  ASSERT_TRUE(std::holds_alternative<tws::ErrorNotice>(*notice));
  EXPECT_EQ(std::get<tws::ErrorNotice>(*notice).code, 10148);
  auto unknown = client_->cancel_order(999'999);
  ASSERT_TRUE(unknown);
  auto missing = unknown->next_for(5s);
  ASSERT_TRUE(missing);
  EXPECT_EQ(std::get<tws::ErrorNotice>(*missing).code, 10147);
}

TEST_F(TwsDoorTest, RefusedOrdersGetAnErrorForTheirId) {
  auto updates = client_->order_updates();
  // Empties what has piled up, so that the next item read can be taken as the answer to the order
  // below.
  drain(updates, 300ms);
  const std::int32_t id = client_->next_order_id();
  // A true result means the order was sent, not that it was accepted. The refusal follows as a
  // notice with the order's own id and code 201.
  ASSERT_TRUE(client_->place_order(id, stock("AAPL"), order("BUY", 1, "STP")));
  auto stop = updates.next_for(5s);
  ASSERT_TRUE(stop);
  ASSERT_TRUE(std::holds_alternative<tws::ErrorNotice>(*stop));
  EXPECT_EQ(std::get<tws::ErrorNotice>(*stop).id, id);
  EXPECT_EQ(std::get<tws::ErrorNotice>(*stop).code, 201);

  // Takes the id of an order the broker already holds, which must be refused as a duplicate with
  // code 103.
  const std::int32_t taken = static_cast<std::int32_t>(broker_.orders(kPaper).front().order_id);
  ASSERT_TRUE(client_->place_order(taken, stock("AAPL"), order("BUY", 1, "MKT")));
  auto duplicate = updates.next_for(5s);
  ASSERT_TRUE(duplicate);
  ASSERT_TRUE(std::holds_alternative<tws::ErrorNotice>(*duplicate));
  EXPECT_EQ(std::get<tws::ErrorNotice>(*duplicate).code, 103);
}

TEST_F(TwsDoorTest, PnlArrivesAtOnceAndThenRepeatedly) {
  auto sub = client_->pnl(kPaper, "");
  ASSERT_TRUE(sub);
  const Metrics m = *broker_.metrics(kPaper);
  // The market does not move here, so the second and third values show that updates repeat without
  // a price change.
  for (int i = 0; i < 3; ++i) {
    auto item = sub->next_for(5s);
    ASSERT_TRUE(item);
    const auto& values = std::get<tws::PnL>(*item);
    EXPECT_EQ(values.realized, 35.0);
    // Half a cent leaves room for rounding. The daily figure is realized plus unrealized, so it
    // starts from the same 35.
    EXPECT_NEAR(*values.unrealized, m.open_pl, 0.005);
    EXPECT_NEAR(*values.daily, 35.0 + m.open_pl, 0.01);
  }
}

TEST_F(TwsDoorTest, SymbolSearchAndContractDetails) {
  const auto found = client_->search_symbols("ms", 5s);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].contract.symbol, "MSFT");
  EXPECT_EQ((*found)[0].contract.sec_type, "STK");
  EXPECT_EQ((*found)[0].contract.description, "Microsoft Corporation");

  const auto details = client_->fetch_contract_details(stock("AAPL"), 5s);
  ASSERT_TRUE(details);
  ASSERT_EQ(details->size(), 1u);
  EXPECT_EQ((*details)[0].contract.con_id, 265598);
  EXPECT_EQ((*details)[0].long_name, "Apple Inc.");
  EXPECT_EQ((*details)[0].min_tick, 0.01);
  // The helper labels the pair as a stock, yet it is still found, and with its own tick of
  // 0.00001.
  const auto fx = client_->fetch_contract_details(stock("EURUSD"), 5s);
  ASSERT_TRUE(fx);
  ASSERT_EQ(fx->size(), 1u);
  EXPECT_EQ((*fx)[0].min_tick, 0.00001);
  // An unknown symbol is a successful request with an empty list, not an error.
  const auto none = client_->fetch_contract_details(stock("IBM"), 5s);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  std::lock_guard lock(log_mutex_);
  EXPECT_THAT(log_, testing::Contains("tws client=2001 reqMatchingSymbols"));
}

// The tick prices of one kind a subscription delivered, until `count` of them arrived.
std::vector<tws::TickPrice> prices(tws::Subscription<tws::MarketDataItem>& sub, std::size_t count,
                                   std::vector<tws::ErrorNotice>* errors = nullptr) {
  // Ends with fewer prices than asked for on a timeout or, when the caller passes an error list,
  // on an error notice that stops the data. Callers therefore check the size first.
  std::vector<tws::TickPrice> out;
  while (out.size() < count) {
    auto item = sub.next_for(5s);
    if (!item) break;
    if (auto* tick = std::get_if<tws::TickPrice>(&*item)) out.push_back(*tick);
    if (auto* error = std::get_if<tws::ErrorNotice>(&*item); error && errors) {
      errors->push_back(*error);
      // 10167 only announces that delayed data follows, so reading goes on; another code means no
      // prices will come.
      if (error->code != 10167) break;
    }
  }
  return out;
}

TEST_F(TwsDoorTest, MarketDataStreamsTheQuotesAsTheMarketMoves) {
  auto sub = client_->market_data(stock("AAPL"));
  ASSERT_TRUE(sub);
  const Quote start = *broker_.quote("AAPL");
  // The first three ticks are the current quote: bid is type 1, ask 2 and last 4.
  auto first = prices(*sub, 3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].tick_type, 1);
  EXPECT_EQ(first[0].price, start.bid);
  EXPECT_EQ(first[1].tick_type, 2);
  EXPECT_EQ(first[1].price, start.ask);
  EXPECT_EQ(first[2].tick_type, 4);
  EXPECT_EQ(first[2].price, start.last);

  // Steps until AAPL moves; its new quote arrives as ticks.
  for (int step = 0; step < 50 && broker_.quote("AAPL")->bid == start.bid; ++step) {
    // The clock moves before the broker, which takes the time of the step from it.
    clock_.advance(250);
    broker_.advance();
  }
  const Quote moved = *broker_.quote("AAPL");
  // The stepping loop gives up after 50 steps; this separates a market that did not move from a
  // tick that did not arrive.
  ASSERT_NE(moved.bid, start.bid);
  bool seen = false;
  // Asks, last prices and older bids may come first, so ticks are read one at a time until the new
  // bid appears.
  for (int i = 0; i < 200 && !seen; ++i) {
    auto next = prices(*sub, 1);
    ASSERT_EQ(next.size(), 1u);
    seen = next[0].tick_type == 1 && next[0].price == moved.bid;
  }
  EXPECT_TRUE(seen);
  sub->cancel();

  // The cancel is logged once the door has read it.
  const auto logged = [&](const std::string& line) {
    // Polls for up to five seconds, 500 times 10 ms. The inner block frees the lock before each
    // sleep, otherwise the door could not add the line being waited for.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(log_mutex_);
        if (std::find(log_.begin(), log_.end(), line) != log_.end()) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  EXPECT_TRUE(logged("tws client=2001 reqMktData AAPL"));
  EXPECT_TRUE(logged("tws client=2001 cancelMktData"));
}

TEST_F(TwsDoorTest, RefusedLiveDataComesDelayedOnceAsked) {
  door_->refuse_live_data("TSLA");
  std::vector<tws::ErrorNotice> errors;
  auto live = client_->market_data(stock("TSLA"));
  ASSERT_TRUE(live);
  // The notice 354 ends the read at once with no prices, so this does not wait for the timeout.
  EXPECT_TRUE(prices(*live, 1, &errors).empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, 354);

  // Sent ahead of the new subscription, because it applies to requests that follow. It permits
  // delayed data without forcing it: AAPL below still gets live ticks.
  ASSERT_TRUE(client_->request_market_data_type(tws::MarketDataType::Delayed));
  auto delayed = client_->market_data(stock("TSLA"));
  ASSERT_TRUE(delayed);
  errors.clear();
  auto ticks = prices(*delayed, 3, &errors);
  ASSERT_EQ(ticks.size(), 3u);
  // Delayed ticks have types of their own: 66, 67 and 68 stand for the bid, ask and last that are
  // 1, 2 and 4 when live.
  EXPECT_EQ(ticks[0].tick_type, 66);
  EXPECT_EQ(ticks[1].tick_type, 67);
  EXPECT_EQ(ticks[2].tick_type, 68);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, 10167);

  // Other symbols stay live on the same connection.
  auto aapl = client_->market_data(stock("AAPL"));
  ASSERT_TRUE(aapl);
  EXPECT_EQ(prices(*aapl, 1).at(0).tick_type, 1);
}

TEST_F(TwsDoorTest, HistoryIsTheDaysMinutesEndingAtThePriceNowAndCanBePaced) {
  // Read before the request, as the last bar has to close at this price.
  const Quote now = *broker_.quote("EURUSD");
  auto day = client_->fetch_historical_data(stock("EURUSD"), {}, 5s);
  ASSERT_TRUE(day) << day.error().message;
  const auto* bars = std::get_if<tws::HistoricalData>(&*day);
  ASSERT_NE(bars, nullptr);
  ASSERT_EQ(bars->bars.size(), static_cast<std::size_t>(kDayMinutes));
  // One a minute up to the minute before now, the last closing at the price now, at five
  // decimals, each bar's high and low around its open and close.
  const EpochMs this_minute = kStart - kStart % 60'000;
  // Bar times are start times in seconds, sent as text. The minute in progress is left out: at
  // half past 10:05 the last bar would be 10:04.
  EXPECT_EQ(bars->bars.back().time, std::to_string((this_minute - 60'000) / 1000));
  EXPECT_EQ(bars->bars.front().time, std::to_string((this_minute - kDayMinutes * 60'000) / 1000));
  EXPECT_DOUBLE_EQ(bars->bars.back().close, now.last);
  for (const tws::Bar& bar : bars->bars) {
    EXPECT_GE(bar.high, std::max(bar.open, bar.close));
    EXPECT_LE(bar.low, std::min(bar.open, bar.close));
    // Scaled by 100,000, a price with five decimals such as 1.08453 becomes the whole number
    // 108453, up to rounding error.
    EXPECT_NEAR(bar.open * 1e5, std::round(bar.open * 1e5), 1e-6);
  }

  door_->refuse_history_pacing(true);
  auto paced = client_->fetch_historical_data(stock("AAPL"), {}, 5s);
  // A refusal by the door is a result holding a notice, not a failed fetch, so this check passes
  // and the next lines look inside.
  ASSERT_TRUE(paced);
  const auto* refusal = std::get_if<tws::ErrorNotice>(&*paced);
  ASSERT_NE(refusal, nullptr);
  EXPECT_TRUE(tws::is_pacing_violation(*refusal));
  // Switched off again so that the refusal below is due to the unknown symbol and not to pacing.
  door_->refuse_history_pacing(false);
  auto unknown = client_->fetch_historical_data(stock("NOPE"), {}, 5s);
  ASSERT_TRUE(unknown);
  ASSERT_TRUE(std::holds_alternative<tws::ErrorNotice>(*unknown));
  EXPECT_EQ(std::get<tws::ErrorNotice>(*unknown).code, 162);
}

}  // namespace
}  // namespace ztx::sim
