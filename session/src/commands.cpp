/*
 * Carries a session's broker calls from the event loop to worker threads and brings their answers
 * back. A command passes the order gate, gets an id and a deadline, and is queued on the first
 * worker; its job sends any fetched events and then its end into one channel, which `take` drains
 * on the loop. Price history takes the second worker but shares that channel. Jobs hold copies of
 * the handle, sender and log and never touch the object itself, so the list of commands in flight
 * needs no lock. `start` must come before `send`, and `stop` before `cut_short`.
 */
#include "commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "trading_day.hpp"

namespace ztx {

namespace {

using Log = std::function<void(std::string)>;

// An empty `std::function` throws when called, and the log is optional, so every line goes through
// this test.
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
    // Positions go first: when this fetch fails, orders are not asked for, and when only the later
    // one fails, the positions already sent still stand.
    auto positions = handle.get_positions();
    if (!positions) return positions.error().display();
    (void)results.send(BrokerEvent{event::Positions{account, std::move(*positions)}});
  }
  if (handle.fetches_orders()) {
    auto orders = handle.get_orders();
    if (!orders) return orders.error().display();
    (void)results.send(BrokerEvent{event::Orders{account, std::move(*orders)}});
  }
  // The history is only requested here, not waited for. A refused request is logged and does not
  // make the refresh fail.
  const auto [from, to] = today_order_range_ms();
  if (auto requested = handle.request_order_history(from, to); !requested) {
    log_to(log, fmt::format("request_order_history failed: {}", requested.error().display()));
  }
  return std::nullopt;
}

// The broker call a command stands for; its confirmation text or error.
Result<std::string> call_broker(BrokerHandle& handle, const CommandAction& action, const Log& log) {
  // `std::visit` needs an overload for every alternative, so a new kind of command does not
  // compile until it is given its call here.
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
      // Asked for only once the switch went through. A failure here is logged and not returned,
      // since an error would make `take` report that the account had not switched.
      const auto [from, to] = today_order_range_ms();
      if (auto requested = handle.request_order_history(from, to); !requested) {
        log_to(log, fmt::format("request_order_history after switch failed: {}",
                                requested.error().display()));
      }
      return std::string();
    }
    // `run_command` answers refreshes and searches itself before it gets to `call_broker`; these
    // two overloads only complete the visitor.
    Result<std::string> operator()(const command::Refresh&) const { return std::string(); }
    Result<std::string> operator()(const command::SearchSymbols&) const { return std::string(); }
  };
  return std::visit(Visitor{handle, log}, action);
}

// Cancels and account switches carry no deadline, so they go to the broker however long they
// waited in the queue.
std::optional<SendDeadline> send_deadline(const CommandAction& action) {
  if (const auto* place = std::get_if<command::PlaceOrder>(&action)) return place->order.send_by;
  if (const auto* close = std::get_if<command::ClosePosition>(&action)) return close->send_by;
  return std::nullopt;
}

// Gives a new order or close the time it may take to leave, counted from now (the key press).
void start_send_clock(CommandAction& action, std::chrono::milliseconds allowed) {
  // Set before the command is queued, so that waiting behind others counts. With 2000 ms allowed
  // and an earlier command taking 3000 ms, `run_command` finds the deadline passed and answers
  // `NotSent`.
  if (auto* place = std::get_if<command::PlaceOrder>(&action)) {
    place->order.send_by = SendDeadline::from_now(allowed);
  } else if (auto* close = std::get_if<command::ClosePosition>(&action)) {
    close->send_by = SendDeadline::from_now(allowed);
  }
}

// Runs on the worker thread. Searches and refreshes are settled first because their answers travel
// as events; what remains is checked against its deadline and only then reaches the broker.
template <class Tx>
SendOutcome run_command(BrokerHandle& handle, const Command& command, const std::string& account,
                        const Tx& results, const Log& log) {
  if (const auto* search = std::get_if<command::SearchSymbols>(&command.action)) {
    auto found = handle.search_symbol(search->query);
    if (!found) return {SendResult::Failed, found.error().display()};
    (void)results.send(BrokerEvent{event::SymbolSuggestions{search->query, std::move(*found)}});
    return {SendResult::Done, ""};
  }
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
  // Tested before the unknown outcome: a request known not to have left needs neither a refresh
  // nor a warning.
  if (answer.error().not_sent) return {SendResult::NotSent, answer.error().message};
  // The failure is final when the outcome is known, or when the command has no `may_have` text,
  // that is, nothing to warn of.
  if (!answer.error().outcome_unknown || command.may_have.empty()) {
    return {SendResult::Failed, answer.error().display()};
  }
  log_to(log, fmt::format("{}: no answer ({}); refreshing", command.label, answer.error().display()));
  // The broker may have acted: only a fresh look at its orders and positions tells.
  const auto refresh_failure = refresh_from_worker(handle, account, results, log);
  // With label "Buy AAPL" and `may_have` "it may be live", a plain lost answer and a good refresh
  // read "Buy AAPL: no answer from the broker — it may be live; orders refreshed".
  const std::string after =
      refresh_failure ? fmt::format("refresh failed: {}", *refresh_failure) : "orders refreshed";
  const std::string what = answer.error().says_it_all ? answer.error().message
                                                      : std::string("no answer from the broker");
  return {SendResult::Unknown,
          fmt::format("{}: {} — {}; {}", command.label, what, command.may_have, after)};
}

}  // namespace

// The counter is shared rather than a plain member because queued subscription jobs keep their own
// reference to it.
Commands::Commands(Options options)
    : options_(std::move(options)),
      subscription_generation_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

Result<void> Commands::start(std::shared_ptr<BrokerHandle> handle) {
  // Both workers are started into locals before any member changes. If the second fails, the first
  // is stopped by its destructor and the object stays as it was.
  auto worker = CommandWorker::start();
  if (!worker) return fail(worker.error());
  auto history_worker = CommandWorker::start();
  if (!history_worker) return fail(history_worker.error());
  worker_ = std::move(*worker);
  history_worker_ = std::move(*history_worker);
  auto [tx, rx] = make_channel<Result_>();
  if (options_.wake) rx.set_on_send(options_.wake);
  results_tx_ = std::move(tx);
  results_rx_ = std::move(rx);
  handle_ = std::move(handle);
  // Without this, a set equal to the one followed before a reconnect would be skipped and the new
  // handle would get no subscription.
  followed_.clear();
  return ok();
}

// Blocks until the jobs in hand end. The channel and the commands in flight are left alone, as
// `cut_short` still has to read them. A second call finds nothing to do.
void Commands::stop() {
  if (worker_) {
    worker_->stop();
    worker_.reset();
  }
  if (history_worker_) {
    history_worker_->stop();
    history_worker_.reset();
  }
  handle_.reset();
}

void Commands::clear() {
  in_flight_.clear();
  results_tx_.reset();
  results_rx_.reset();
}

void Commands::with_order_in_flight(GateContext& link) const {
  // Can only turn `connected` off: a link the caller reports as down stays down, and one reported
  // as up also needs a handle, a worker and a channel.
  link.connected = link.connected && handle_ != nullptr && worker_ != nullptr &&
                   results_tx_.has_value();
  for (const InFlight& other : in_flight_) {
    if (other.places_orders) {
      link.order_in_flight = other.pending;
      return;
    }
  }
}

std::optional<std::string> Commands::orders_refusal(GateContext link) const {
  with_order_in_flight(link);
  return OrderGate::link_refusal(link);
}

std::expected<CommandId, std::string> Commands::send(Command command, std::optional<Press> press,
                                                     GateContext link, const std::string& account) {
  // Worked out now, like the record below, because `command` is moved into the job.
  const bool orders = places_orders(command.action);
  if (OrderGate::judges(command.action)) {
    with_order_in_flight(link);
    const OrderRules rules = options_.rules ? options_.rules() : OrderRules{};
    if (auto refusal = gate_.refuse(command.action, press, link, rules)) {
      return std::unexpected(std::move(*refusal));
    }
  }
  // Commands the gate does not judge have had no connection test until here.
  if (!handle_ || !worker_ || !results_tx_) return std::unexpected("Not connected");
  start_send_clock(command.action, options_.max_send_delay);
  const CommandId id = next_id_++;
  InFlight record{id, command.pending, orders,
                  std::holds_alternative<command::SwitchAccount>(command.action)};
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
  // Recording after posting is sound even if the job has already finished: its result is looked up
  // only by `take`, which runs on this same thread.
  in_flight_.push_back(std::move(record));
  return id;
}

// Drains until the queue is empty, including results that arrive meanwhile. The callbacks must not
// call `clear`, because the loop goes on reading `results_rx_`.
bool Commands::take(const std::function<void(BrokerEvent)>& event,
                    const std::function<void(CommandDone, bool switched)>& done) {
  if (!results_rx_) return false;
  bool any = false;
  for (;;) {
    auto received = results_rx_->try_recv();
    if (!received) break;
    any = true;
    if (auto* fetched = std::get_if<BrokerEvent>(&*received)) {
      event(std::move(*fetched));
      continue;
    }
    CommandDone finished = std::get<CommandDone>(std::move(*received));
    bool switched = false;
    for (auto it = in_flight_.begin(); it != in_flight_.end(); ++it) {
      if (it->id != finished.id) continue;
      switched = it->switches_account && finished.outcome.result == SendResult::Done;
      // Erased before `done` is called, so `busy`, `pending` and `order_in_flight` no longer count
      // this command when the callback asks.
      in_flight_.erase(it);
      break;
    }
    done(std::move(finished), switched);
  }
  return any;
}

void Commands::cut_short(const std::function<void(BrokerEvent)>& event,
                         const std::function<void(CommandDone, bool switched)>& done) {
  // The command cut short by the disconnect has sent its end; those still queued never ran.
  (void)take(event, done);
  // With three commands given and the first one running at `stop`, `take` finishes the first and
  // this loop the other two. Called without `stop`, it would report a running command as not sent.
  // `done` must not change `in_flight_` while the loop walks it.
  for (const InFlight& command : in_flight_) {
    done(CommandDone{command.id, {SendResult::Failed, "not sent: the connection was lost"}}, false);
  }
  clear();
}

void Commands::follow_quotes(std::vector<std::string> symbols) {
  // The comparison includes order: {A, B} after {B, A} counts as a new set and is handed over
  // again.
  if (!handle_ || !worker_ || !results_tx_ || symbols == followed_) return;
  followed_ = symbols;
  // Three sets given while the worker is busy get generations 1, 2 and 3. Jobs 1 and 2 then read 3
  // and return, and only the last subscribes.
  const std::uint64_t generation = ++*subscription_generation_;
  (void)worker_->post([handle = handle_, newest = subscription_generation_, generation,
                       results = *results_tx_, log = options_.log, symbols = std::move(symbols)] {
    // The trader has moved on before the worker got here: only the newest set counts.
    if (newest->load() != generation) return;
    auto subscribed = handle->subscribe_quotes(symbols);
    if (!subscribed) {
      log_to(log, fmt::format("subscribe {} failed: {}", fmt::join(symbols, ","),
                              subscribed.error().display()));
      return;
    }
    // The broker's answer lists the symbols it does not know; each becomes an event of its own, so
    // an empty list sends nothing.
    for (std::string& unknown : *subscribed) {
      (void)results.send(
          BrokerEvent{event::NoQuotes{std::move(unknown), event::QuoteTrouble::UnknownSymbol}});
    }
  });
}

void Commands::load_history(std::string symbol) {
  if (!handle_ || !history_worker_ || !results_tx_) return;
  (void)history_worker_->post([handle = handle_, results = *results_tx_, log = options_.log,
                       symbol = std::move(symbol)] {
    event::PriceHistory history;
    try {
      // This runs beside the command worker, so the handle must bear calls from two threads at
      // once.
      auto loaded = handle->price_history(symbol);
      if (loaded) {
        history = std::move(*loaded);
      } else {
        history = {.symbol = symbol, .state = HistoryState::Refused,
                   .reason = loaded.error().display()};
      }
    } catch (const std::exception&) {
      history = {.symbol = symbol, .state = HistoryState::Refused,
                 .reason = "the request stopped on an unexpected error"};
    }
    // Also catches an answer that arrived without an error but whose own state is not `Loaded`.
    // Either way the event below is sent, so the asker hears of a refusal too.
    if (history.state != HistoryState::Loaded) {
      log_to(log, fmt::format("history of {} refused: {}", symbol, history.reason));
    }
    (void)results.send(BrokerEvent{std::move(history)});
  });
}

std::optional<std::string> Commands::pending() const {
  if (in_flight_.empty()) return std::nullopt;
  return in_flight_.front().pending;
}

bool Commands::order_in_flight() const {
  for (const InFlight& command : in_flight_) {
    if (command.places_orders) return true;
  }
  return false;
}

bool Commands::wait_idle(std::chrono::milliseconds bound) const {
  const auto until = std::chrono::steady_clock::now() + bound;
  const auto left = [&] {
    // Held at zero once the bound is spent, so the second wait never gets a negative time.
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now()));
  };
  // A missing worker counts as idle. Both waits share one bound: of 500 ms, if the commands take
  // 300, history gets about 200. If the commands do not finish in time, history is not waited for.
  const bool commands = !worker_ || worker_->wait_idle(bound);
  return commands && (!history_worker_ || history_worker_->wait_idle(left()));
}

}  // namespace ztx
