// `tws::Client`: one TWS API session over TCP. `connect` performs the handshake (advertising
// v190..193), startApi, and waits for managedAccounts and nextValidId; a reader thread then
// routes every incoming message to the request it answers (by request id or order id), to the
// order-update stream, or to the general notices stream (id -1).
// Thread-safety: every member function may be called from any thread at once; sends are
// serialised by one mutex. Share the client with std::shared_ptr; the connection closes when
// the last reference goes (or on `disconnect`), and every open subscription then ends with
// EndReason::ConnectionLost.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "tws/error.hpp"
#include "tws/messages.hpp"
#include "tws/records.hpp"
#include "tws/socket.hpp"
#include "tws/subscription.hpp"

namespace tws {

using AccountSummaryItem = std::variant<AccountSummaryRow, ErrorNotice>;
using OpenOrdersItem = std::variant<OpenOrder, OrderStatus>;
using OrderUpdate = std::variant<OpenOrder, OrderStatus, Execution, CommissionReport, ErrorNotice>;
using PnlItem = std::variant<PnL, ErrorNotice>;
using SymbolSearchItem = std::variant<SymbolSamples, ErrorNotice>;
using ContractDetailsItem = std::variant<ContractDetails, ErrorNotice>;
using CancelItem = std::variant<OrderStatus, ErrorNotice>;
using HistoryItem = std::variant<HistoricalData, ErrorNotice>;
using MarketDataItem =
    std::variant<TickPrice, TickSize, TickString, TickReqParams, MarketDataTypeNotice, ErrorNotice>;

// "TWS error {code}: {message}" — how a server notice reads inside an error text.
std::string describe(const ErrorNotice& notice);
// TWS's refusal of a historical-data request for asking too often: error 162 saying "pacing
// violation" (162 also says other things, such as a query that returned no data).
bool is_pacing_violation(const ErrorNotice& notice);

struct ConnectOptions {
  // Bounds the TCP connect, the handshake and the wait for managedAccounts + nextValidId.
  std::chrono::milliseconds timeout{10000};
  // Bounds a wait for a busy positions / open-orders / completed-orders slot (one such request
  // at a time).
  std::chrono::milliseconds slot_timeout{30000};
  // Receives the client's diagnostic lines (skipped or malformed messages, connection end).
  // Default: standard error with the prefix "[tws] ".
  std::function<void(std::string_view)> diagnostics;
  // Ends the connect early (`Stopped`) when requested from another thread: the TCP connect, the
  // handshake and the wait for the first messages. The name look-up cannot be stopped.
  std::stop_token stop;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  static Result<std::shared_ptr<Client>> connect(const std::string& host, int port,
                                                 std::int32_t client_id,
                                                 ConnectOptions options = {});
  // "host:port"; the port is required.
  static Result<std::shared_ptr<Client>> connect(std::string_view address, std::int32_t client_id,
                                                 ConnectOptions options = {});

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  int server_version() const { return server_version_; }
  const std::string& connection_time() const { return connection_time_; }
  std::int32_t client_id() const { return client_id_; }
  bool connected() const { return alive_.load(); }
  // Why the connection ended (empty while connected).
  std::string end_text() const;
  // Closes the connection; every subscription ends with ConnectionLost. Idempotent.
  void disconnect();

  // The account list the server sent at connect (latest managedAccounts message).
  std::vector<std::string> accounts() const;
  // Sends reqManagedAccts and waits for the answer.
  Result<std::vector<std::string>> managed_accounts(std::chrono::milliseconds timeout);
  // The next order id: starts at nextValidId, +1 per call, never below a later nextValidId.
  std::int32_t next_order_id();
  // A fresh request id, kept far above the order-id range.
  std::int32_t next_request_id();

  Result<Subscription<AccountSummaryItem>> account_summary(std::string_view group,
                                                           std::string_view tags);
  // One positions subscription at a time per connection: waits (bounded) for an earlier one.
  Result<Subscription<PositionRow>> positions();
  // Snapshot of every open order; ends Complete on openOrderEnd. One at a time, like positions.
  Result<Subscription<OpenOrdersItem>> all_open_orders();
  // The session's finished orders (reqCompletedOrders); ends Complete on completedOrdersEnd.
  // `api_only` leaves out the orders entered in TWS itself. One at a time, like positions.
  Result<Subscription<CompletedOrder>> completed_orders(bool api_only);
  // Every order message the server pushes: open orders, statuses, executions, commission
  // reports, and error notices that name an order id. The first subscriber also receives what
  // arrived since connect. Ends only with the connection (or its own cancel).
  Subscription<OrderUpdate> order_updates();
  // Notices with id -1 and notices for ids nobody waits for. First subscriber gets the backlog.
  Subscription<ErrorNotice> notices();
  Result<Subscription<PnlItem>> pnl(std::string_view account, std::string_view model_code);
  // Ends Complete with the symbolSamples message, Failed after an error for its id.
  Result<Subscription<SymbolSearchItem>> matching_symbols(std::string_view pattern);
  // Ends Complete on contractDataEnd, Failed after an error for its id (200 = no match).
  Result<Subscription<ContractDetailsItem>> contract_details(const Contract& contract);

  // Streams ticks for one contract until cancelled (cancelMktData) or the connection ends.
  // Errors for its id arrive as items without ending it: some only announce delayed data.
  Result<Subscription<MarketDataItem>> market_data(const Contract& contract);
  // Which kind of data the market-data requests sent after this one deliver.
  Result<void> request_market_data_type(MarketDataType type);

  Result<void> place_order(std::int32_t order_id, const Contract& contract, const Order& order);
  // Sends cancelOrder and returns the stream of that order's statuses and error notices.
  Result<Subscription<CancelItem>> cancel_order(std::int32_t order_id,
                                                std::string_view manual_cancel_time = "");

  // One historical-data request; ends Complete with its bars, Failed after an error for its id
  // (162: pacing, or no data).
  Result<Subscription<HistoryItem>> historical_data(const Contract& contract,
                                                    const HistoryQuery& query);

  // Bounded one-shot helpers built on the subscriptions above.
  Result<std::vector<ContractDescription>> search_symbols(std::string_view pattern,
                                                          std::chrono::milliseconds timeout);
  // An empty list when the server finds no match (error 200).
  Result<std::vector<ContractDetails>> fetch_contract_details(const Contract& contract,
                                                              std::chrono::milliseconds timeout);

  // The bars, or TWS's refusal as it came (see `is_pacing_violation`); an error only when no
  // answer came within `timeout` or the connection went.
  Result<HistoryItem> fetch_historical_data(const Contract& contract, const HistoryQuery& query,
                                            std::chrono::milliseconds timeout);

  // Sends one pre-encoded message (for tests and for requests this class does not wrap).
  Result<void> send(const Fields& fields);

 private:
  template <class T>
  struct Broadcast {
    std::vector<std::weak_ptr<detail::Queue<T>>> queues;
    std::deque<T> backlog;
    bool subscribed = false;
  };

  Client(Socket socket, std::int32_t client_id, ConnectOptions options);
  Result<void> handshake();
  void start_reader();
  void reader_loop();
  void route(Message message);
  void route_error_locked(const ErrorNotice& notice);
  void end_connection(std::string why);
  void diag(std::string_view line) const;
  Result<void> acquire(bool Client::*busy, const char* what);
  void release(bool Client::*busy);
  template <class T>
  Subscription<T> subscribe(Broadcast<T>& broadcast);
  template <class T>
  void publish(Broadcast<T>& broadcast, const T& item);
  template <class T>
  using RequestMap = std::map<std::int32_t, std::shared_ptr<detail::Queue<T>>>;
  template <class T>
  Result<Subscription<T>> open_request(RequestMap<T> Client::*map, const Fields& request,
                                       std::int32_t req_id, std::optional<Fields> cancel_message);

  Socket socket_;
  const std::int32_t client_id_;
  const ConnectOptions options_;
  int server_version_ = 0;
  std::string connection_time_;
  std::thread reader_;
  std::atomic<bool> alive_{true};
  std::atomic<bool> closing_{false};  // disconnect() was called
  std::atomic<std::int32_t> next_request_id_{1'000'000'000};

  std::mutex send_mutex_;  // serialises socket writes; never held together with routes_mutex_

  // Guards everything below. Taken before any queue's own lock, never after.
  mutable std::mutex routes_mutex_;
  std::condition_variable routes_changed_;
  std::string end_text_;
  std::vector<std::string> accounts_;
  std::uint64_t accounts_generation_ = 0;
  bool have_accounts_ = false;
  bool have_next_id_ = false;
  std::int32_t next_order_id_ = 0;
  std::map<std::int32_t, std::shared_ptr<detail::Queue<AccountSummaryItem>>> summaries_;
  std::map<std::int32_t, std::shared_ptr<detail::Queue<PnlItem>>> pnls_;
  std::map<std::int32_t, std::shared_ptr<detail::Queue<SymbolSearchItem>>> searches_;
  std::map<std::int32_t, std::shared_ptr<detail::Queue<ContractDetailsItem>>> details_;
  std::map<std::int32_t, std::shared_ptr<detail::Queue<MarketDataItem>>> market_data_;
  std::map<std::int32_t, std::shared_ptr<detail::Queue<HistoryItem>>> histories_;
  std::multimap<std::int32_t, std::shared_ptr<detail::Queue<CancelItem>>> cancels_;
  bool positions_busy_ = false;
  std::shared_ptr<detail::Queue<PositionRow>> positions_;
  bool open_orders_busy_ = false;
  std::shared_ptr<detail::Queue<OpenOrdersItem>> open_orders_;
  bool completed_orders_busy_ = false;
  std::shared_ptr<detail::Queue<CompletedOrder>> completed_orders_;
  Broadcast<OrderUpdate> order_updates_;
  Broadcast<ErrorNotice> notices_;
};

}  // namespace tws
