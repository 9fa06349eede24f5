// The IBKR connector's view of the day's finished orders, against our loopback TWS stand-in: an
// order that filled while the program was away shows as filled at connect and on every order
// fetch, under its permId, once, and a failed read of them keeps the open orders.
#include <ostream>

#include <gtest/gtest.h>

#include "ibkr/ibkr.hpp"
#include "loopback.hpp"
#include "tws/messages.hpp"

namespace {

using namespace ztx;
using namespace ibkrtest;

tws::OpenOrder working_with_perm(int id, std::int64_t perm_id) {
  tws::OpenOrder o = working(id, "DU1234567");
  o.order.perm_id = perm_id;
  return o;
}

tws::CompletedOrder finished(std::int64_t perm_id, const std::string& account,
                             const std::string& status, double filled,
                             const std::string& time = "20250102 14:31:05 UTC") {
  tws::CompletedOrder co;
  co.contract = tws::stock_contract("AAPL");
  co.contract.con_id = 265598;
  co.order.action = "BUY";
  co.order.total_quantity = 5.0;
  co.order.order_type = "LMT";
  co.order.lmt_price = 100.5;
  co.order.tif = "DAY";
  co.order.account = account;
  co.order.perm_id = perm_id;
  co.status = status;
  co.filled = filled;
  co.completed_time = time;
  co.completed_status = status;
  return co;
}

struct Shown {
  std::string id;
  std::string status;
  std::optional<double> filled;

  friend bool operator==(const Shown&, const Shown&) = default;
  friend void PrintTo(const Shown& s, std::ostream* os) {
    *os << s.id << " " << s.status << " filled ";
    if (s.filled) *os << *s.filled; else *os << "none";
  }
};

std::vector<Shown> shown(const std::vector<Order>& orders) {
  std::vector<Shown> out;
  for (const auto& o : orders) {
    out.push_back({o.order_id.value_or(""), o.status.value_or(""), o.filled_quantity});
  }
  return out;
}

TEST(IbkrCompletedOrders, AnOrderFilledWhileAwayShowsAsFilled) {
  auto server = start_server();
  server->set_open_orders({{working_with_perm(5, 9000000005), status(5, "Submitted")}});
  server->set_completed_orders({finished(9000000004, "DU1234567", "Cancelled", 0)});
  auto session = ibkr::connect(config_for(*server), fast());
  ASSERT_TRUE(session) << session.error().display();
  // At connect: the working order, then the day's finished one.
  EXPECT_EQ(shown(session->state.orders),
            (std::vector<Shown>{{"5", "WORKING", std::nullopt}, {"9000000004", "CANCELLED", 0.0}}));
  ASSERT_TRUE(server->wait_for(tws::out::REQ_COMPLETED_ORDERS, 1, WAIT));
  EXPECT_EQ(server->received(tws::out::REQ_COMPLETED_ORDERS)[0].fields,
            (tws::Fields{"99", "0"}));  // orders entered in TWS itself count too

  // Order 5 fills elsewhere; order 6 is placed and finishes while the open list is read, so TWS
  // reports it in both lists; another account's order is not this one's.
  server->set_open_orders({{working_with_perm(6, 9000000006), status(6, "Submitted")}});
  server->set_completed_orders({finished(9000000004, "DU1234567", "Cancelled", 0),
                                finished(9000000005, "DU1234567", "Filled", 5),
                                finished(9000000006, "DU1234567", "Filled", 5),
                                finished(9000000007, "DU7654321", "Filled", 5)});
  auto orders = session->handle->get_orders();
  ASSERT_TRUE(orders) << orders.error().display();
  EXPECT_EQ(shown(*orders), (std::vector<Shown>{{"6", "WORKING", std::nullopt},
                                                {"9000000004", "CANCELLED", 0.0},
                                                {"9000000005", "FILLED", 5.0}}));
  const Order& filled = (*orders)[2];
  EXPECT_EQ(filled.account, "DU1234567");
  EXPECT_EQ(filled.instrument, "AAPL");
  EXPECT_EQ(filled.side, "BUY");
  EXPECT_EQ(filled.type, "LIMIT");
  EXPECT_EQ(filled.quantity, 5.0);
  EXPECT_EQ(filled.limit_price, 100.5);
  EXPECT_EQ(filled.average_price, std::nullopt);  // completedOrder carries none
  EXPECT_EQ(filled.last_fill_time, 1735828265000);  // 2025-01-02 14:31:05 UTC
  EXPECT_EQ(filled.transaction_time, epoch_ms_to_iso(1735828265000));
  session->handle->disconnect();
}

TEST(IbkrCompletedOrders, TheCompletionTimeIsReadOnlyWhenItIsUnambiguous) {
  struct Case {
    const char* time;
    std::optional<std::int64_t> ms;
  };
  const std::vector<Case> cases = {
      {"20250102 14:31:05 UTC", 1735828265000},
      {"20250102 14:31:05 GMT", 1735828265000},
      {"20250102 09:31:05 US/Eastern", std::nullopt},  // a zone name needs a zone database
      {"20250231 14:31:05 UTC", std::nullopt},         // no such day
      {"", std::nullopt},
  };
  auto server = start_server();
  auto client = tws::Client::connect(server->address(), 11, {.timeout = WAIT});
  ASSERT_TRUE(client);
  for (const auto& c : cases) {
    server->set_completed_orders({finished(9000000005, "DU1234567", "Filled", 5, c.time)});
    auto orders = ibkr::fetch_completed_orders(**client, WAIT);
    ASSERT_TRUE(orders && orders->size() == 1u) << c.time;
    EXPECT_EQ((*orders)[0].modified_time, c.ms) << c.time;
  }
}

TEST(IbkrCompletedOrders, AFailedReadKeepsTheOpenOrders) {
  auto timing = fast();
  timing.request_timeout = 300ms;
  auto c = connected({}, timing);
  ASSERT_TRUE(c.handle);
  c.server->set_open_orders({{working_with_perm(5, 9000000005), status(5, "Submitted")}});
  c.server->set_completed_orders({finished(9000000004, "DU1234567", "Filled", 5)});

  StderrCapture err;
  c.server->hold(tws::out::REQ_COMPLETED_ORDERS);
  auto orders = c.handle->get_orders();
  ASSERT_TRUE(orders) << orders.error().display();
  EXPECT_EQ(shown(*orders), (std::vector<Shown>{{"5", "WORKING", std::nullopt}}));
  EXPECT_TRUE(err.wait_for(
      {"[ibkr] failed to fetch completed orders: timed out waiting for the completed orders"}));
  c.handle->disconnect();
}

}  // namespace
