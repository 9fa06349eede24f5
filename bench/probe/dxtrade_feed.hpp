// DxTradeFeed: a loopback DXtrade web server with one paper account and one position (AAPL),
// whose push channel then carries a chosen number of orders of the day (when the caller says)
// and the quotes the caller pushes. What ztx-tui connects to when its figures are measured. Safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include <memory>
#include <string>

#include "dxtrade_server/server.hpp"
#include "dxtrade_server/site.hpp"

namespace ztx::probe {

class DxTradeFeed {
 public:
  explicit DxTradeFeed(int orders_of_the_day);
  std::string base_url() const { return server_.base_url(); }
  // Lets the push channel send the orders of the day (1,000 to a frame).
  void send_orders();
  // One QUOTE frame on every open push channel.
  void push_quote(const std::string& symbol, double bid, double ask);
  // Holds each order's answer this long, as a slow broker does.
  void answer_orders_after(std::chrono::milliseconds delay) { order_delay_ms_ = delay.count(); }

 private:
  std::atomic<std::int64_t> order_delay_ms_{0};
  sim::FakeDxTradeSite site_;
  sim::DxTradeTestServer server_;
};

}  // namespace ztx::probe
