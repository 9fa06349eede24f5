// Test helper: a `BrokerHandle` that records every call in order and answers from what the test
// put into it; any operation can be told to fail. Also an `App` connected to it, key presses and
// builders for the records the key tests need. The broker is called on the session's worker
// thread: look at what it recorded only after `settle`.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "session_scene.hpp"
#include "app.hpp"
#include "broker.hpp"
#include "config_editor.hpp"
#include "support/time_scale.hpp"
#include "termkit/keys.hpp"

namespace ztx::testing {

// What a refused call of the fake broker reads as on screen.
inline const std::string kBrokerDown = "HTTP error: HTTP 500 from broker: down";

// Holds the broker's calls until opened, so a test can look at the screen while one is in flight.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards open_
  std::condition_variable opened_;
  bool open_ = false;
};

struct PlacedOrder {
  std::string symbol;
  std::string side;
  double quantity = 0;
  std::string order_type;
  std::optional<double> limit_price;
  std::string time_in_force;
  std::optional<std::string> position_effect;
  std::optional<std::string> instrument_id;

  friend bool operator==(const PlacedOrder&, const PlacedOrder&) = default;
};

class FakeBroker : public BrokerHandle {
 public:
  // Operation names in call order: "place_order", "cancel_order", "close_position",
  // "switch_account", "subscribe_quotes", "get_positions", "get_orders",
  // "request_order_history", "price_history", "disconnect".
  std::vector<std::string> calls;
  std::vector<PlacedOrder> placed;
  std::vector<std::pair<std::string, std::string>> cancels;  // account id, order id
  std::vector<std::pair<std::string, std::string>> closes;   // position code, symbol
  std::vector<std::string> switches;
  std::vector<std::vector<std::string>> subscriptions;
  std::vector<std::pair<std::int64_t, std::int64_t>> history_requests;
  // What symbol searches asked, and what each answers.
  std::vector<std::string> searches;
  std::vector<SymbolSuggest> suggestions;

  // Operation names that answer with `failure`.
  std::set<std::string> failing;
  Error failure = Error::http("HTTP 500 from broker: down");
  std::string reply = "order 42 accepted";
  std::vector<Position> positions;
  std::vector<Order> orders;
  bool fetches_positions_answer = true;
  bool fetches_orders_answer = true;
  // Runs inside every call, on the worker thread (e.g. to make the broker slow).
  std::function<void(const std::string&)> during_call;
  // When set, every call waits for it to open.
  std::shared_ptr<Gate> gate;

  Result<std::string> place_order(const OrderRequest& order) override {
    placed.push_back({order.symbol, std::string(to_string(order.side)), order.quantity,
                      std::string(to_string(order.kind)), order.limit_price,
                      std::string(to_string(order.tif)), std::nullopt, std::nullopt});
    return answer("place_order", reply);
  }
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_id) override {
    cancels.emplace_back(account_id, order_id);
    return answer("cancel_order", std::string("cancelled"));
  }
  Result<std::string> close_position(const std::string& position_code,
                                     const std::string& symbol) override {
    closes.emplace_back(position_code, symbol);
    return answer("close_position", std::string("closed"));
  }
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override {
    searches.push_back(query);
    return answer("search_symbol", suggestions);
  }
  Result<Instrument> get_instrument_info(const std::string&) override {
    return answer("get_instrument_info", Instrument{});
  }
  Result<void> switch_account(const std::string& account_id) override {
    switches.push_back(account_id);
    if (auto done = answer("switch_account", 0); !done) return fail(done.error());
    return {};
  }
  Result<std::vector<std::string>> subscribe_quotes(const std::vector<std::string>& symbols) override {
    subscriptions.push_back(symbols);
    if (auto done = answer("subscribe_quotes", 0); !done) return fail(done.error());
    return std::vector<std::string>{};
  }
  Result<std::vector<Position>> get_positions() override {
    return answer("get_positions", positions);
  }
  Result<std::vector<Order>> get_orders() override { return answer("get_orders", orders); }
  std::string broker_name() const override { return "fake"; }
  std::string_view link_word() const override { return "DXtrade"; }
  std::chrono::milliseconds stale_after() const override { return std::chrono::seconds(120); }
  Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override {
    history_requests.emplace_back(from_ms, to_ms);
    if (auto done = answer("request_order_history", 0); !done) return fail(done.error());
    return {};
  }
  // Symbols whose day's bars were asked for, and what each answers (none: an empty day).
  std::vector<std::string> history_asks;
  std::map<std::string, event::PriceHistory> histories;
  Result<event::PriceHistory> price_history(const std::string& symbol) override {
    history_asks.push_back(symbol);
    const auto found = histories.find(symbol);
    return answer("price_history",
                  found == histories.end() ? event::PriceHistory{.symbol = symbol} : found->second);
  }
  // The session may disconnect from its own thread while the worker is inside a call.
  void disconnect() override { record("disconnect"); }
  bool fetches_positions() const override { return fetches_positions_answer; }
  bool fetches_orders() const override { return fetches_orders_answer; }

 private:
  void record(const std::string& op) {
    std::lock_guard lock(calls_mutex_);
    calls.push_back(op);
  }
  template <class T>
  Result<T> answer(const std::string& op, T value) {
    record(op);
    if (gate) gate->wait();
    if (during_call) during_call(op);
    if (failing.contains(op)) return fail(failure);
    return value;
  }

  std::mutex calls_mutex_;  // guards `calls` while the worker runs (tests read it after `settle`)
};

// An `App` with default settings whose session is the fake broker. Its editor uses only the
// calling thread's session keyring.
struct FakeSession {
  std::shared_ptr<FakeBroker> broker = std::make_shared<FakeBroker>();
  App app{Config{}, ConfigEditor{.keyring = KeyringTarget::SessionOnly}};

  FakeSession() {
    app.desk.session.take_over(broker, std::nullopt, AppState{}, "fake");
    // Tests press keys far faster than a trader; the repeat guard's own tests turn it back on.
    app.config.risk.hotkey_repeat_ms = 0;
  }
};

// Lets the session's worker run every command given so far and takes in the results, as the
// loop's next turn would.
inline void settle(App& app) {
  const auto bound = std::chrono::seconds(10) * ztx::test::kTimeScale;
  EXPECT_TRUE(app.desk.session.wait_idle(bound)) << "a command never finished";
  app.turn_intake();
  // The turn may have given commands of its own (the selection's quote subscription).
  EXPECT_TRUE(app.desk.session.wait_idle(bound)) << "a command never finished";
}

// A fixture with a fake session and its `App` and broker at hand.
class FakeSessionTest : public ::testing::Test {
 protected:
  FakeSession session;
  App& app = session.app;
  FakeBroker& broker = *session.broker;
};

inline termkit::KeyEvent press(char32_t ch, termkit::Modifiers mods = {}) {
  return {termkit::KeyCode::Char(ch), mods};
}
inline termkit::KeyEvent press(termkit::NamedKey key, termkit::Modifiers mods = {}) {
  return {key, mods};
}

inline Position position(std::string symbol, std::optional<double> quantity,
                         std::optional<std::string> uid = std::nullopt) {
  Position p;
  p.symbol = std::move(symbol);
  p.quantity = quantity;
  p.uid = std::move(uid);
  return p;
}

inline Order order(std::string chain_id, std::string instrument, std::string status,
                   std::string time) {
  Order o;
  o.order_chain_id = std::move(chain_id);
  o.instrument = std::move(instrument);
  o.status = std::move(status);
  o.transaction_time = std::move(time);
  return o;
}

inline PriceQuote quote(std::string symbol, std::optional<double> bid, std::optional<double> ask,
                        std::optional<double> last = std::nullopt) {
  return PriceQuote{std::move(symbol), bid, ask, last, std::nullopt};
}

inline Account account(std::string id, std::optional<bool> paper) {
  Account a;
  a.id = std::move(id);
  a.paper_money = paper;
  return a;
}

}  // namespace ztx::testing
