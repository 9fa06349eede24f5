// A session against the simulator's two doors, in process, through the real connectors: a lost
// connection is seen at once, orders are off until it is back, the session reconnects by itself
// and what happened during the gap arrives; a silent connection turns stale; a live account after
// a reconnect is refused as at connect.
#include <gtest/gtest.h>

#include "support/time_scale.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "dxtrade/dxtrade.hpp"
#include "ibkr/ibkr.hpp"
#include "session.hpp"
#include "simulator/broker.hpp"
#include "simulator/clock.hpp"
#include "simulator/dxtrade_door.hpp"
#include "simulator/tws_door.hpp"

namespace ztx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A log sink for both doors that drops every line, to keep the test output readable.
const sim::LogLine kQuiet = [](const std::string&) {};

command::PlaceOrder buy(std::string symbol, double limit = 100.0) {
  return command::PlaceOrder{OrderRequest{.symbol = std::move(symbol),
                                          .side = OrderSide::Buy,
                                          .kind = OrderKind::Limit,
                                          .quantity = 1,
                                          .limit_price = limit}};
}

// The simulated broker with both doors open, and a session connected to the one the test names.
class Desk {
 public:
  // Only prepares the session: nothing connects until the test calls
  // session->connect(desk.config), so a test can still change `config` first, as the one without
  // auto-reconnect does.
  explicit Desk(BrokerType broker_type, SessionOptions options = {}) {
    // Both addresses are filled in whatever the broker; the type alone decides which door
    // connect() goes to.
    config.broker.broker_type = broker_type;
    config.broker.base_url = dxtrade_door.base_url();
    config.broker.gateway_address = tws_door->address();
    // Set for every test, over whatever was passed in, so that retries come quickly. The waits
    // further down that expect no attempt are measured against these 100 ms.
    options.reconnect_unit = 100ms;
    // A test's own connector is kept; the default one logs in as demo.
    if (!options.connector) {
      options.connector = [](const Config& c, std::stop_token stop) { return connect(c, std::move(stop)); };
    }
    session = std::make_unique<Session>(std::move(options));
  }

  // Static, because some tests build their connector before there is a Desk. Both branches shorten
  // the connectors' time-outs, so that a refused or silent door costs a test seconds at most.
  static ConnectResult connect(const Config& config, std::stop_token stop,
                               Credentials login = Credentials{"demo", "demo"}) {
    if (config.broker.broker_type == BrokerType::Ibkr) {
      ibkr::Timing timing;
      timing.connect_timeout = 2s;
      timing.request_timeout = 2s;
      timing.poll_step = 20ms;
      timing.poll_steps = 5;
      timing.order_idle = 10ms;
      return ibkr::connect(config, timing, std::move(stop));
    }
    dxtrade::Timing timing;
    timing.switch_pause = 10ms;
    timing.ws.first_phase = 3s;
    timing.ws.second_phase = 100ms;
    timing.ws.stream_read_timeout = 100ms;
    return dxtrade::connect(config, login, timing, std::move(stop));
  }

  // Takes in news until `done` holds or `limit` passes; every status seen is kept. The limit only
  // keeps a broken test from hanging, so it is scaled for slow builds.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return watch(done, limit * ztx::test::kTimeScale);
  }

  // Takes in news for `window`: whether `happened` held at some point. Not scaled: what must not
  // happen would be timed by the session's timers, which a slow build does not stretch.
  bool happens_within(const std::function<bool()>& happened, std::chrono::milliseconds window) {
    return watch(happened, window);
  }

  // The loop of both: news taken in every 5 ms until `done` holds or `limit` has passed.
  bool watch(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto give_up = Clock::now() + limit;
    while (Clock::now() < give_up) {
      SessionNews news = session->intake();
      if (news.status) statuses.push_back(*news.status);
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Waits up to 10 s for the session and its link health to agree, as a link that has gone stale
  // must not count.
  bool connected() {
    return until([&] {
      return session->connected() && session->health().state == LinkState::Connected;
    });
  }

  // Shuts or opens both doors, so the same test body works for either broker.
  void outage(bool on) {
    dxtrade_door.outage(on);
    tws_door->outage(on);
  }

  // Searches every status since the Desk was made, not just the latest. The list is never cleared,
  // so a text has to be specific to the phase it is meant to prove.
  bool saw(std::string_view text) const {
    for (const auto& status : statuses) {
      if (status.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The order of these members matters. The broker uses the clock and the doors use the broker, so
  // each is built after what it needs. Destruction runs backwards, so the session is gone before
  // the doors it talks to.
  sim::SystemClock clock;
  sim::Broker broker{sim::BrokerOptions{}, clock};
  sim::DxTradeDoor dxtrade_door{broker, kQuiet};
  std::unique_ptr<sim::TwsDoor> tws_door = *sim::TwsDoor::start(broker, kQuiet);
  Config config;
  std::unique_ptr<Session> session;
  std::vector<std::string> statuses;
};

class Reconnect : public ::testing::TestWithParam<BrokerType> {};

TEST_P(Reconnect, ALostConnectionIsSeenAtOnceOrdersAreOffAndTheGapIsCaughtUp) {
  Desk desk(GetParam());
  desk.session->connect(desk.config);
  ASSERT_TRUE(desk.connected()) << testing::PrintToString(desk.statuses);

  desk.outage(true);
  const auto dropped = Clock::now();
  ASSERT_TRUE(desk.until([&] { return desk.session->reconnecting(); }, 5s));
  EXPECT_LT(Clock::now() - dropped, 2s * ztx::test::kTimeScale)
      << "the loss is seen within two seconds";
  EXPECT_TRUE(desk.saw("connection lost")) << testing::PrintToString(desk.statuses);
  EXPECT_TRUE(desk.session->state().current_account) << "the last picture stays on screen";
  const auto refused = desk.session->send(Command{.action = buy("AAPL"), .pending = "Buying…"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kOrdersOff);

  // While nobody is connected an order is placed elsewhere and fills.
  const auto filled = desk.broker.place_order(sim::OrderRequest{.account_id = "DU1234567",
                                                                .symbol = "MSFT",
                                                                .side = sim::Side::Buy,
                                                                .type = sim::OrderType::Market,
                                                                .quantity = 7});
  ASSERT_TRUE(filled);
  // The door refuses a while: at least one attempt fails and the next is scheduled.
  ASSERT_TRUE(desk.until([&] { return desk.session->health().attempt >= 2; }, 5s))
      << testing::PrintToString(desk.statuses);
  EXPECT_TRUE(desk.saw("Reconnect failed")) << testing::PrintToString(desk.statuses);
  EXPECT_EQ(link_label(desk.session->health()).rfind("RECONNECTING (", 0), 0u);

  desk.outage(false);
  ASSERT_TRUE(desk.connected()) << testing::PrintToString(desk.statuses);
  EXPECT_TRUE(desk.saw("Reconnected to")) << testing::PrintToString(desk.statuses);
  // Found by what it is: TWS names a finished order by its permanent id, not the order id.
  EXPECT_TRUE(desk.until([&] {
    bool found = false;
    desk.session->orders().for_each([&](const SessionOrder& order) {
      found = found || (order.instrument() == "MSFT" && order.quantity() && std::abs(*order.quantity()) == 7);
    });
    return found;
  })) << "the order filled during the gap arrives after the reconnect";
  // The held AAPL's quote is followed: the order goes at it, within the gate's price bound.
  const auto quote = desk.session->state().quotes.find("AAPL");
  const double limit = quote != desk.session->state().quotes.end() && quote->second.ask
                           ? *quote->second.ask
                           : 100.0;
  const auto again =
      desk.session->send(Command{.action = buy("AAPL", limit), .pending = "Buying…"});
  EXPECT_TRUE(again) << "orders go again: " << (again ? "" : again.error());
}

// What the simulator follows for the session now: DXtrade's quote set, TWS's open requests.
std::set<std::string> followed(const Desk& desk) {
  if (desk.config.broker.broker_type == BrokerType::Dxtrade) return desk.dxtrade_door.quote_symbols();
  std::set<std::string> open;
  for (const auto& r : desk.tws_door->open_market_data()) open.insert(r.symbol);
  return open;
}

// `symbols` with the symbols the session's account holds (the simulator's opening book holds
// AAPL and TSLA): held ones are followed besides the watched.
std::set<std::string> with_held(const Desk& desk, std::set<std::string> symbols) {
  for (const Position& position : desk.session->state().positions) {
    if (position.quantity.value_or(0) != 0) symbols.insert(position_symbol(position));
  }
  return symbols;
}

TEST_P(Reconnect, TheWatchlistIsFollowedChangedAndFollowedAgainAfterAReconnect) {
  Desk desk(GetParam());
  desk.session->set_watchlist({"AAPL", "MSFT", "NOPE", "EURUSD"});
  desk.session->connect(desk.config);
  ASSERT_TRUE(desk.connected()) << testing::PrintToString(desk.statuses);
  const auto& state = [&]() -> const AppState& { return desk.session->state(); };
  const auto shows = [&](std::initializer_list<const char*> symbols) {
    for (const char* symbol : symbols) {
      const auto quote = state().quotes.find(symbol);
      if (quote == state().quotes.end() || !quote->second.bid || !quote->second.close) return false;
    }
    return state().no_quotes.contains("NOPE");
  };
  const auto all = [&] { return with_held(desk, {"AAPL", "MSFT", "EURUSD"}); };
  ASSERT_TRUE(desk.until([&] { return shows({"AAPL", "MSFT", "EURUSD"}) && followed(desk) == all(); }))
      << testing::PrintToString(followed(desk));
  EXPECT_EQ(state().no_quotes.at("NOPE"), event::QuoteTrouble::UnknownSymbol);
  EXPECT_EQ(state().no_quotes.size(), 1u);

  // Removing one lets it go; the active symbol stays followed besides the list.
  desk.session->set_watchlist({"AAPL", "NOPE", "EURUSD"});
  desk.session->watch("TSLA");
  const auto changed = [&] { return with_held(desk, {"AAPL", "EURUSD", "TSLA"}); };
  ASSERT_TRUE(desk.until([&] { return followed(desk) == changed(); }))
      << testing::PrintToString(followed(desk));

  desk.outage(true);
  ASSERT_TRUE(desk.until([&] { return desk.session->reconnecting(); }, 5s));
  desk.outage(false);
  ASSERT_TRUE(desk.connected()) << testing::PrintToString(desk.statuses);
  ASSERT_TRUE(desk.until([&] { return shows({"AAPL", "EURUSD", "TSLA"}) && followed(desk) == changed(); }))
      << "after the reconnect every watched symbol is followed again: "
      << testing::PrintToString(followed(desk));
}

TEST_P(Reconnect, AHeldSymbolIsFollowedUntilClosedAndAgainAfterAReconnect) {
  Desk desk(GetParam());
  desk.session->set_watchlist({"EURUSD"});
  desk.session->connect(desk.config);
  ASSERT_TRUE(desk.connected()) << testing::PrintToString(desk.statuses);
  const auto holds = [&](const char* symbol) {
    const Position* position = desk.session->state().position(symbol);
    return position && position->quantity.value_or(0) != 0;
  };
  ASSERT_TRUE(desk.until([&] { return holds("AAPL") && followed(desk).contains("AAPL"); }))
      << "a position held at connect is followed: " << testing::PrintToString(followed(desk));
  ASSERT_FALSE(followed(desk).contains("NVDA"));

  const auto trade = [&](sim::Side side) {
    return desk.broker.place_order(sim::OrderRequest{.account_id = "DU1234567",
                                                     .symbol = "NVDA",
                                                     .side = side,
                                                     .type = sim::OrderType::Market,
                                                     .quantity = 3});
  };
  ASSERT_TRUE(trade(sim::Side::Buy));
  ASSERT_TRUE(desk.until([&] { return holds("NVDA") && followed(desk).contains("NVDA"); }))
      << "a position opened is followed: " << testing::PrintToString(followed(desk));
  ASSERT_TRUE(desk.until([&] {
    const auto quote = desk.session->state().quotes.find("NVDA");
    return quote != desk.session->state().quotes.end() && quote->second.last;
  })) << "its quote arrives";

  ASSERT_TRUE(trade(sim::Side::Sell));
  ASSERT_TRUE(desk.until([&] { return !holds("NVDA") && !followed(desk).contains("NVDA"); }))
      << "closed and not watched, it is let go: " << testing::PrintToString(followed(desk));
  EXPECT_TRUE(followed(desk).contains("EURUSD")) << "the watched one stays";

  desk.outage(true);
  ASSERT_TRUE(desk.until([&] { return desk.session->reconnecting(); }, 5s));
  desk.outage(false);
  ASSERT_TRUE(desk.connected()) << testing::PrintToString(desk.statuses);
  ASSERT_TRUE(desk.until([&] {
    return followed(desk) == with_held(desk, {"EURUSD"}) && followed(desk).contains("TSLA");
  })) << "after the reconnect every held symbol is followed again: "
      << testing::PrintToString(followed(desk));
}

// The last argument names each run after its broker in place of the index that gtest would use.
INSTANTIATE_TEST_SUITE_P(BothBrokers, Reconnect,
                         ::testing::Values(BrokerType::Dxtrade, BrokerType::Ibkr),
                         [](const auto& info) { return std::string(to_string(info.param)); });

TEST(ConnectionHealth, ASilentPushChannelTurnsStaleAndLiveAgainWhenDataFlows) {
  Desk desk(BrokerType::Dxtrade, SessionOptions{.stale_after = 300ms});
  desk.session->connect(desk.config);
  ASSERT_TRUE(desk.connected());
  // The market does not move: nothing is pushed.
  ASSERT_TRUE(desk.until([&] { return desk.session->health().state == LinkState::Stale; }, 5s));
  EXPECT_TRUE(desk.saw("DXtrade connection stale: no data for")) << testing::PrintToString(desk.statuses);
  EXPECT_TRUE(desk.session->orders_off());
  EXPECT_FALSE(desk.session->send(Command{.action = buy("AAPL"), .pending = "Buying…"}));

  // The market steps until a move reaches the session (a held symbol's P&L is pushed): which
  // step moves a held symbol is the seeded walk's business.
  ASSERT_TRUE(desk.until([&] {
    if (desk.session->health().state == LinkState::Connected) return true;
    desk.broker.advance();
    return false;
  }, 5s));
  EXPECT_FALSE(desk.session->orders_off());
}

TEST(ConnectionHealth, WithoutAutoReconnectALossLeavesTheSessionDisconnected) {
  Desk desk(BrokerType::Ibkr);
  desk.config.broker.auto_reconnect = false;
  desk.session->connect(desk.config);
  ASSERT_TRUE(desk.connected());
  desk.tws_door->outage(true);
  ASSERT_TRUE(desk.until([&] { return !desk.session->connected(); }, 5s));
  EXPECT_EQ(desk.session->health().state, LinkState::Disconnected);
  EXPECT_TRUE(desk.saw("TWS connection lost")) << testing::PrintToString(desk.statuses);
  EXPECT_TRUE(desk.saw("press c to connect")) << testing::PrintToString(desk.statuses);
  desk.tws_door->outage(false);
  EXPECT_FALSE(desk.happens_within([&] { return desk.session->connecting(); }, 500ms));
}

TEST(ConnectionHealth, EndingWhileReconnectingStopsTheAttempts) {
  Desk desk(BrokerType::Dxtrade);
  desk.session->connect(desk.config);
  ASSERT_TRUE(desk.connected());
  desk.outage(true);
  ASSERT_TRUE(desk.until([&] { return desk.session->reconnecting(); }, 5s));
  desk.session->end();
  desk.outage(false);
  EXPECT_FALSE(desk.happens_within(
      [&] { return desk.session->connecting() || desk.session->connected(); }, 1s));
  EXPECT_EQ(desk.session->health().state, LinkState::Disconnected);
}

TEST(ConnectionHealth, ALiveAccountAfterAReconnectIsRefusedAsAtConnect) {
  // The broker now reports the session's account as the live one: the connector's own guard
  // refuses it, and nothing of the old session stays on screen.
  auto attempts = std::make_shared<std::atomic<int>>(0);
  SessionOptions options;
  options.connector = [attempts](const Config& config, std::stop_token stop) {
    Config next = config;
    // fetch_add returns the value before the addition: the first call gets 0 and keeps the
    // configured account, while later ones get 1 or more and ask for U7654321. The change is made
    // on a copy, so desk.config stays as it was.
    if (attempts->fetch_add(1) > 0) next.account.id = "U7654321";
    return Desk::connect(next, std::move(stop));
  };
  Desk desk(BrokerType::Dxtrade, std::move(options));
  desk.session->connect(desk.config);
  ASSERT_TRUE(desk.connected());
  // On and off at once: this cuts the connection but lets the next attempt in, so that the account
  // is what ends it and not a shut door.
  desk.dxtrade_door.outage(true);
  desk.dxtrade_door.outage(false);
  ASSERT_TRUE(desk.until([&] {
    return !desk.session->reconnecting() && desk.session->health().state == LinkState::Disconnected;
  }));
  EXPECT_TRUE(desk.saw("Connection failed")) << testing::PrintToString(desk.statuses);
  // Unlike after a plain loss, where the last account stays visible, the refusal clears both
  // account and orders.
  EXPECT_FALSE(desk.session->state().current_account);
  EXPECT_TRUE(desk.session->orders().empty());
}

TEST(ConnectionHealth, ALoginRefusedOnReconnectEndsTheReconnecting) {
  // The password was changed elsewhere: every login after the first is refused.
  auto attempts = std::make_shared<std::atomic<int>>(0);
  SessionOptions options;
  options.connector = [attempts](const Config& config, std::stop_token stop) {
    if (attempts->fetch_add(1) == 0) return Desk::connect(config, std::move(stop));
    return Desk::connect(config, std::move(stop), Credentials{"demo", "changed elsewhere"});
  };
  Desk desk(BrokerType::Dxtrade, std::move(options));
  desk.session->connect(desk.config);
  ASSERT_TRUE(desk.connected());
  desk.dxtrade_door.outage(true);
  ASSERT_TRUE(desk.until([&] { return desk.session->reconnecting(); }, 5s));
  desk.dxtrade_door.outage(false);
  ASSERT_TRUE(desk.until([&] {
    return !desk.session->reconnecting() && desk.session->health().state == LinkState::Disconnected;
  })) << testing::PrintToString(desk.statuses);
  EXPECT_TRUE(desk.saw("Login refused by the broker: Invalid username or password — check the "
                       "login (Esc), then c"))
      << testing::PrintToString(desk.statuses);
  // No further attempt: brokers lock an account after a few refused logins.
  const int tried = attempts->load();
  EXPECT_FALSE(desk.happens_within([&] { return desk.session->connecting(); }, 1500ms));
  EXPECT_EQ(attempts->load(), tried);
}

}  // namespace
}  // namespace ztx
