// The broker interface every connector implements: `BrokerHandle` for request/response calls,
// `BrokerStreamer` to start the push side, the `BrokerEvent`s that the push side reports, and the
// `BrokerSession` a successful connect returns. Handles are shared (std::shared_ptr) and every
// operation must be safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "channel.hpp"
#include "event.hpp"
#include "error.hpp"
#include "order_request.hpp"
#include "state.hpp"
#include "types.hpp"

namespace ztx {

class BrokerHandle {
 public:
  virtual ~BrokerHandle() = default;

  // Returns a confirmation text for the status line.
  virtual Result<std::string> place_order(const OrderRequest& order) = 0;
  virtual Result<std::string> cancel_order(const std::string& account_id,
                                           const std::string& order_id) = 0;
  virtual Result<std::string> close_position(const std::string& position_code,
                                             const std::string& symbol) = 0;
  virtual Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) = 0;
  virtual Result<Instrument> get_instrument_info(const std::string& symbol) = 0;
  virtual Result<void> switch_account(const std::string& account_id) = 0;
  virtual Result<void> subscribe_quotes(const std::vector<std::string>& /*symbols*/) { return {}; }
  virtual Result<std::vector<Position>> get_positions() { return std::vector<Position>{}; }
  virtual Result<std::vector<Order>> get_orders() { return std::vector<Order>{}; }
  virtual std::string broker_name() const = 0;
  virtual Result<void> request_order_history(std::int64_t /*from_ms*/, std::int64_t /*to_ms*/) {
    return {};
  }
  virtual void disconnect() {}

  // Whether `get_positions` / `get_orders` really fetch from the broker. A connector whose data
  // only arrives by push keeps the defaults, and a refresh must then leave the shown data alone.
  virtual bool fetches_positions() const { return false; }
  virtual bool fetches_orders() const { return false; }
};

using BrokerEvent = event::BrokerEvent;
using EventSender = Sender<BrokerEvent>;
using EventReceiver = Receiver<BrokerEvent>;

class BrokerStreamer {
 public:
  virtual ~BrokerStreamer() = default;
  // Starts the push thread(s) and returns the receiving end of the event queue. Call once. The
  // streamer owns its threads: destroying it stops them (a connector whose threads cannot be
  // interrupted lets them end at their next wake-up) and waits for those it can. Fails with
  // `Error::Kind::Io` when no thread can be started.
  virtual Result<EventReceiver> start() = 0;
};

struct BrokerSession {
  std::shared_ptr<BrokerHandle> handle;
  std::unique_ptr<BrokerStreamer> streamer;
  AppState state;
};

}  // namespace ztx
