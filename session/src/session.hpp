// `Session`: one broker session as the screen sees it. Owns the connection attempt, the broker
// handle and its event stream, the command worker that makes every broker call, the trading state,
// the session's orders, the active symbol's quote subscription and the journal feed.
//
// The screen asks plain questions (`state`, `orders`, `pending`) and gives commands (`send`,
// `watch`); `intake`, called once per loop turn, applies what arrived since — pushed events and
// the results of finished commands — and says what finished. Nothing here waits for the network.
//
// Owned and used by the event loop's thread only. The worker and the broker threads reach it
// through its queues; `wake` is called from them after each result or event.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "broker.hpp"
#include "channel.hpp"
#include "command.hpp"
#include "command_worker.hpp"
#include "config.hpp"
#include "link_health.hpp"
#include "order_logger.hpp"
#include "session_orders.hpp"
#include "state.hpp"

namespace ztx {

// What a connection thread hands back: a session to take over, or why there is none.
using ConnectResult = Result<BrokerSession>;

// Logs in with the configured broker's connector and returns its session. Runs on the
// connection thread with its own copy of the configuration; a stop requested from another thread
// ends it early.
ConnectResult connect_broker(const Config& config, std::stop_token stop = {});

// Whether ending a session waits for the order journal to write what it was given.
enum class JournalStop : std::uint8_t { DontWait, WaitForWrites };

// How long ending a session waits for the journal at most.
inline constexpr std::chrono::milliseconds kJournalQuitWait{3000};

struct SessionOptions {
  // Where the order journal of a connected session is written.
  std::filesystem::path journal_path;
  // Called from any thread after an event or a command result was queued; may be empty.
  std::function<void()> wake;
  // Takes lines worth keeping that have no place on screen (journal failures, ignored errors);
  // called from any thread; may be empty.
  std::function<void(std::string)> log;
  // How long without data before the connection counts as stale; zero: the broker's own bound
  // (twice its heartbeat or poll interval).
  std::chrono::milliseconds stale_after{0};
  // The reconnect pauses are 1, 2, 4, 8, 16, 30… of these.
  std::chrono::milliseconds reconnect_unit{1000};
  // Longest time from giving an order or close to its request leaving; past it nothing is sent.
  // Zero: no limit.
  std::chrono::milliseconds max_send_delay{0};
  // Makes one connection attempt on the connection thread, ending early when its stop is
  // requested; empty: `connect_broker`.
  std::function<ConnectResult(const Config&, std::stop_token)> connector;
};

// From this age on the active symbol's quote is shown with its age.
inline constexpr std::chrono::seconds kQuoteAgeShown{5};

// Why a connection was lost, as the trader reads it: a transport's "End of file" or "failed to
// fill whole buffer" is "the broker closed the connection"; other reasons as they are.
std::string loss_in_words(std::string_view reason);

// What one `intake` brought.
struct SessionNews {
  // Anything arrived that may change the screen.
  bool changed = false;
  // Status lines of the session itself ("Connected to dxTrade", "Connection failed: …").
  std::optional<std::string> status;
  // The commands that finished, in the order they were sent.
  std::vector<CommandDone> finished;
  // Fills and rejections of the session's orders ("Filled BUY AAPL ×1 @ 187.45"), oldest first.
  std::vector<std::string> fills;
};

class Session {
 public:
  explicit Session(SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // ---- connection ----
  // Starts a connection attempt on its own thread with a copy of `config`. A session connected
  // this way reconnects by itself after a loss when `broker.auto_reconnect` says so.
  void connect(const Config& config);
  // Waits (in `intake`) for the attempt whose result arrives on `attempt`.
  void await_connection(Receiver<ConnectResult> attempt);
  // Takes over a connected broker: its handle, its stream (when it has one), its state; starts
  // the worker and the journal. Used by `intake` for a finished connection attempt, and directly
  // by tests with a handle of their own. The status line for the trader.
  std::string take_over(std::shared_ptr<BrokerHandle> handle, std::optional<EventReceiver> stream,
                        AppState state, std::string label);
  // Lets go of the broker: in-flight commands are given at most `command_wait` to finish, the
  // broker is told, the worker joined, the journal stopped (and waited for when asked). Stops
  // reconnecting.
  void end(JournalStop journal = JournalStop::DontWait,
           std::chrono::milliseconds command_wait = std::chrono::milliseconds(0));
  bool connected() const { return handle_ != nullptr; }
  bool connecting() const { return connect_rx_.has_value(); }
  // The connection's health; `last_data` is when the broker last showed it works.
  const LinkHealth& health() const { return health_; }
  bool reconnecting() const { return health_.state == LinkState::Reconnecting; }
  // While reconnecting, starts the next attempt now rather than after its pause.
  void reconnect_now();
  // A connection that is stale or being re-made: the data on screen may be old, and no order,
  // cancel or close is sent.
  bool orders_off() const {
    return health_.state == LinkState::Stale || health_.state == LinkState::Reconnecting;
  }
  const std::string& broker_label() const { return label_; }
  // The header's journal mark ("JOURNAL OFF", "JOURNAL: 12 rows waiting") while the connected
  // session's journal is not writing every row; nothing otherwise.
  std::optional<std::string> journal_mark() const;

  // ---- the loop's turn ----
  SessionNews intake();

  // ---- what the screen reads ----
  // The trading state; its order list is let go once `intake` has folded it into `orders`.
  AppState& state() { return state_; }
  const AppState& state() const { return state_; }
  // The session's orders of the current account, latest version of each.
  const SessionOrders& orders() const { return orders_; }
  // Bumped whenever `orders` changes.
  std::uint64_t orders_generation() const { return orders_generation_; }
  const std::optional<std::string>& active_symbol() const { return active_symbol_; }
  // How long ago the active symbol's quote last changed, once that is `kQuoteAgeShown` or more
  // while the connection counts as live: a silent feed shows before the stale bound.
  std::optional<std::chrono::seconds> quiet_quote_age() const;
  // What the oldest command not yet finished is doing ("Sending buy AAPL ×1…").
  std::optional<std::string> pending() const;
  // An order, cancel or close is in flight.
  bool order_in_flight() const;
  // Any command in flight.
  bool busy() const { return !in_flight_.empty(); }

  // ---- commands ----
  // Queues `command` for the worker. Refused (with the status text) when not connected, or when
  // it places orders and another such command is still in flight.
  std::expected<CommandId, std::string> send(Command command);
  // Makes `symbol` the active symbol and subscribes its quotes; a subscription overtaken by a
  // newer one before the worker reached it is skipped.
  void watch(std::string symbol);
  // Subscribes the quotes of `symbol` without making it active (the order form's symbol).
  void subscribe(std::string symbol);
  // Waits at most `bound` until no command is in flight or queued; for tests and quitting.
  bool wait_idle(std::chrono::milliseconds bound) const;

  // ---- scenes built by hand (tests, benchmarks) ----
  // The orders, to edit in place.
  SessionOrders& orders_for_scene() {
    ++orders_generation_;
    return orders_;
  }
  // The active symbol, without subscribing anything.
  void set_active_symbol_for_scene(std::optional<std::string> symbol) {
    active_symbol_ = std::move(symbol);
  }

 private:
  using Result_ = std::variant<BrokerEvent, CommandDone>;
  struct InFlight {
    CommandId id;
    std::string pending;
    bool places_orders;
    bool switches_account;
  };

  bool take_connection_result(SessionNews& news);
  void start_attempt();
  // Stops the connection attempt in progress, if any, and waits for its thread; its result is
  // dropped.
  void stop_attempt();
  // Lets go of the broker's handle, stream and worker but keeps what the screen shows (state,
  // orders, active symbol) and the journal; commands cut short report their end.
  void drop_broker(SessionNews& news);
  // Disconnects the handle and stops the worker and the push side (joining their threads).
  void stop_broker();
  // Data arrived: the connection is fresh again.
  void note_data(SessionNews& news);
  void release(JournalStop journal = JournalStop::DontWait,
               std::chrono::milliseconds command_wait = std::chrono::milliseconds(0));
  void lose(const std::string& reason, SessionNews& news);
  void attempt_failed(const Error& error, SessionNews& news);
  void resume(BrokerSession session, SessionNews& news);
  bool check_health(SessionNews& news);
  void note_link(const event::Link& link, SessionNews& news);
  std::chrono::milliseconds stale_bound() const;
  bool is_ibkr() const;
  std::string broker_word() const;
  bool apply_stream_events(SessionNews& news);
  bool apply_results(SessionNews& news);
  void apply_event(BrokerEvent event);
  void fold_orders();
  void clear_orders();
  void forget_orders_of_other_account();
  void log(std::string line) const;
  void post_subscription(std::string symbol, std::uint64_t generation);
  // The journal's health changed since the last look.
  bool journal_changed();

  SessionOptions options_;
  // The configuration of the last `connect`, for reconnecting; empty for a session taken over
  // directly and after `end`.
  std::optional<Config> config_;
  LinkHealth health_;
  // The data age last drawn, so the screen is redrawn once a second while it grows.
  long long shown_second_ = -1;
  // When each symbol's quote last arrived, and the quote age last drawn.
  std::unordered_map<std::string, LinkHealth::Clock::time_point> quote_seen_;
  long long shown_quote_second_ = -1;
  std::shared_ptr<BrokerHandle> handle_;
  std::string label_;
  // The push side of the broker; destroying it stops and joins its threads.
  std::unique_ptr<BrokerStreamer> streamer_;
  std::optional<EventReceiver> stream_;
  bool stream_closed_reported_ = false;
  std::optional<Receiver<ConnectResult>> connect_rx_;
  // The connection attempt's thread; stopped and joined when the session lets go of the broker.
  std::jthread attempt_;
  std::unique_ptr<CommandWorker> worker_;
  std::optional<Sender<Result_>> results_tx_;
  std::optional<Receiver<Result_>> results_rx_;
  std::deque<InFlight> in_flight_;
  CommandId next_id_ = 1;
  std::optional<OrderLogger> journal_;
  std::uint64_t journal_changes_seen_ = 0;

  AppState state_;
  SessionOrders orders_;
  // Fill notices found since the last intake; orders first seen with an older change than
  // `fills_since_ms_` (the take-over) are earlier news and give none.
  std::vector<std::string> fills_;
  std::int64_t fills_since_ms_ = 0;
  std::uint64_t orders_generation_ = 0;
  std::optional<std::uint64_t> folded_state_generation_;
  std::optional<std::string> orders_account_;
  std::optional<std::string> active_symbol_;
  // The newest subscription asked for; older ones still queued are skipped.
  std::shared_ptr<std::atomic<std::uint64_t>> subscription_generation_;
};

}  // namespace ztx
