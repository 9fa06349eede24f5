// `simtws::TwsServer`: a loopback TWS / IB Gateway stand-in for tests and the broker simulator.
// It answers the handshake at a chosen server version, answers the client's requests from
// scripted data, pushes order updates and P&L on demand, records every message clients send
// (decoded into fields), and can misbehave on command (close, reset, stay silent, drop).
// Thread-safety: every member function may be called from any thread while clients talk to it;
// each connection is served by its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tws_server/market_data.hpp"
#include "tws/error.hpp"
#include "tws/records.hpp"
#include "tws/socket.hpp"
#include "tws/wire.hpp"

namespace simtws {

// What the server does right after a client sends its opening bytes.
enum class Greeting {
  Normal,          // reply, then managedAccounts, nextValidId and the connect notices
  Close,           // close the socket without a reply
  Reset,           // reset the connection without a reply
  Silent,          // never reply
  HalfReply,       // send the first half of the reply, then never say more
  RejectClientId,  // reply, then error 326 for id -1 after startApi, then close
};

// How the server answers cancelOrder.
enum class CancelAnswer {
  Cancelled,     // orderStatus PendingCancel, orderStatus Cancelled, error 202
  ApiCancelled,  // orderStatus ApiCancelled
  NotFound,      // error 10147 only
  Silent,        // nothing at all
};

struct ServerOptions {
  int port = 0;  // 0: a free port
  int server_version = 193;
  std::string connection_time = "20250102 09:30:00 EST";
  std::vector<std::string> accounts{"DU1234567"};
  std::int32_t next_valid_id = 1001;
  Greeting greeting = Greeting::Normal;
  // Sent with id -1 after nextValidId, as TWS announces its data farms.
  std::vector<std::pair<std::int32_t, std::string>> connect_notices{
      {2104, "Market data farm connection is OK:usfarm"}};
};

struct OpenOrderScript {
  tws::OpenOrder order;
  std::optional<tws::OrderStatus> status;  // sent right after the openOrder when present
};

struct Received {
  int connection = 0;  // 1 for the first accepted connection, 2 for the next, …
  tws::Fields fields;
  int id() const;
};

// Sends one message to the connection a request came from.
using Reply = std::function<void(const tws::Fields&)>;
// Sees every request after startApi, before the scripted answer; returning true skips that
// answer. Runs on the connection's thread without the server's lock held.
using RequestHandler = std::function<bool(int connection, std::int32_t client_id,
                                          const tws::Fields& request, const Reply& reply)>;

class TwsServer {
 public:
  // Listens on 127.0.0.1 at a free port.
  static tws::Result<std::unique_ptr<TwsServer>> start(ServerOptions options = {});
  TwsServer(const TwsServer&) = delete;
  TwsServer& operator=(const TwsServer&) = delete;
  ~TwsServer();

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // ---- Scripted answers ------------------------------------------------------------------
  void set_greeting(Greeting greeting);
  void set_accounts(std::vector<std::string> accounts);
  // reqAccountSummary: these rows (their req_id is replaced) then accountSummaryEnd.
  void set_account_summary(std::vector<tws::AccountSummaryRow> rows);
  // reqPositions: these rows then positionEnd.
  void set_positions(std::vector<tws::PositionRow> rows);
  // reqAllOpenOrders: each openOrder (+ its status) then openOrderEnd.
  void set_open_orders(std::vector<OpenOrderScript> orders);
  // reqCompletedOrders: each completedOrder then completedOrdersEnd (whatever its apiOnly flag).
  void set_completed_orders(std::vector<tws::CompletedOrder> orders);
  // reqContractDetails by symbol; an unknown symbol gets error 200 and no contractDataEnd.
  void set_contract_details(std::string symbol, std::vector<tws::ContractDetails> details);
  // reqMatchingSymbols by pattern; an unknown pattern gets an empty symbolSamples.
  void set_symbol_samples(std::string pattern, std::vector<tws::ContractDescription> found);
  void set_cancel_answer(CancelAnswer answer);
  // reqHistoricalData by symbol: these bars (their req_id filled in); a symbol without any gets
  // error 162 "HMDS query returned no data".
  void set_history(const std::string& symbol, tws::HistoricalData bars);
  // While on, every reqHistoricalData is refused with error 162 "… pacing violation".
  void refuse_history_pacing(bool refuse);
  // reqPnL: answer at once with these values (none by default: only on push_pnl).
  void set_pnl_on_request(std::optional<tws::PnL> values);
  // reqMktData by symbol: the quote's ticks at once, and again to every open request whenever
  // the quote is set anew. A symbol without a quote gets error 200.
  void set_quote(const std::string& symbol, const QuoteScript& quote);
  // Real-time data for this symbol is refused with `code` (354, 10089, 10168); after
  // reqMarketDataType 3 the request gets delayed ticks (66–68) instead, unless the code is 10168.
  void refuse_live_data(std::string symbol, std::int32_t code = 354);
  // At most `lines` market-data requests open per connection, as TWS's market-data lines allow;
  // one more is answered with error 101 ("Max number of tickers has been reached").
  void set_market_data_lines(std::optional<std::size_t> lines);
  // Requests with this message id are recorded but never answered.
  void hold(int message_id);
  // A request with this message id closes its connection instead of being answered.
  void drop_on(int message_id);

  // Lets a program answer requests itself (the broker simulator does).
  void set_request_handler(RequestHandler handler);
  // The order id that nextValidId announces from now on (greeting and reqIds).
  void set_next_valid_id(std::int32_t order_id);

  // ---- Pushes to every connected client -------------------------------------------------
  void push(const tws::Fields& fields);
  // To one connection (by its number); false once that connection has ended.
  bool send_to_connection(int connection, const tws::Fields& fields);
  void push_raw(const std::string& bytes);
  void push_open_order(const tws::OpenOrder& order);
  void push_order_status(const tws::OrderStatus& status);
  void push_execution(const tws::Execution& execution);
  void push_commission(const tws::CommissionReport& report);
  void push_error(std::int32_t id, std::int32_t code, const std::string& text);
  // One pnl message for every open reqPnL (its request id filled in).
  void push_pnl(const tws::PnL& values);
  // Closes every client connection (the server keeps listening).
  void drop_connections();
  // While on, every new connection is closed as soon as it is accepted, as by a TWS that is
  // restarting.
  void refuse_connections(bool refuse) { refusing_ = refuse; }

  // ---- What clients sent (each message recorded once the server has answered it) --------
  std::vector<Received> received() const;
  std::vector<Received> received(int message_id) const;
  // Waits until `count` messages with this id have arrived; false on time-out.
  bool wait_for(int message_id, std::size_t count, std::chrono::milliseconds timeout) const;
  // The version text of the latest opening bytes (e.g. "v190..193").
  std::string handshake_text() const;
  std::size_t connections() const;
  std::size_t open_pnl_requests() const;
  // Market-data requests still open (not cancelled, connection alive), in opening order.
  std::vector<MarketDataRequest> open_market_data() const;

 private:
  struct Connection;
  std::atomic<bool> refusing_{false};
  explicit TwsServer(ServerOptions options);
  void accept_loop();
  void serve(std::shared_ptr<Connection> connection);
  bool greet(Connection& connection);
  void answer(Connection& connection, const tws::Fields& fields);
  void send_to(Connection& connection, const tws::Fields& fields);
  void send_out(const Outgoing& messages);
  static void shut(Connection& connection);
  void record(int connection, tws::Fields fields);

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable received_changed_;
  bool stopping_ = false;
  ServerOptions options_;
  std::vector<tws::AccountSummaryRow> summary_;
  std::vector<tws::PositionRow> positions_;
  std::vector<OpenOrderScript> open_orders_;
  std::vector<tws::CompletedOrder> completed_orders_;
  std::map<std::string, std::vector<tws::ContractDetails>> details_;
  std::map<std::string, std::vector<tws::ContractDescription>> samples_;
  CancelAnswer cancel_answer_ = CancelAnswer::Cancelled;
  std::map<std::string, tws::HistoricalData> histories_;
  bool refuse_history_pacing_ = false;
  std::optional<tws::PnL> pnl_on_request_;
  MarketDataBook market_data_;
  RequestHandler handler_;
  std::set<int> held_;
  std::set<int> drop_on_;
  std::vector<Received> received_;
  std::string handshake_text_;
  int connection_count_ = 0;
  std::vector<std::shared_ptr<Connection>> connections_;  // greeted and being served
  std::vector<std::weak_ptr<Connection>> accepted_;       // every accepted one, for shutdown
  std::vector<std::thread> workers_;
};

}  // namespace simtws
