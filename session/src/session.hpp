// `Session`: one broker session as the screen sees it, joined from three parts with one job each —
// the link (connection attempt, reconnect, health: `Link`), the commands (worker, gate, in-flight
// list, results: `Commands`) and the ledger (state, session orders, fills, journal: `Ledger`) —
// and the broker it holds between them: the handle, its push side and event stream, taken up in
// one way (`attach`) whether first connected, reconnected or handed over by a test.
//
// The screen asks plain questions (`state`, `orders`, `pending`) and gives commands (`send`,
// `watch`); `intake`, called once per loop turn, applies what arrived since — pushed events and
// the results of finished commands — and says what finished. Nothing here waits for the network.
//
// Owned and used by the event loop's thread only. The worker and the broker threads reach it
// through its queues; `wake` is called from them after each result or event.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "broker.hpp"
#include "channel.hpp"
#include "command.hpp"
#include "commands.hpp"
#include "config.hpp"
#include "ledger.hpp"
#include "link.hpp"
#include "link_health.hpp"
#include "order_gate.hpp"
#include "session_orders.hpp"
#include "state.hpp"

namespace ztx {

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
  // The trader's limits and the live-account setting, read at each command the gate judges (the
  // configuration may change while connected); empty: the defaults, live accounts refused.
  std::function<OrderRules()> rules;
  // Makes each connection attempt; empty: every attempt fails at once (a session that only takes
  // over handles given to it).
  Connector connector;
};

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
  bool connecting() const { return link_.connecting(); }
  // The connection's health; `last_data` is when the broker last showed it works.
  const LinkHealth& health() const { return link_.health(); }
  bool reconnecting() const { return link_.reconnecting(); }
  // While reconnecting, starts the next attempt now rather than after its pause.
  void reconnect_now();
  // A connection that is stale or being re-made: the data on screen may be old, and no order,
  // cancel or close is sent.
  bool orders_off() const { return link_.orders_off(); }
  const std::string& broker_label() const { return label_; }
  // The header's journal mark ("JOURNAL OFF", "JOURNAL: 12 rows waiting") while the connected
  // session's journal is not writing every row; nothing otherwise.
  std::optional<std::string> journal_mark() const { return ledger_.journal_mark(); }

  // ---- the loop's turn ----
  SessionNews intake();

  // ---- what the screen reads ----
  // The trading state; its order list is let go once `intake` has folded it into `orders`.
  const AppState& state() const { return ledger_.state(); }
  // The session's orders of the current account, latest version of each.
  const SessionOrders& orders() const { return ledger_.orders(); }
  // Bumped whenever `orders` changes.
  std::uint64_t orders_generation() const { return ledger_.orders_generation(); }
  const std::optional<std::string>& active_symbol() const { return ledger_.active_symbol(); }
  // How long ago the active symbol's quote last changed, once that is `kQuoteAgeShown` or more
  // while the connection counts as live: a silent feed shows before the stale bound.
  std::optional<std::chrono::seconds> quiet_quote_age() const;
  // What the oldest command not yet finished is doing ("Sending buy AAPL ×1…").
  std::optional<std::string> pending() const { return commands_.pending(); }
  // An order, cancel or close is in flight.
  bool order_in_flight() const { return commands_.order_in_flight(); }
  // Any command in flight.
  bool busy() const { return commands_.busy(); }

  // ---- commands ----
  // Queues `command` for the worker. Orders, cancels, closes and account switches pass the order
  // gate first, with the key press they came from (`press`; none for the session's own); any
  // command is refused when not connected. The refusal is the status text; an empty one is a
  // repeated key press, dropped without a word.
  std::expected<CommandId, std::string> send(Command command, std::optional<Press> press = {});
  // Why no order, cancel or close could go now, from the state of the connection alone.
  std::optional<std::string> orders_refusal() const;
  // Makes `symbol` the active symbol and subscribes its quotes; a subscription overtaken by a
  // newer one before the worker reached it is skipped.
  void watch(std::string symbol);
  // Subscribes the quotes of `symbol` without making it active (the order form's symbol).
  void subscribe(std::string symbol);
  // The watchlist's symbols, followed besides the active, the form's and the held symbols, now
  // and after every reconnect; those left out are let go.
  void set_watchlist(std::vector<std::string> symbols);
  const std::vector<std::string>& watchlist() const { return watchlist_; }
  // The chart of `symbol` is on screen: the first time this session (and while connected), the
  // broker is asked for its day's bars. TWS paces history requests, so never more than once a
  // symbol, whatever the answer.
  void chart_shown(const std::string& symbol);
  // Waits at most `bound` until no command is in flight or queued; for tests and quitting.
  bool wait_idle(std::chrono::milliseconds bound) const;

 private:
  // Scenes built by hand in tests and benchmarks reach the ledger through this.
  friend struct SessionScene;

  // Takes up a broker whose push side has started: the worker for its commands, its stream, its
  // state; the link is up. The one way a broker session is attached.
  Result<void> attach(std::shared_ptr<BrokerHandle> handle, std::unique_ptr<BrokerStreamer> streamer,
                      std::optional<EventReceiver> stream, AppState state, Ledger::Start start);
  bool take_connection_result(SessionNews& news);
  void connected(BrokerSession session, SessionNews& news);
  void resume(BrokerSession session, SessionNews& news);
  // Lets go of the broker's handle, stream and worker but keeps what the screen shows (state,
  // orders, active symbol) and the journal; commands cut short report their end.
  void drop_broker(SessionNews& news);
  // Disconnects the handle and stops the worker and the push side (joining their threads).
  void stop_broker();
  void release(JournalStop journal = JournalStop::DontWait,
               std::chrono::milliseconds command_wait = std::chrono::milliseconds(0));
  void lose(const std::string& reason, SessionNews& news);
  void attempt_failed(const Error& error, SessionNews& news);
  void note_data(SessionNews& news);
  bool apply_stream_events(SessionNews& news);
  bool apply_results(SessionNews& news);
  GateContext gate_context() const;
  // Hands the set of symbols followed (`followed_symbols`: active, form's, watchlist's, held) to
  // the commands.
  void follow_quotes();
  void log(std::string line) const;

  SessionOptions options_;
  Link link_;
  Commands commands_;
  Ledger ledger_;
  std::shared_ptr<BrokerHandle> handle_;
  std::string label_;
  // The push side of the broker; destroying it stops and joins its threads.
  std::unique_ptr<BrokerStreamer> streamer_;
  std::optional<EventReceiver> stream_;
  bool stream_closed_reported_ = false;
  // Kept across connections: what the trader follows is not the broker's.
  std::vector<std::string> watchlist_;
  std::optional<std::string> form_symbol_;
  // The state's `positions_generation` the followed set was last built from.
  std::uint64_t followed_positions_ = 0;
  // The symbols whose day's bars were asked for since the session began.
  std::unordered_set<std::string> history_asked_;
  // The quote age last drawn, so the screen is redrawn once a second while it grows.
  long long shown_quote_second_ = -1;
  // When a key press happened, for the repeat guard: the steady clock. Tests that step through a
  // repeat window put their own clock here (SessionScene), so the outcome does not hang on how
  // fast they run.
  std::function<RepeatGuard::Clock::time_point()> press_clock_ = RepeatGuard::Clock::now;
};

}  // namespace ztx
