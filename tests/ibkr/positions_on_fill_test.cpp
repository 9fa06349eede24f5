// The IBKR positions follow a fill of the account within a second, whether TWS tells of it by an
// execution or only by a status with more filled, while the ten-second poll goes on; a status
// that fills nothing asks for nothing.
#include <chrono>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/ibkr.hpp"
#include "loopback.hpp"
#include "support/time_scale.hpp"
#include "tws_server/tws_server.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ztx;
using namespace ibkrtest;
using Clock = std::chrono::steady_clock;

// The program's own poll cadence (ten steps of a second), the rest short.
ibkr::Timing polled_every_ten_seconds() {
  ibkr::Timing timing = fast();
  timing.poll_step = 1000ms;
  timing.poll_steps = 10;
  return timing;
}

// Whether a Positions event holding `symbol` arrives within `bound`.
bool positions_with(EventReceiver& events, const std::string& symbol, Clock::duration bound) {
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    auto e = events.recv_for(deadline - Clock::now());
    if (!e) return false;
    const auto* positions = std::get_if<event::Positions>(&*e);
    if (!positions) continue;
    for (const Position& p : positions->positions) {
      if (p.symbol == symbol) return true;
    }
  }
  return false;
}

tws::Execution execution_of(int order_id, const std::string& account) {
  tws::Execution e;
  e.req_id = -1;
  e.order_id = order_id;
  e.contract.symbol = "AAPL";
  e.contract.sec_type = "STK";
  e.exec_id = "0001.01";
  e.account = account;
  e.side = "BOT";
  e.shares = 5;
  e.price = 101;
  return e;
}

TEST(IbkrPositions, FollowAFillWithinASecond) {
  struct Case {
    const char* what;
    std::function<void(simtws::TwsServer&)> fill;
    bool polled;
  };
  const std::vector<Case> cases = {
      {"an execution of the account",
       [](simtws::TwsServer& s) { s.push_execution(execution_of(11, "DU1")); }, true},
      {"a status with more filled",
       [](simtws::TwsServer& s) {
         s.push_order_status(status(11, "Submitted", 0));
         s.push_order_status(status(11, "Filled", 5));
       },
       true},
      {"an execution of another account",
       [](simtws::TwsServer& s) { s.push_execution(execution_of(11, "DU2")); }, false},
      {"a status that fills nothing",
       [](simtws::TwsServer& s) { s.push_order_status(status(11, "Submitted", 0)); }, false},
  };
  for (const Case& c : cases) {
    auto desk = connected({.accounts = {"DU1", "DU2"}}, polled_every_ten_seconds());
    ASSERT_TRUE(desk.handle) << c.what;
    auto events = desk.session.streamer->start();
    ASSERT_TRUE(events) << c.what;
    desk.server->set_positions({row("DU1", 1, "AAPL", 5, 101)});
    c.fill(*desk.server);
    if (c.polled) {
      EXPECT_TRUE(positions_with(*events, "AAPL", 1s * ztx::test::kTimeScale)) << c.what;
    } else {
      // Not scaled: what must not come would come from the poll, ten seconds away.
      EXPECT_FALSE(positions_with(*events, "AAPL", 1s)) << c.what;
    }
    desk.handle->disconnect();
  }
}

}  // namespace
