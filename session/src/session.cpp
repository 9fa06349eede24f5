#include "session.hpp"

#include <fmt/format.h>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "dxtrade/dxtrade.hpp"
#include "fill_notice.hpp"
#include "ibkr/ibkr.hpp"
#include "trading_day.hpp"

namespace ztx {

namespace {

using Log = std::function<void(std::string)>;

void log_to(const Log& log, std::string line) {
  if (log) log(std::move(line));
}

// Positions and orders fetched afresh where the broker can fetch them, handed to the loop as
// events, and the day's order history asked for. The error text when a fetch failed.
template <class Tx>
std::optional<std::string> refresh_from_worker(BrokerHandle& handle, const std::string& account,
                                               const Tx& results, const Log& log) {
  // A connector whose data only arrives by push answers a fetch with nothing; applying that
  // would wipe the positions and orders on screen.
  if (handle.fetches_positions()) {
    auto positions = handle.get_positions();
    if (!positions) return positions.error().display();
    (void)results.send(BrokerEvent{event::Positions{account, std::move(*positions)}});
  }
  if (handle.fetches_orders()) {
    auto orders = handle.get_orders();
    if (!orders) return orders.error().display();
    (void)results.send(BrokerEvent{event::Orders{account, std::move(*orders)}});
  }
  const auto [from, to] = today_order_range_ms();
  if (auto requested = handle.request_order_history(from, to); !requested) {
    log_to(log, fmt::format("request_order_history failed: {}", requested.error().display()));
  }
  return std::nullopt;
}

// The broker call a command stands for; its confirmation text or error.
Result<std::string> call_broker(BrokerHandle& handle, const CommandAction& action, const Log& log) {
  struct Visitor {
    BrokerHandle& handle;
    const Log& log;
    Result<std::string> operator()(const command::PlaceOrder& c) const {
      return handle.place_order(c.order);
    }
    Result<std::string> operator()(const command::CancelOrder& c) const {
      return handle.cancel_order(c.account_id, c.order_id);
    }
    Result<std::string> operator()(const command::ClosePosition& c) const {
      return handle.close_position(c.position_code, c.symbol);
    }
    Result<std::string> operator()(const command::SwitchAccount& c) const {
      if (auto switched = handle.switch_account(c.account_id); !switched) {
        return fail(switched.error());
      }
      const auto [from, to] = today_order_range_ms();
      if (auto requested = handle.request_order_history(from, to); !requested) {
        log_to(log, fmt::format("request_order_history after switch failed: {}",
                                requested.error().display()));
      }
      return std::string();
    }
    Result<std::string> operator()(const command::Refresh&) const { return std::string(); }
  };
  return std::visit(Visitor{handle, log}, action);
}

std::optional<SendDeadline> send_deadline(const CommandAction& action) {
  if (const auto* place = std::get_if<command::PlaceOrder>(&action)) return place->order.send_by;
  if (const auto* close = std::get_if<command::ClosePosition>(&action)) return close->send_by;
  return std::nullopt;
}

// Gives a new order or close the time it may take to leave, counted from now (the key press).
void start_send_clock(CommandAction& action, std::chrono::milliseconds allowed) {
  if (auto* place = std::get_if<command::PlaceOrder>(&action)) {
    place->order.send_by = SendDeadline::from_now(allowed);
  } else if (auto* close = std::get_if<command::ClosePosition>(&action)) {
    close->send_by = SendDeadline::from_now(allowed);
  }
}

template <class Tx>
SendOutcome run_command(BrokerHandle& handle, const Command& command, const std::string& account,
                        const Tx& results, const Log& log) {
  if (std::holds_alternative<command::Refresh>(command.action)) {
    if (auto failure = refresh_from_worker(handle, account, results, log)) {
      return {SendResult::Failed, std::move(*failure)};
    }
    return {SendResult::Done, ""};
  }
  // Held past its time to leave (by the commands before it): the price is no longer the one the
  // trader saw, so nothing goes.
  if (auto deadline = send_deadline(command.action); deadline && deadline->passed()) {
    return {SendResult::NotSent, not_sent_in_time(*deadline).message};
  }
  const Result<std::string> answer = call_broker(handle, command.action, log);
  if (answer) return {SendResult::Done, *answer};
  if (answer.error().not_sent) return {SendResult::NotSent, answer.error().message};
  if (!answer.error().outcome_unknown || command.may_have.empty()) {
    return {SendResult::Failed, answer.error().display()};
  }
  log_to(log, fmt::format("{}: no answer ({}); refreshing", command.label, answer.error().display()));
  // The broker may have acted: only a fresh look at its orders and positions tells.
  const auto refresh_failure = refresh_from_worker(handle, account, results, log);
  const std::string after =
      refresh_failure ? fmt::format("refresh failed: {}", *refresh_failure) : "orders refreshed";
  const std::string what = answer.error().says_it_all ? answer.error().message
                                                      : std::string("no answer from the broker");
  return {SendResult::Unknown,
          fmt::format("{}: {} — {}; {}", command.label, what, command.may_have, after)};
}

}  // namespace

ConnectResult connect_broker(const Config& config, std::stop_token stop) {
  if (config.broker.broker_type == BrokerType::Ibkr) {
    return ibkr::connect(config, ibkr::Timing{}, std::move(stop));
  }
  return dxtrade::connect(config, std::move(stop));
}

Session::Session(SessionOptions options)
    : options_(std::move(options)),
      subscription_generation_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

Session::~Session() { end(); }

void Session::log(std::string line) const { log_to(options_.log, std::move(line)); }

void Session::connect(const Config& config) {
  config_ = config;
  start_attempt();
}

void Session::start_attempt() {
  if (!config_) return;
  stop_attempt();
  auto [sender, receiver] = make_channel<ConnectResult>();
  // The attempt may take as long as its own time-outs; ending the session meanwhile stops it,
  // which the connectors answer within moments.
  attempt_ = std::jthread([config = *config_, connector = options_.connector,
                           sender = std::move(sender)](std::stop_token stop) {
    ConnectResult result = fail(Error::io("The connection attempt stopped on an unexpected error"));
    // Nothing may leave the thread's top: an escaping exception ends the whole program. The
    // library's text is not shown, as it may quote bytes of the login.
    try {
      result = connector ? connector(config, stop) : connect_broker(config, stop);
    } catch (const std::exception&) {
    }
    (void)sender.send(std::move(result));
  });
  await_connection(std::move(receiver));
}

void Session::stop_attempt() {
  connect_rx_.reset();
  if (!attempt_.joinable()) return;
  attempt_.request_stop();
  attempt_.join();
}

void Session::await_connection(Receiver<ConnectResult> attempt) {
  if (options_.wake) attempt.set_on_send(options_.wake);
  connect_rx_ = std::move(attempt);
}

std::string Session::take_over(std::shared_ptr<BrokerHandle> handle,
                               std::optional<EventReceiver> stream, AppState state,
                               std::string label) {
  release();
  auto worker = CommandWorker::start();
  if (!worker) return "Connection failed: " + worker.error().display();
  worker_ = std::move(*worker);
  auto [tx, rx] = make_channel<Result_>();
  if (options_.wake) rx.set_on_send(options_.wake);
  results_tx_ = std::move(tx);
  results_rx_ = std::move(rx);
  if (stream && options_.wake) stream->set_on_send(options_.wake);
  stream_ = std::move(stream);
  handle_ = std::move(handle);
  state_ = std::move(state);
  label_ = std::move(label);
  folded_state_generation_.reset();
  ++orders_generation_;
  fills_since_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
  health_ = LinkHealth{.state = LinkState::Connected, .last_data = LinkHealth::Clock::now()};

  log("connected to " + label_);
  if (options_.journal_path.empty()) return "Connected to " + label_;
  // Journal failures happen on the journal thread, where only the log can take them.
  auto journal = OrderLogger::start(
      options_.journal_path,
      [log = options_.log](std::string text) { log_to(log, "order journal: " + text); },
      JournalOptions{.broker = label_, .open = JournalOpen::OrKeepTrying});
  if (!journal) {
    log("order logger failed: " + journal.error());
    // The trader must not believe the orders are journalled when they are not.
    return "Journal off: " + journal.error();
  }
  journal_ = std::move(*journal);
  // The orders the connection brought are seen as much as those pushed later.
  if (state_.current_account && !state_.orders.empty()) {
    journal_->log_orders(state_.current_account->id, state_.orders);
  }
  // Off until the file opens: the header's mark stays while it is so.
  if (const JournalHealth health = journal_->health(); !health.open) {
    log("order journal off: " + health.reason);
    return "Journal off: " + health.reason;
  }
  return "Connected to " + label_;
}

void Session::end(JournalStop journal, std::chrono::milliseconds command_wait) {
  config_.reset();
  release(journal, command_wait);
}

void Session::release(JournalStop journal, std::chrono::milliseconds command_wait) {
  health_ = LinkHealth{};
  if (worker_ && command_wait.count() > 0) (void)worker_->wait_idle(command_wait);
  stop_broker();
  if (journal_) {
    if (journal == JournalStop::WaitForWrites) {
      (void)journal_->shutdown_and_wait(kJournalQuitWait);
    } else {
      journal_->shutdown();
    }
    journal_.reset();
  }
  stop_attempt();
  results_tx_.reset();
  results_rx_.reset();
  in_flight_.clear();
  label_.clear();
  state_ = AppState{};
  clear_orders();
  folded_state_generation_.reset();
  orders_account_.reset();
  active_symbol_.reset();
  quote_seen_.clear();
}

void Session::reconnect_now() {
  if (reconnecting() && !connect_rx_) health_.retry_at = LinkHealth::Clock::now();
}

bool Session::is_ibkr() const {
  return config_ ? config_->broker.broker_type == BrokerType::Ibkr : label_ == "ibkr";
}

std::string Session::broker_word() const { return is_ibkr() ? "TWS" : "DXtrade"; }

std::chrono::milliseconds Session::stale_bound() const {
  if (options_.stale_after.count() > 0) return options_.stale_after;
  // Twice the rhythm the broker keeps when all is well: the push channel's 60 s heartbeat, the
  // IBKR position poll every 10 s (with room for a slow answer).
  using std::chrono::seconds;
  return is_ibkr() ? seconds(25) : seconds(120);
}

void Session::stop_broker() {
  if (auto handle = std::exchange(handle_, nullptr)) handle->disconnect();
  if (worker_) {
    worker_->stop();
    worker_.reset();
  }
  streamer_.reset();
  stream_.reset();
  stream_closed_reported_ = false;
}

void Session::note_data(SessionNews& news) {
  health_.last_data = LinkHealth::Clock::now();
  if (health_.state != LinkState::Stale) return;
  health_.state = LinkState::Connected;
  health_.reason.clear();
  news.status = fmt::format("{} data is flowing again", broker_word());
}

void Session::drop_broker(SessionNews& news) {
  stop_broker();
  // The command cut short by the disconnect has sent its end; those still queued never ran.
  (void)apply_results(news);
  for (const InFlight& command : in_flight_) {
    news.finished.push_back(CommandDone{
        command.id, {SendResult::Failed, "not sent: the connection was lost"}});
  }
  in_flight_.clear();
  results_tx_.reset();
  results_rx_.reset();
}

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
  if (!handle_) return;
  log(fmt::format("connection lost: {}", internal_reason));
  const std::string reason = loss_in_words(internal_reason);
  // The reconnect comes back to the account in use, not to the one configured.
  if (auto account = state_.current_account_id(); account && config_) config_->account.id = *account;
  drop_broker(news);
  health_.reason = reason;
  health_.attempt = 0;
  if (!config_ || !config_->broker.auto_reconnect) {
    health_.state = LinkState::Disconnected;
    news.status = fmt::format("{} connection lost: {} — press c to connect", broker_word(), reason);
    return;
  }
  health_.state = LinkState::Reconnecting;
  health_.attempt = 1;
  const auto pause = reconnect_delay(1, options_.reconnect_unit);
  health_.retry_at = LinkHealth::Clock::now() + pause;
  news.status = fmt::format("{} connection lost: {} — reconnecting in {} s", broker_word(), reason,
                            seconds_of(pause));
}

void Session::attempt_failed(const Error& error, SessionNews& news) {
  const std::string why = error.display();
  log(fmt::format("reconnect attempt {} failed: {}", health_.attempt, why));
  if (error.kind == Error::Kind::LiveAccount) {
    // Refused as at connect: nothing of the old session is kept on screen as if it were live.
    end();
    news.status = "Connection failed: " + why;
    return;
  }
  if (error.kind == Error::Kind::Login) {
    // The broker refused the login itself (a password changed elsewhere): trying again cannot
    // help, and brokers lock an account after a few refusals. Nothing more until the trader
    // asks; the data on screen stays, marked as disconnected.
    health_.state = LinkState::Disconnected;
    health_.reason = why;
    std::string said = error.message;
    if (said.starts_with("Login failed: ")) said.erase(0, std::string_view("Login failed: ").size());
    news.status = fmt::format("Login refused by the broker: {} — check the login (Esc), then c", said);
    return;
  }
  ++health_.attempt;
  health_.reason = why;
  const auto pause = reconnect_delay(health_.attempt, options_.reconnect_unit);
  health_.retry_at = LinkHealth::Clock::now() + pause;
  news.status = fmt::format("Reconnect failed: {} — next try in {} s", why, seconds_of(pause));
}

void Session::resume(BrokerSession session, SessionNews& news) {
  auto started = session.streamer->start();
  if (!started) {
    session.handle->disconnect();
    attempt_failed(started.error(), news);
    return;
  }
  auto worker = CommandWorker::start();
  if (!worker) {
    session.handle->disconnect();
    attempt_failed(worker.error(), news);
    return;
  }
  worker_ = std::move(*worker);
  auto [tx, rx] = make_channel<Result_>();
  if (options_.wake) rx.set_on_send(options_.wake);
  results_tx_ = std::move(tx);
  results_rx_ = std::move(rx);
  if (options_.wake) started->set_on_send(options_.wake);
  stream_ = std::move(*started);
  streamer_ = std::move(session.streamer);
  handle_ = std::move(session.handle);
  label_ = handle_->broker_name();
  // Nothing from before the gap is trusted: the new session's state replaces the old whole. The
  // session's orders stay (a journal of the day) and are brought up to date below.
  state_ = std::move(session.state);
  folded_state_generation_.reset();
  ++orders_generation_;
  health_ = LinkHealth{.state = LinkState::Connected, .last_data = LinkHealth::Clock::now()};
  log("reconnected to " + label_);
  news.status = fmt::format("Reconnected to {}", label_);
  if (active_symbol_) post_subscription(*active_symbol_, ++*subscription_generation_);
  // Orders that changed during the gap (filled, cancelled elsewhere) arrive with the refresh.
  (void)send(Command{.action = command::Refresh{}, .pending = "Catching up after the reconnect…"});
}

void Session::note_link(const event::Link& link, SessionNews& news) {
  switch (link.kind) {
    case event::Link::Kind::Alive:
      note_data(news);
      break;
    case event::Link::Kind::Stale:
      if (health_.state != LinkState::Connected) break;
      health_.state = LinkState::Stale;
      health_.reason = link.reason;
      news.status = fmt::format("{} connection stale: {}", broker_word(), link.reason);
      break;
    case event::Link::Kind::Lost:
      lose(link.reason, news);
      break;
  }
}

bool Session::check_health(SessionNews& news) {
  const auto now = LinkHealth::Clock::now();
  bool changed = false;
  if (health_.state == LinkState::Connected && handle_) {
    const auto bound = stale_bound();
    if (now - health_.last_data > bound) {
      health_.state = LinkState::Stale;
      health_.reason = fmt::format("no data for {} s", seconds_of(now - health_.last_data));
      news.status = fmt::format("{} connection stale: {}", broker_word(), health_.reason);
      changed = true;
    }
  }
  if (reconnecting() && !connect_rx_ && now >= health_.retry_at) {
    log(fmt::format("reconnect attempt {}", health_.attempt));
    start_attempt();
    changed = true;
  }
  // A quote that has gone quiet shows its age, second by second.
  const auto quiet = quiet_quote_age();
  const long long quote_second = quiet ? quiet->count() : -1;
  if (quote_second != shown_quote_second_) {
    shown_quote_second_ = quote_second;
    changed = true;
  }
  // The age of the data on screen and the reconnect countdown move with the clock.
  if (health_.state == LinkState::Stale || health_.state == LinkState::Reconnecting) {
    const long long second = seconds_of(now - health_.last_data);
    if (second != shown_second_) {
      shown_second_ = second;
      changed = true;
    }
  }
  return changed;
}

SessionNews Session::intake() {
  SessionNews news;
  const bool connection = take_connection_result(news);
  const bool pushed = apply_stream_events(news);
  const bool results = apply_results(news);
  const bool health = check_health(news);
  const bool journal = journal_changed();
  forget_orders_of_other_account();
  if (folded_state_generation_ != state_.orders_generation) fold_orders();
  news.changed = connection || pushed || results || health || journal;
  news.fills = std::exchange(fills_, {});
  return news;
}

bool Session::take_connection_result(SessionNews& news) {
  if (!connect_rx_) return false;
  auto received = connect_rx_->try_recv();
  if (!received) {
    if (received.error() != RecvError::Disconnected) return false;
    connect_rx_.reset();
    if (reconnecting()) {
      attempt_failed(Error::io("the connection attempt ended without an answer"), news);
    } else {
      news.status = "Connection thread died";
    }
    return true;
  }
  connect_rx_.reset();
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
  BrokerSession session = std::move(**received);
  std::string label = session.handle->broker_name();
  auto started = session.streamer->start();
  if (!started) {
    const std::string why = started.error().display();
    log("stream failed: " + why);
    end();
    state_ = std::move(session.state);
    label_ = std::move(label);
    news.status = "Stream failed: " + why;
    return true;
  }
  news.status = take_over(std::move(session.handle), std::move(*started),
                          std::move(session.state), std::move(label));
  streamer_ = std::move(session.streamer);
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
      note_link(*link, news);
      // A lost connection replaced the stream: what is left of the old one is not read.
      if (!stream_) break;
      continue;
    }
    if (!std::holds_alternative<event::Heartbeat>(*received)) note_data(news);
    apply_event(std::move(*received));
  }
  return any;
}

bool Session::apply_results(SessionNews& news) {
  if (!results_rx_) return false;
  bool any = false;
  for (;;) {
    auto received = results_rx_->try_recv();
    if (!received) break;
    any = true;
    if (auto* event = std::get_if<BrokerEvent>(&*received)) {
      apply_event(std::move(*event));
      continue;
    }
    CommandDone done = std::get<CommandDone>(std::move(*received));
    for (auto it = in_flight_.begin(); it != in_flight_.end(); ++it) {
      if (it->id != done.id) continue;
      // The previous account's orders leave at once, not only when its pushes stop.
      if (it->switches_account && done.outcome.result == SendResult::Done) clear_orders();
      in_flight_.erase(it);
      break;
    }
    news.finished.push_back(std::move(done));
  }
  return any;
}

std::optional<std::chrono::seconds> Session::quiet_quote_age() const {
  if (health_.state != LinkState::Connected || !active_symbol_) return std::nullopt;
  const auto seen = quote_seen_.find(*active_symbol_);
  if (seen == quote_seen_.end()) return std::nullopt;
  const auto age = std::chrono::floor<std::chrono::seconds>(LinkHealth::Clock::now() - seen->second);
  if (age < kQuoteAgeShown) return std::nullopt;
  return age;
}

void Session::apply_event(BrokerEvent event) {
  if (const auto* price = std::get_if<event::PriceUpdate>(&event)) {
    quote_seen_[price->quote.symbol] = LinkHealth::Clock::now();
  }
  const auto* orders = std::get_if<event::Orders>(&event);
  const bool carries_orders = orders != nullptr;
  if (orders && journal_) journal_->log_orders(orders->account_id, orders->orders);
  // Compared with the copies folded so far, before this report replaces them.
  if (orders) {
    for (std::string& notice : report_notices(orders_, orders->orders, state_.instruments, fills_since_ms_)) {
      fills_.push_back(std::move(notice));
    }
  }
  state_.apply(std::move(event));
  // Each order report replaces the state's list, and some brokers report orders one at a time:
  // fold every report into the session's orders at once so none is lost within one turn.
  if (carries_orders) {
    forget_orders_of_other_account();
    fold_orders();
  }
}

void Session::clear_orders() {
  orders_.clear();
  ++orders_generation_;
}

void Session::fold_orders() {
  for (const Order& order : state_.orders) orders_.fold(order);
  // Everything on screen now reads the compact copies; the state's full records (a refresh
  // brings the whole day's) would otherwise stay until the next report replaced them.
  // The list counts as unchanged: `orders_generation` stays, so nothing folds it again.
  std::vector<Order>().swap(state_.orders);
  folded_state_generation_ = state_.orders_generation;
  ++orders_generation_;
}

void Session::forget_orders_of_other_account() {
  std::optional<std::string> current = state_.current_account_id();
  if (current == orders_account_) return;
  // Without this the previous account's orders, folded in before the switch, stayed on screen
  // and under the cancel key.
  if (orders_account_ && !orders_.empty()) clear_orders();
  orders_account_ = std::move(current);
}

std::optional<std::string> Session::pending() const {
  if (in_flight_.empty()) return std::nullopt;
  return in_flight_.front().pending;
}

bool Session::order_in_flight() const {
  for (const InFlight& command : in_flight_) {
    if (command.places_orders) return true;
  }
  return false;
}

std::expected<CommandId, std::string> Session::send(Command command) {
  const bool orders = places_orders(command.action);
  // Prices and positions on screen may be old, and the broker may not hear the order.
  if (orders && orders_off()) return std::unexpected(std::string(kOrdersOff));
  if (!handle_ || !worker_ || !results_tx_) return std::unexpected("Not connected");
  if (orders) {
    for (const InFlight& other : in_flight_) {
      if (other.places_orders) {
        return std::unexpected(
            fmt::format("Not sent: waiting for the broker's answer — {}", other.pending));
      }
    }
  }
  start_send_clock(command.action, options_.max_send_delay);
  const CommandId id = next_id_++;
  InFlight record{id, command.pending, orders,
                  std::holds_alternative<command::SwitchAccount>(command.action)};
  const std::string account = state_.current_account_id().value_or("");
  const bool posted = worker_->post([handle = handle_, results = *results_tx_, log = options_.log,
                                     account, id, command = std::move(command)] {
    SendOutcome outcome;
    // Whatever happens the command finishes, so the screen never waits for it for good. The
    // library's text is not shown, as it may quote bytes of the request.
    try {
      outcome = run_command(*handle, command, account, results, log);
    } catch (const std::exception&) {
      outcome = {SendResult::Failed, "the command stopped on an unexpected error"};
    }
    (void)results.send(CommandDone{id, std::move(outcome)});
  });
  if (!posted) return std::unexpected("Not sent: the session is ending");
  in_flight_.push_back(std::move(record));
  return id;
}

void Session::post_subscription(std::string symbol, std::uint64_t generation) {
  if (!handle_ || !worker_) return;
  (void)worker_->post([handle = handle_, newest = subscription_generation_, generation,
                       log = options_.log, symbol = std::move(symbol)] {
    // The trader has moved on before the worker got here: only the newest selection counts.
    if (generation != 0 && newest->load() != generation) return;
    if (auto subscribed = handle->subscribe_quotes({symbol}); !subscribed) {
      log_to(log, fmt::format("subscribe {} failed: {}", symbol, subscribed.error().display()));
    }
  });
}

void Session::watch(std::string symbol) {
  if (symbol == active_symbol_) return;
  active_symbol_ = symbol;
  post_subscription(std::move(symbol), ++*subscription_generation_);
}

void Session::subscribe(std::string symbol) { post_subscription(std::move(symbol), 0); }

bool Session::wait_idle(std::chrono::milliseconds bound) const {
  return !worker_ || worker_->wait_idle(bound);
}

}  // namespace ztx
