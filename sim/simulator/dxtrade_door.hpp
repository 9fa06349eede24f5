// DxTradeDoor: the broker seen through a DXtrade web server. It serves the login page with its
// CSRF token, the JSON login against the simulator's login, session cookies, the trading API the
// DXtrade connector calls, and the Atmosphere push channel, on which it pushes every change of
// accounts, metrics, positions, orders, instruments and subscribed quotes.
// The login has one current account shared by all its sessions. Safe from any thread; the
// server's connection threads call in, the Broker's listener pushes out.
#pragma once

#include <chrono>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "dxtrade_server/server.hpp"
#include "simulator/broker.hpp"
#include "simulator/door_support.hpp"

namespace ztx::sim {

class DxTradeDoor {
 public:
  static constexpr const char* SESSION_COOKIE = "DXTFID";
  static constexpr const char* PAGE_COOKIE = "JSESSIONID";

  // Listens on 127.0.0.1 at `port` (0: a free one), over TLS when `tls` is given. Throws the
  // server's system error when the port cannot be taken.
  DxTradeDoor(Broker& broker, LogLine log, std::optional<TlsFiles> tls = std::nullopt,
              std::uint16_t port = 0);
  ~DxTradeDoor();
  DxTradeDoor(const DxTradeDoor&) = delete;
  DxTradeDoor& operator=(const DxTradeDoor&) = delete;

  std::string base_url() const { return server_->base_url(); }
  std::uint16_t port() const { return server_->port(); }
  std::string current_account() const;
  // The symbols whose quotes are pushed now, for tests.
  std::set<std::string> quote_symbols() const;

  // Misbehaves on purpose, for tests of a client facing an order whose answer is lost: the next
  // `count` order requests are carried out as usual, then the connection is dropped instead of
  // the answer.
  void drop_order_answers(int count);
  // Holds every order's answer this long after placing it, as a slow broker does.
  void answer_orders_after(std::chrono::milliseconds delay);
  // An outage: on, every open connection is dropped and new ones are closed at once; off, the
  // door serves again. Logins made before it stay valid, as on a server that kept its sessions.
  void outage(bool on) {
    server_->refuse_connections(on);
    if (on) server_->drop_connections();
  }

 private:
  class Pusher;

  HttpReply handle(const RecordedRequest& request);
  HttpReply route(const RecordedRequest& request);
  HttpReply login_page();
  HttpReply login(const RecordedRequest& request);
  HttpReply open_channel();
  HttpReply switch_account(const RecordedRequest& request);
  HttpReply pre_check(const RecordedRequest& request);
  HttpReply place_order(const RecordedRequest& request);
  HttpReply cancel_order(const RecordedRequest& request);
  HttpReply close_position(const RecordedRequest& request);
  HttpReply suggest(const RecordedRequest& request);
  HttpReply instrument_info(const RecordedRequest& request);
  HttpReply subscribe_instruments(const RecordedRequest& request);
  HttpReply market_data(const RecordedRequest& request);
  HttpReply order_history(const RecordedRequest& request);

  // Which request may pass: 0 when it may, else the HTTP status that refuses it.
  int refusal(const RecordedRequest& request, bool needs_csrf) const;
  void push(std::string_view type, const nlohmann::json& account_id, const nlohmann::json& body);
  // The Atmosphere heartbeat frame on every open push channel.
  void heartbeat();
  void push_account_view(const std::string& account_id);
  // Whether this order's answer is one of those to drop; counts it down.
  bool take_order_answer_to_drop();

  Broker& broker_;
  LogLine log_;

  // Guards the maps, the current account, the quote subscriptions and the answers to drop. The
  // Broker's listener takes it under the Broker's lock, so it is never held while calling the
  // Broker.
  mutable std::mutex mutex_;
  std::map<std::string, std::string> page_sessions_;   // page cookie → CSRF token
  std::map<std::string, std::string> login_sessions_;  // session cookie → CSRF token
  std::string current_account_;
  std::set<std::string> quote_symbols_;
  int order_answers_to_drop_ = 0;
  std::chrono::milliseconds order_answer_delay_{0};
  // When the push channel last carried something; a quiet channel gets a heartbeat, as the
  // greeting's interval promises.
  std::chrono::steady_clock::time_point last_push_ = std::chrono::steady_clock::now();

  std::shared_ptr<Pusher> pusher_;
  Broker::ListenerId listener_id_ = 0;
  // Declared last so that it stops, and no handler runs any more, before the rest goes.
  std::unique_ptr<DxTradeTestServer> server_;
};

}  // namespace ztx::sim
