/*
 * Runs one broker session for the event loop by passing data between the link, the commands and
 * the ledger. Each `intake` takes a finished connection attempt, then pushed events, then command
 * results, and lets the link check its clock; what changed comes back as `SessionNews`. Both a
 * first connection and a reconnect go through `attach`, but a first one clears the ledger
 * beforehand, while a reconnect keeps the session's orders. `handle_` being set is what connected
 * means here. A loss drops the broker and leaves the ledger on screen, whereas `end` also forgets
 * the configuration, so nothing reconnects.
 */
#include "session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "followed_symbols.hpp"

namespace ztx {

// The parts copy from `options_`, not from the parameter, which has been moved from by then. This
// relies on `options_` being declared before `link_` and `commands_`.
Session::Session(SessionOptions options)
    : options_(std::move(options)),
      link_(Link::Options{.wake = options_.wake,
                          .log = options_.log,
                          .stale_after = options_.stale_after,
                          .reconnect_unit = options_.reconnect_unit,
                          .connector = options_.connector}),
      commands_(Commands::Options{.wake = options_.wake,
                                  .log = options_.log,
                                  .max_send_delay = options_.max_send_delay,
                                  .rules = options_.rules}) {}

// With the default arguments neither commands in flight nor the journal are waited for; call `end`
// with other values first when they matter.
Session::~Session() { end(); }

void Session::log(std::string line) const {
  if (options_.log) options_.log(std::move(line));
}

void Session::connect(const Config& config) { link_.connect(config); }

void Session::await_connection(Receiver<ConnectResult> attempt) { link_.await(std::move(attempt)); }

Result<void> Session::attach(std::shared_ptr<BrokerHandle> handle,
                             std::unique_ptr<BrokerStreamer> streamer,
                             std::optional<EventReceiver> stream, AppState state,
                             Ledger::Start start) {
  // The worker starts before any member is replaced, so a failure returns with the old handle,
  // stream and ledger state untouched. The callers rely on this to treat it as a connection that
  // never came up.
  if (auto started = commands_.start(handle); !started) return started;
  if (stream && options_.wake) stream->set_on_send(options_.wake);
  stream_ = std::move(stream);
  streamer_ = std::move(streamer);
  handle_ = std::move(handle);
  // This is the handle's own name; `take_over` replaces it afterwards with the label it was given.
  label_ = handle_->broker_name();
  link_.set_broker(*handle_);
  ledger_.take_state(std::move(state), start);
  link_.connected();
  // A new handle follows nothing yet: the whole set, in one go (after a reconnect too).
  follow_quotes();
  return ok();
}

std::string Session::take_over(std::shared_ptr<BrokerHandle> handle,
                               std::optional<EventReceiver> stream, AppState state,
                               std::string label) {
  // Uses `release` rather than `end`: the link keeps its configuration, which a later loss needs
  // in order to reconnect.
  release();
  if (auto attached = attach(std::move(handle), nullptr, std::move(stream), std::move(state),
                             Ledger::Start::Fresh);
      !attached) {
    return "Connection failed: " + attached.error().display();
  }
  label_ = std::move(label);
  log("connected to " + label_);
  // The broker is attached by now. No journal path, or a journal that will not open, changes only
  // the status line and leaves the connection up.
  if (options_.journal_path.empty()) return "Connected to " + label_;
  if (auto refused = ledger_.open_journal(options_.journal_path, label_, options_.log)) {
    log("order journal off: " + *refused);
    // The trader must not believe the orders are journalled when they are not.
    return "Journal off: " + *refused;
  }
  return "Connected to " + label_;
}

void Session::end(JournalStop journal, std::chrono::milliseconds command_wait) {
  // The configuration goes first, so no later tick can start another attempt.
  link_.end();
  release(journal, command_wait);
}

// The order matters. Commands get their wait while the worker and the handle are still there, and
// the journal closes before the ledger is emptied. A `command_wait` of zero skips the wait
// altogether. `watchlist_` is left alone on purpose, as it outlives connections.
void Session::release(JournalStop journal, std::chrono::milliseconds command_wait) {
  link_.clear_health();
  if (command_wait.count() > 0) (void)commands_.wait_idle(command_wait);
  stop_broker();
  ledger_.close_journal(journal);
  link_.stop_attempt();
  commands_.clear();
  form_symbol_.reset();
  label_.clear();
  ledger_.clear();
  history_asked_.clear();
}

void Session::reconnect_now() { link_.reconnect_now(); }

void Session::stop_broker() {
  // `handle_` is already null when `disconnect` runs, so `connected()` is false from here on and a
  // second call does not disconnect again.
  if (auto handle = std::exchange(handle_, nullptr)) handle->disconnect();
  commands_.stop();
  streamer_.reset();
  stream_.reset();
  // The next stream must be able to report its own closing.
  stream_closed_reported_ = false;
}

void Session::note_data(SessionNews& news) {
  if (auto status = link_.note_data()) news.status = std::move(*status);
}

void Session::drop_broker(SessionNews& news) {
  stop_broker();
  // Commands cut short still deliver their events to the ledger and their ends to `news.finished`,
  // so nobody waits for an answer that cannot come.
  commands_.cut_short([this](BrokerEvent event) { ledger_.apply(std::move(event)); },
                      [this, &news](CommandDone done, bool switched) {
                        if (switched) ledger_.clear_orders();
                        news.finished.push_back(std::move(done));
                      });
}

// The search is by substring and minds upper and lower case, hence the two spellings of some
// needles. The first match wins: "read timed out" becomes "the broker stopped answering", and a
// text that matches nothing is returned unchanged.
std::string loss_in_words(std::string_view reason) {
  const auto has = [&](std::string_view needle) { return reason.find(needle) != std::string_view::npos; };
  // What the transports say when the other end hung up, in the words of a trader.
  if (has("End of file") || has("closed by the server") || has("fill whole buffer") ||
      has("connection reset") || has("Connection reset") || has("broken pipe") ||
      has("push channel closed") || has("No connection")) {
    return "the broker closed the connection";
  }
  if (has("timed out") || has("Timed out")) return "the broker stopped answering";
  return std::string(reason);
}

void Session::lose(const std::string& internal_reason, SessionNews& news) {
  // A loss reported after the broker was let go is ignored, so it neither restarts the backoff nor
  // replaces the status.
  if (!handle_) return;
  log(fmt::format("connection lost: {}", internal_reason));
  const std::string reason = loss_in_words(internal_reason);
  // Copied before `drop_broker`, which still applies leftover events and may change the ledger.
  const std::optional<std::string> account = ledger_.state().current_account_id();
  drop_broker(news);
  news.status = link_.lost(reason, account);
}

void Session::attempt_failed(const Error& error, SessionNews& news) {
  Link::Failure failure = link_.attempt_failed(error);
  // The failure was returned by value, so its status survives `end`, which wipes the link's
  // health.
  if (failure.end_session) end();
  news.status = std::move(failure.status);
}

void Session::resume(BrokerSession session, SessionNews& news) {
  // The push side starts before the ledger is touched: if it fails, the old picture stays on
  // screen and this counts as one more failed attempt. With the default unit, a first attempt that
  // fails here is normally followed by the second after 2 s.
  auto started = session.streamer->start();
  if (!started) {
    session.handle->disconnect();
    attempt_failed(started.error(), news);
    return;
  }
  // A second reference, because `attach` takes the first one and the handle must still be
  // disconnected if that fails.
  std::shared_ptr<BrokerHandle> handle = session.handle;
  // Nothing from before the gap is trusted: the new session's state replaces the old whole. The
  // session's orders stay (a journal of the day) and are brought up to date below.
  if (auto attached = attach(std::move(session.handle), std::move(session.streamer),
                             std::move(*started), std::move(session.state), Ledger::Start::Resumed);
      !attached) {
    handle->disconnect();
    stop_broker();
    attempt_failed(attached.error(), news);
    return;
  }
  log("reconnected to " + label_);
  news.status = fmt::format("Reconnected to {}", label_);
  // Orders that changed during the gap (filled, cancelled elsewhere) arrive with the refresh.
  (void)send(Command{.action = command::Refresh{}, .pending = "Catching up after the reconnect…"});
}

void Session::connected(BrokerSession session, SessionNews& news) {
  std::string label = session.handle->broker_name();
  auto started = session.streamer->start();
  if (!started) {
    const std::string why = started.error().display();
    log("stream failed: " + why);
    // Ends first, since that empties the ledger; the state and label set next are then shown
    // without a connection, and nothing reconnects.
    end();
    ledger_.take_state(std::move(session.state), Ledger::Start::Fresh);
    label_ = std::move(label);
    news.status = "Stream failed: " + why;
    return;
  }
  news.status = take_over(std::move(session.handle), std::move(*started),
                          std::move(session.state), std::move(label));
  // Stored only now, because `take_over` begins with `release`, which would have destroyed the
  // streamer.
  streamer_ = std::move(session.streamer);
}

SessionNews Session::intake() {
  SessionNews news;
  // Each source is called in a statement of its own; joined with `||`, the first true one would
  // keep the others from running.
  const bool connection = take_connection_result(news);
  const bool pushed = apply_stream_events(news);
  const bool results = apply_results(news);
  // Comes after the stream was read, so data that waited in the queue refreshes the link before
  // its silence is measured.
  Link::Tick tick = link_.tick(handle_ != nullptr);
  if (tick.status) news.status = std::move(*tick.status);
  // A quote that has gone quiet shows its age, second by second.
  const auto quiet = quiet_quote_age();
  // -1 stands for no age shown. Going from 12 to 13 redraws, and so does going from 13 to -1,
  // which takes the age off the screen.
  const long long quote_second = quiet ? quiet->count() : -1;
  if (quote_second != shown_quote_second_) {
    shown_quote_second_ = quote_second;
    tick.changed = true;
  }
  const bool journal = ledger_.journal_changed();
  ledger_.settle();
  // A position opened or closed changes which quotes are wanted.
  if (handle_ && ledger_.state().positions_generation != followed_positions_) follow_quotes();
  news.changed = connection || pushed || results || tick.changed || journal;
  news.fills = ledger_.take_fills();
  return news;
}

bool Session::take_connection_result(SessionNews& news) {
  std::optional<Link::Finished> finished = link_.take_result();
  if (!finished) return false;
  if (!finished->result) {
    // While reconnecting, a missing answer counts as a failed attempt, so the backoff goes on; on
    // a first connection it is only reported.
    if (reconnecting()) {
      attempt_failed(Error::io("the connection attempt ended without an answer"), news);
    } else {
      news.status = "Connection thread died";
    }
    return true;
  }
  std::optional<ConnectResult>& received = finished->result;
  // The link's state decides what a result means: `resume` keeps the session's orders, `connected`
  // below starts afresh.
  if (reconnecting()) {
    if (*received) {
      resume(std::move(**received), news);
    } else {
      attempt_failed(received->error(), news);
    }
    return true;
  }
  if (!*received) {
    const std::string why = received->error().display();
    log("connection failed: " + why);
    news.status = "Connection failed: " + why;
    return true;
  }
  connected(std::move(**received), news);
  return true;
}

bool Session::apply_stream_events(SessionNews& news) {
  if (!stream_) return false;
  bool any = false;
  for (;;) {
    auto received = stream_->try_recv();
    if (!received) {
      // A stream whose threads have all ended delivers nothing more: say so once rather than
      // keep showing a frozen picture as live.
      if (received.error() == RecvError::Disconnected && handle_ && !stream_closed_reported_) {
        stream_closed_reported_ = true;
        lose("push channel closed", news);
        any = true;
      }
      break;
    }
    any = true;
    if (const auto* link = std::get_if<event::Link>(&*received)) {
      switch (link->kind) {
        case event::Link::Kind::Alive:
          note_data(news);
          break;
        case event::Link::Kind::Stale:
          if (auto status = link_.note_stale(link->reason)) news.status = std::move(*status);
          break;
        case event::Link::Kind::Lost:
          // The reason lives in the local `received`, so it stays valid while `lose` destroys the
          // stream it came from.
          lose(link->reason, news);
          break;
      }
      // A lost connection replaced the stream: what is left of the old one is not read.
      if (!stream_) break;
      continue;
    }
    // A heartbeat reaches the ledger but does not refresh the link here, so heartbeats alone do
    // not stop it from turning stale; an `Alive` report does.
    if (!std::holds_alternative<event::Heartbeat>(*received)) note_data(news);
    ledger_.apply(std::move(*received));
  }
  return any;
}

bool Session::apply_results(SessionNews& news) {
  return commands_.take([this](BrokerEvent event) { ledger_.apply(std::move(event)); },
                        [this, &news](CommandDone done, bool switched) {
                          // The previous account's orders leave at once, not only when its
                          // pushes stop.
                          if (switched) ledger_.clear_orders();
                          news.finished.push_back(std::move(done));
                        });
}

std::optional<std::chrono::seconds> Session::quiet_quote_age() const {
  // In the stale and reconnecting states the link's own tick already follows the age of the data.
  if (link_.health().state != LinkState::Connected) return std::nullopt;
  return ledger_.quote_age();
}

// Built anew for each question, as it holds a pointer into the ledger and the time of this moment;
// do not keep it.
GateContext Session::gate_context() const {
  return GateContext{.connected = handle_ != nullptr,
                     .orders_off = orders_off(),
                     .state = &ledger_.state(),
                     .now = press_clock_()};
}

std::optional<std::string> Session::orders_refusal() const {
  return commands_.orders_refusal(gate_context());
}

std::expected<CommandId, std::string> Session::send(Command command, std::optional<Press> press) {
  return commands_.send(std::move(command), std::move(press), gate_context(),
                        ledger_.state().current_account_id().value_or(""));
}

void Session::watch(std::string symbol) {
  // Choosing the active symbol again sends no new subscription.
  if (symbol == ledger_.active_symbol()) return;
  ledger_.set_active_symbol(std::move(symbol));
  follow_quotes();
}

void Session::subscribe(std::string symbol) {
  // Replaces the form's previous symbol, which stays followed only if it is also active, on the
  // watchlist or held.
  form_symbol_ = std::move(symbol);
  follow_quotes();
}

void Session::set_watchlist(std::vector<std::string> symbols) {
  watchlist_ = std::move(symbols);
  follow_quotes();
}

void Session::follow_quotes() {
  const AppState& state = ledger_.state();
  // Noted on every path, so `intake` follows again only once the positions move on, say from
  // generation 7 to 8.
  followed_positions_ = state.positions_generation;
  commands_.follow_quotes(
      followed_symbols(ledger_.active_symbol(), form_symbol_, watchlist_, state.positions));
}

void Session::chart_shown(const std::string& symbol) {
  // A call while disconnected is not recorded, so the chart can still ask later. Symbols already
  // asked for stay recorded through a reconnect; `release` clears them.
  if (symbol.empty() || !connected() || history_asked_.contains(symbol)) return;
  history_asked_.insert(symbol);
  commands_.load_history(symbol);
}

bool Session::wait_idle(std::chrono::milliseconds bound) const {
  return commands_.wait_idle(bound);
}

}  // namespace ztx
