// TwsDoor: the broker seen through a TWS / IB Gateway API port. It answers the handshake (via the
// loopback TWS server), managed accounts, order ids, account summaries, positions, open orders,
// P&L subscriptions, symbol search and contract details from the Broker; places and cancels
// orders in it; pushes every order change and execution to all connected clients; and streams
// the market's quotes as ticks to market-data subscribers (the server's market-data book).
// Safe from any thread: the server's connection threads call in, the Broker's listener and the
// door's P&L thread push out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simulator/broker.hpp"
#include "simulator/door_support.hpp"
#include "tws_server/tws_server.hpp"

namespace ztx::sim {

class TwsDoor {
 public:
  // Listens on 127.0.0.1 at `port` (0: a free one); the error text when it cannot.
  static std::expected<std::unique_ptr<TwsDoor>, std::string> start(
      Broker& broker, LogLine log, int port = 0,
      std::chrono::milliseconds pnl_interval = std::chrono::seconds(1));
  ~TwsDoor();
  TwsDoor(const TwsDoor&) = delete;
  TwsDoor& operator=(const TwsDoor&) = delete;

  // Live quotes of this symbol are refused (error 354) until the client asks for delayed data.
  void refuse_live_data(const std::string& symbol) { server_->refuse_live_data(symbol, 354); }

  // While on, every historical-data request is refused with error 162 "pacing violation", as
  // TWS does to a client that asks too often.
  void refuse_history_pacing(bool on) { refuse_history_pacing_ = on; }

  // An outage: on, every client connection is dropped and new ones are closed at once; off, the
  // door serves again.
  void outage(bool on) {
    server_->refuse_connections(on);
    if (on) server_->drop_connections();
  }

  // TWS's limit on market-data lines: past `lines` open requests a connection gets error 101.
  void set_market_data_lines(std::optional<std::size_t> lines) {
    server_->set_market_data_lines(lines);
  }
  // The market-data requests open now, for tests.
  std::vector<simtws::MarketDataRequest> open_market_data() const {
    return server_->open_market_data();
  }

  int port() const { return server_->port(); }
  std::string address() const { return server_->address(); }

 private:
  class Pusher;
  struct PnlSubscription {
    int connection = 0;
    std::int32_t req_id = 0;
    std::string account;
  };

  TwsDoor(Broker& broker, LogLine log, std::chrono::milliseconds pnl_interval);
  bool handle(int connection, std::int32_t client_id, const tws::Fields& request,
              const simtws::Reply& reply);
  void place_order(std::int32_t client_id, const tws::Fields& f, const simtws::Reply& reply);
  void cancel_order(const tws::Fields& f, const simtws::Reply& reply);
  void account_summary(const tws::Fields& f, const simtws::Reply& reply);
  void positions(int connection, const simtws::Reply& reply);
  void open_orders(const simtws::Reply& reply);
  void contract_details(const tws::Fields& f, const simtws::Reply& reply);
  void historical_data(const tws::Fields& f, const simtws::Reply& reply);
  void pnl_loop();
  std::int32_t client_of(std::int64_t order_id) const;

  Broker& broker_;
  LogLine log_;
  const std::chrono::milliseconds pnl_interval_;
  int server_version_ = 193;
  // Each symbol's price increment, read once at start: the quote listener runs under the
  // Broker's lock and must not call it.
  std::map<std::string, double> min_ticks_;
  std::atomic<bool> refuse_history_pacing_{false};

  // Guards the maps and lists below and `stopping_`. The Broker's listener takes it under the
  // Broker's lock, so it is never held while calling the Broker.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::int64_t, std::int32_t> order_clients_;  // order id → client id that placed it
  std::set<int> position_watchers_;                      // connections with reqPositions open
  std::vector<PnlSubscription> pnl_subscriptions_;

  std::shared_ptr<Pusher> pusher_;
  Broker::ListenerId listener_id_ = 0;
  std::thread pnl_thread_;
  // Declared last so that it stops, and no handler runs any more, before the rest goes.
  std::unique_ptr<simtws::TwsServer> server_;
};

}  // namespace ztx::sim
