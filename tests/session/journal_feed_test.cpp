// What a session writes to its journal, against the simulator's two doors through the real
// connectors and a real journal file: the orders of both brokers side by side, an IBKR order as
// one order whichever id it comes under, versions that grow with each change and no row written
// again by a reconnect, and fill prices kept across a reconnect's refresh.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "dxtrade/dxtrade.hpp"
#include "ibkr/ibkr.hpp"
#include "journal/journal_support.hpp"
#include "session.hpp"
#include "simulator/broker.hpp"
#include "simulator/clock.hpp"
#include "simulator/dxtrade_door.hpp"
#include "simulator/tws_door.hpp"

namespace ztx {
namespace {

using namespace std::chrono_literals;
using journal_test::query;
using journal_test::TempDir;

const sim::LogLine kSilent = [](const std::string&) {};

ConnectResult connect_quickly(const Config& config, std::stop_token stop) {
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
  return dxtrade::connect(config, Credentials{"demo", "demo"}, timing, std::move(stop));
}

// One simulated broker behind both doors, one journal file, and a session for either broker.
class JournalDesk {
 public:
  JournalDesk() {
    config.broker.base_url = dxtrade_door.base_url();
    config.broker.gateway_address = tws_door->address();
  }

  void open(BrokerType broker) {
    config.broker.broker_type = broker;
    session = std::make_unique<Session>(SessionOptions{
        .journal_path = journal, .reconnect_unit = 100ms, .connector = connect_quickly});
    session->connect(config);
    ASSERT_TRUE(until([&] { return live(); })) << "no connection";
  }

  bool live() { return session->connected() && session->health().state == LinkState::Connected; }

  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      (void)session->intake();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // The journal's row count once it has stayed the same for half a second.
  std::size_t settled_rows(const std::string& where = "1") {
    std::size_t last = count(where);
    int steady = 0;
    (void)until([&] {
      const std::size_t now = count(where);
      steady = now == last ? steady + 1 : 0;
      last = now;
      return steady >= 50;
    });
    return last;
  }

  std::size_t count(const std::string& where) {
    if (!std::filesystem::exists(journal)) return 0;
    return std::stoul(*query(journal, "SELECT count(*) FROM orders WHERE " + where)[0][0]);
  }

  void reconnect() {
    tws_door->outage(true);
    dxtrade_door.outage(true);
    ASSERT_TRUE(until([&] { return session->reconnecting(); }, 5s));
    tws_door->outage(false);
    dxtrade_door.outage(false);
    ASSERT_TRUE(until([&] { return live(); })) << "no reconnection";
  }

  void close() {
    session->end(JournalStop::WaitForWrites);
    session.reset();
  }

  TempDir dir;
  const std::filesystem::path journal = dir.path() / "orders.db";
  sim::SystemClock clock;
  sim::Broker broker{sim::BrokerOptions{}, clock};
  sim::DxTradeDoor dxtrade_door{broker, kSilent};
  std::unique_ptr<sim::TwsDoor> tws_door = *sim::TwsDoor::start(broker, kSilent);
  Config config;
  std::unique_ptr<Session> session;
};

TEST(JournalFeed, TheOrdersOfBothBrokersAreKeptSideBySide) {
  JournalDesk desk;
  desk.open(BrokerType::Dxtrade);
  const std::size_t dxtrade_rows = desk.settled_rows("broker = 'dxtrade'");
  ASSERT_GT(dxtrade_rows, 0U);
  desk.close();

  // The same simulated orders, now through the TWS door into the same file and account.
  desk.open(BrokerType::Ibkr);
  const std::size_t ibkr_rows = desk.settled_rows("broker = 'ibkr'");
  desk.close();
  EXPECT_GT(ibkr_rows, 0U);
  EXPECT_EQ(desk.count("broker = 'dxtrade'"), dxtrade_rows) << "no DXtrade row was replaced";
  EXPECT_EQ(desk.count("1"), dxtrade_rows + ibkr_rows);
  // Each broker's journal holds every order of the day, those the connection brought included.
  const auto day = desk.broker.orders("DU1234567").size();
  for (const char* broker : {"dxtrade", "ibkr"}) {
    EXPECT_EQ(*query(desk.journal, fmt::format("SELECT count(DISTINCT order_id) FROM orders "
                                               "WHERE broker = '{}' AND account_id = 'DU1234567'",
                                               broker))[0][0],
              std::to_string(day))
        << broker;
  }
}

TEST(JournalFeed, AnIbkrOrderIsOneOrderWithGrowingVersionsAndReconnectsWriteNothingAgain) {
  JournalDesk desk;
  desk.open(BrokerType::Ibkr);
  const auto sent = desk.session->send(Command{
      .action = command::PlaceOrder{OrderRequest{.symbol = "AAPL",
                                                 .side = OrderSide::Buy,
                                                 .kind = OrderKind::Market,
                                                 .quantity = 3}},
      .pending = "Buying…"});
  ASSERT_TRUE(sent) << sent.error();
  std::string key;
  ASSERT_TRUE(desk.until([&] {
    desk.session->orders().for_each([&](const SessionOrder& order) {
      if (order.instrument() == "AAPL" && order.quantity() == 3.0 && order.status() == "FILLED" &&
          order.average_price()) {
        key = std::string(order.key());
      }
    });
    return !key.empty();
  })) << "the order fills";
  const double average = *desk.session->orders().at(key).average_price();
  const std::size_t rows = desk.settled_rows();

  // The order went in under its order id and is named in the journal by its permanent id alone.
  const auto placed = query(desk.journal,
                            "SELECT order_id, group_concat(version, ',') FROM "
                            "(SELECT order_id, version FROM orders WHERE instrument = 'AAPL' "
                            "AND quantity = 3 ORDER BY id) GROUP BY order_id");
  ASSERT_EQ(placed.size(), 1U) << "one order, one identity";
  const std::string perm_id = *placed[0][0];
  EXPECT_GT(std::stoll(perm_id), 1'500'000'000) << perm_id;
  EXPECT_EQ(desk.count("version IS NULL"), 0U);

  // Every reconnect reports every order again (and the filled one as a completed order, without
  // its fill price): at most the completion is news, once.
  desk.reconnect();
  const std::size_t after_first = desk.settled_rows();
  EXPECT_LE(after_first, rows + 1);
  for (int i = 0; i < 2; ++i) {
    desk.reconnect();
    EXPECT_EQ(desk.settled_rows(), after_first) << "reconnect " << i + 2 << " wrote rows again";
  }
  const auto versions = query(desk.journal, "SELECT group_concat(version, ','), "
                                            "count(DISTINCT version) = count(*) FROM "
                                            "(SELECT version FROM orders WHERE order_id = '" +
                                                perm_id + "' ORDER BY id)");
  EXPECT_EQ(versions[0][1], "1") << "versions grow: " << *versions[0][0];

  // The refresh kept the fill price, on screen and in the journal's newest row of the order.
  bool shown = false;
  desk.session->orders().for_each([&](const SessionOrder& order) {
    if (order.instrument() == "AAPL" && order.quantity() == 3.0) {
      shown = true;
      EXPECT_EQ(order.average_price(), average) << "Fill -- after a refresh";
    }
  });
  EXPECT_TRUE(shown);
  desk.close();
  const auto newest = query(desk.journal, "SELECT average_price FROM orders WHERE order_id = '" +
                                              perm_id + "' ORDER BY version DESC LIMIT 1");
  ASSERT_EQ(newest.size(), 1U);
  EXPECT_EQ(std::stod(newest[0][0].value_or("0")), average);
}

}  // namespace
}  // namespace ztx
