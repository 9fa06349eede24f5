// The IBKR connector's tests against our loopback TWS stand-in share these: short timings, a
// standard-error capture, a server and a connected session, and builders of TWS records.
// Test helpers; each test uses its own objects from one thread (the capture is process-wide).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/ibkr.hpp"
#include "tws_server/tws_server.hpp"

namespace ibkrtest {

using namespace std::chrono_literals;
using namespace ztx;

// Also the connect and request timeout in fast(), so a test that waits for a request to time out
// sets a shorter one.
inline constexpr auto WAIT = 5s;  // bound for what arrives at once on loopback

inline ibkr::Timing fast() {
  ibkr::Timing t;
  t.connect_timeout = WAIT;
  t.request_timeout = WAIT;
  // Short because tests sit through it in full; its value appears in the expected text of a cancel
  // without an answer.
  t.cancel_timeout = 300ms;
  t.ack_timeout = 500ms;
  t.poll_step = 10ms;
  t.poll_steps = 3;
  t.order_idle = 5ms;
  return t;
}

// Sends this process's standard error into a temporary file while alive.
class StderrCapture {
 public:
  StderrCapture() {
    // Text still buffered belongs to the old destination and must leave before the descriptor is
    // switched.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    // A writable array, because mkstemp replaces the six X characters in place; the path is copied
    // only after that.
    char name[] = "/tmp/ibkr-stderr-XXXXXX";
    int fd = ::mkstemp(name);
    path_ = name;
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::remove(path_.c_str());
  }
  std::string text() const {
    // Opens the file anew each time and reads from the start, so the result is everything written
    // since the capture began.
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Waits (bounded) until every needle has been written.
  bool wait_for(const std::vector<std::string>& needles) const {
    auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string all = text();
      bool every = true;
      // A needle may stand anywhere in the captured text and in any order, so output from before
      // the call counts too.
      for (const auto& n : needles) every = every && all.find(n) != std::string::npos;
      if (every) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  int saved_ = -1;
  std::string path_;
};

inline std::unique_ptr<simtws::TwsServer> start_server(simtws::ServerOptions options = {}) {
  auto server = simtws::TwsServer::start(std::move(options));
  // EXPECT is used because ASSERT cannot return from a function with a result. On failure the
  // caller gets null.
  EXPECT_TRUE(server.has_value());
  return server ? std::move(*server) : nullptr;
}

inline Config config_for(const simtws::TwsServer& server,
                         std::optional<std::string> account = {}) {
  Config c;
  c.broker.broker_type = BrokerType::Ibkr;
  c.broker.gateway_address = server.address();
  // A fixed id keeps automatic numbering out of the way; tests of that numbering clear it.
  c.broker.client_id = 7;
  c.account.id = std::move(account);
  return c;
}

inline tws::PositionRow row(const std::string& account, int con_id, const std::string& symbol,
                     double qty, double cost) {
  tws::PositionRow r;
  r.account = account;
  r.contract.con_id = con_id;
  r.contract.symbol = symbol;
  r.contract.sec_type = "STK";
  r.contract.exchange = "NASDAQ";  // TWS names the listing exchange in a position row
  r.position = qty;
  r.avg_cost = cost;
  return r;
}

// What reqContractDetails answers for a US stock.
inline tws::ContractDetails stock_details(const std::string& symbol, int con_id) {
  tws::ContractDetails d;
  d.contract = tws::stock_contract(symbol);
  d.contract.con_id = con_id;
  d.contract.primary_exchange = "NASDAQ";
  d.min_tick = 0.01;
  return d;
}

inline tws::OpenOrder working(int id, const std::string& account,
                              const std::string& state = "Submitted") {
  tws::OpenOrder o;
  o.order.order_id = id;
  o.order.account = account;
  o.order.action = "BUY";
  o.order.total_quantity = 5.0;
  o.order.order_type = "LMT";
  o.order.lmt_price = 100.5;
  o.order.tif = "DAY";
  o.contract.symbol = "AAPL";
  o.state.status = state;
  return o;
}

inline tws::OrderStatus status(int id, const std::string& text, double filled = 0) {
  tws::OrderStatus s;
  s.order_id = id;
  s.status = text;
  s.filled = filled;
  // Matches the quantity of 5 in working(): 5 filled leaves 0 remaining at an average of 101,
  // while 0 filled leaves 5 and no price.
  s.remaining = 5.0 - filled;
  s.avg_fill_price = filled > 0 ? 101.0 : 0.0;
  return s;
}

// Events of other kinds are taken from the queue and dropped, so a test must ask for events in the
// order in which they arrive.
template <class T>
T next_of(EventReceiver& events) {
  auto deadline = std::chrono::steady_clock::now() + WAIT;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each wait gets just the time that is left, so a stream of other events cannot extend the
    // total beyond WAIT.
    auto e = events.recv_for(deadline - std::chrono::steady_clock::now());
    if (!e) break;
    if (std::holds_alternative<T>(*e)) return std::get<T>(*e);
  }
  ADD_FAILURE() << "no event of the expected kind";
  // The test is already marked as failed; the empty value lets it run on to its disconnect.
  return T{};
}

// Members are destroyed in reverse order, so the server outlives the session and handle that talk
// to it.
struct Connected {
  std::unique_ptr<simtws::TwsServer> server;
  BrokerSession session;
  // Shares ownership with the session's handle and is null when connect failed, which is why tests
  // assert it first.
  std::shared_ptr<BrokerHandle> handle;
};

inline Connected connected(simtws::ServerOptions options = {}, ibkr::Timing timing = fast()) {
  Connected c;
  c.server = start_server(std::move(options));
  auto session = ibkr::connect(config_for(*c.server), timing);
  EXPECT_TRUE(session) << (session ? "" : session.error().display());
  if (session) {
    c.session = std::move(*session);
    c.handle = c.session.handle;
  }
  return c;
}

}  // namespace ibkrtest
