// The IBKR connector: `connect` opens a TWS API session and builds the initial state,
// `IbkrHandle` serves the request/response operations, `IbkrStreamer` runs the four push
// threads (position polling, order stream, P&L stream, quote feed). Called by the application's
// connection thread (connect), its UI thread (handle operations) and the push threads.
// Thread-safety: the handle's operations are safe from any thread at once (client behind a
// mutex, account behind a reader-writer lock, `shutdown` atomic, contract book and quote feed
// locked inside); the streamer is started once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "broker.hpp"
#include "config.hpp"
#include "ibkr/contracts.hpp"
#include "ibkr/poll_trigger.hpp"
#include "ibkr/quote_feed.hpp"
#include "tws/client.hpp"

namespace ztx::ibkr {

inline constexpr const char* DEFAULT_GATEWAY_ADDRESS = "127.0.0.1:4002";

// Added to the configured client id; every connection attempt takes the next value, so an id
// TWS still holds from a previous attempt is never reused within one run.
extern std::atomic<std::int32_t> CLIENT_ID_OFFSET;

// Bounded waits and push cadence. The defaults are the program's; tests pass shorter ones.
struct Timing {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds request_timeout{20000};  // one fetch or search, start to end
  std::chrono::milliseconds cancel_timeout{5000};    // waiting for a cancel's confirmation
  // Waiting for TWS's first word on a placed order (its open order or status); without it the
  // order's fate is unknown and the caller must look again.
  std::chrono::milliseconds ack_timeout{3000};
  // Waiting for TWS's answer to a historical-data request, once its contract is known.
  std::chrono::milliseconds history_timeout{10000};
  std::chrono::milliseconds poll_step{1000};         // the position poll sleeps in these steps…
  int poll_steps = 10;                                // …this many times between polls
  std::chrono::milliseconds order_idle{100};         // order stream sleep when nothing is queued
};

using ClientRef = std::shared_ptr<tws::Client>;
using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

class IbkrHandle final : public BrokerHandle {
 public:
  IbkrHandle(ShutdownFlag shutdown, ClientRef client, std::string account,
             std::vector<std::string> managed_accounts, Timing timing,
             std::shared_ptr<ContractBook> contracts, std::shared_ptr<QuoteFeed> quotes);

  // A new reference to the client, or Config "IBKR client disconnected".
  Result<ClientRef> client() const;
  std::string account() const;
  bool shutting_down() const { return shutdown_->load(); }
  const Timing& timing() const { return timing_; }
  ContractBook& contracts() const { return *contracts_; }
  const std::shared_ptr<QuoteFeed>& quotes() const { return quotes_; }
  // Where `switch_account` reports the switch (the streamer's event channel).
  void attach_events(EventSender sender);

  Result<std::string> place_order(const OrderRequest& order) override;
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_id) override;
  // An opposite-side limit order for the whole position at the quote: the bid to sell a long,
  // the ask to buy back a short (the last price when that side is empty); "No quote for X"
  // without one.
  Result<std::string> close_position(const std::string& position_code,
                                     const std::string& symbol) override;
  // Quotes follow the first symbol; the feed thread does the network work.
  Result<std::vector<std::string>> subscribe_quotes(const std::vector<std::string>& symbols) override;
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override;
  Result<Instrument> get_instrument_info(const std::string& symbol) override;
  Result<void> switch_account(const std::string& account_id) override;
  // The contract look-up, then one request for the day's one-minute bars: trades for a stock,
  // midpoints at all hours for a currency pair; a 162 "pacing violation" is `RefusedPacing`.
  Result<event::PriceHistory> price_history(const std::string& symbol) override;
  Result<std::vector<Position>> get_positions() override;
  Result<std::vector<Order>> get_orders() override;
  std::string broker_name() const override { return "ibkr"; }
  std::string_view link_word() const override { return "TWS"; }
  // The position poll comes every 10 s: twice that, with room for a slow answer.
  std::chrono::milliseconds stale_after() const override { return std::chrono::seconds(25); }
  void disconnect() override;
  bool fetches_positions() const override { return true; }
  bool fetches_orders() const override { return true; }

 private:
  // Places `order` and waits (bounded by `ack_timeout`) for TWS's first word on it. Nothing is
  // sent once `send_by` has passed.
  Result<std::string> submit(const tws::Contract& contract, tws::Order order,
                             const std::optional<SendDeadline>& send_by = std::nullopt);

  ShutdownFlag shutdown_;
  mutable std::mutex client_mutex_;  // guards client_; held only while the reference is copied
  ClientRef client_;                 // empty once disconnected
  mutable std::shared_mutex account_mutex_;  // guards account_
  std::string account_;
  const std::vector<std::string> managed_accounts_;
  std::mutex events_mutex_;  // guards events_; never held with the other two
  std::optional<EventSender> events_;
  const Timing timing_;
  const std::shared_ptr<ContractBook> contracts_;
  const std::shared_ptr<QuoteFeed> quotes_;
};

class IbkrStreamer final : public BrokerStreamer {
 public:
  IbkrStreamer(tws::Subscription<tws::OrderUpdate> orders, tws::Subscription<tws::PnlItem> pnl,
               std::shared_ptr<IbkrHandle> handle, ShutdownFlag shutdown);
  // Raises the shutdown flag and joins the threads.
  ~IbkrStreamer() override;
  IbkrStreamer(const IbkrStreamer&) = delete;
  IbkrStreamer& operator=(const IbkrStreamer&) = delete;
  Result<EventReceiver> start() override;

 private:
  std::vector<std::thread> threads_;
  tws::Subscription<tws::OrderUpdate> orders_;
  tws::Subscription<tws::PnlItem> pnl_;
  std::string pnl_account_;  // the account `pnl_` was opened for, read at construction
  std::shared_ptr<IbkrHandle> handle_;
  ShutdownFlag shutdown_;
};

// A stop requested from another thread ends the attempt within moments (a name look-up aside)
// with "Connection attempt stopped".
Result<BrokerSession> connect(const Config& config, const Timing& timing = {},
                              std::stop_token stop = {});

// ---- Account data ------------------------------------------------------------------------
// Each reads until its End message. A read the connection cut short, a refused request or a
// time-out is an error, never an empty list: an empty account and a failed read differ.

// Numeric summary rows of this account; absent on any failure or when no row is usable.
// `base_currency`, when given, receives the currency of the account's NetLiquidation row.
std::optional<AccountMetrics> fetch_account_summary(tws::Client& client, const std::string& account,
                                                    std::chrono::milliseconds timeout,
                                                    std::string* base_currency = nullptr);
// Non-zero positions of this account, in arrival order. Writes
// "[ibkr] failed to fetch positions: {}" on failure. `contracts`, when given, learns the
// contract of every row. `rows`, when given, receives the rows behind the positions.
Result<std::vector<Position>> fetch_positions(tws::Client& client, const std::string& account,
                                              std::chrono::milliseconds timeout,
                                              ContractBook* contracts = nullptr,
                                              std::vector<tws::PositionRow>* rows = nullptr);
// Every open order TWS reports, each under its own account. Writes
// "[ibkr] failed to fetch open orders: {}" on failure. `contracts` as above. `perm_ids`, when
// given, receives the permId of every order read.
Result<std::vector<Order>> fetch_open_orders(tws::Client& client,
                                             std::chrono::milliseconds timeout,
                                             ContractBook* contracts = nullptr,
                                             std::vector<std::int64_t>* perm_ids = nullptr);
// The session's finished orders (filled, cancelled, rejected) TWS reports, placed through the
// API or in TWS, each under its own account. Their id is the permId (the message carries no
// order id); their time is the completion time when TWS gives it in UTC. Writes
// "[ibkr] failed to fetch completed orders: {}" on failure. `contracts` as above.
Result<std::vector<Order>> fetch_completed_orders(tws::Client& client,
                                                  std::chrono::milliseconds timeout,
                                                  ContractBook* contracts = nullptr);
// Open orders followed by the completed ones not among them (same permId). Fails only when the
// open orders cannot be read; a failed completed-orders read leaves them out (its failure line
// is written).
Result<std::vector<Order>> fetch_orders(tws::Client& client, std::chrono::milliseconds timeout,
                                        ContractBook* contracts = nullptr);

// Set by the first push thread that reports the connection lost, so the loss is said once.
using LossReport = std::shared_ptr<std::atomic<bool>>;

// The order stream thread's body: one `Orders` event per open-order message (with the latest
// status of the order) and per status of an order whose open-order message is known. Each fill
// of the account (an execution, or a status with more filled) pulls `fills`, when given, so the
// positions are polled at once. When the connection ends it reports the loss (once, with `loss`)
// and returns.
void stream_order_updates(tws::Subscription<tws::OrderUpdate> updates, EventSender events,
                          std::shared_ptr<IbkrHandle> handle, ShutdownFlag shutdown,
                          LossReport loss = std::make_shared<std::atomic<bool>>(false),
                          std::shared_ptr<PollTrigger> fills = nullptr);

}  // namespace ztx::ibkr
