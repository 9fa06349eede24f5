// `Commands`: every call a session makes to the broker, run one after another on a worker thread
// of its own so the event loop never waits for the network. The order gate stands in front of
// every order, cancel, close and account switch; the commands in flight are kept in the order
// they were given; their results, and the events a refresh fetched, come back through one queue;
// a quote subscription overtaken by a newer one before the worker reached it is skipped.
// The quotes followed are one set, handed whole to the broker each time it changes. Price history
// requests run on a second worker, beside the commands, and answer through the same queue.
// Owned by the session; event loop's thread only (the worker reaches back through the queue).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "broker.hpp"
#include "channel.hpp"
#include "command.hpp"
#include "command_worker.hpp"
#include "order_gate.hpp"

namespace ztx {

class Commands {
 public:
  using Log = std::function<void(std::string)>;
  struct Options {
    // Called from the worker after each result; may be empty.
    std::function<void()> wake;
    Log log;
    // Longest time from giving an order or close to its request leaving; zero: no limit.
    std::chrono::milliseconds max_send_delay{0};
    // The trader's limits, read at each command the gate judges; empty: the defaults.
    std::function<OrderRules()> rules;
  };

  explicit Commands(Options options);
  ~Commands() { stop(); }
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  // Starts a worker for `handle`; the error when no thread could be started.
  Result<void> start(std::shared_ptr<BrokerHandle> handle);
  // Stops the worker: the call in hand ends (the broker was told to let go), those not begun are
  // dropped, the thread joined. The commands in flight stay until `cut_short`.
  void stop();
  bool running() const { return worker_ != nullptr; }

  // Queues `command` after the gate let it through (`link`: what the session knows of the
  // connection and state; `press`: the key press it came from). The refusal is the status text;
  // an empty one is a repeated press, dropped without a word.
  std::expected<CommandId, std::string> send(Command command, std::optional<Press> press,
                                             GateContext link, const std::string& account);
  // The connection's state alone as the gate judges it, for a key that would send an order.
  std::optional<std::string> orders_refusal(GateContext link) const;

  // Hands each result that arrived, in order: events a command fetched to `event`, finished
  // commands to `done` (with whether it switched the account). True when any arrived.
  bool take(const std::function<void(BrokerEvent)>& event,
            const std::function<void(CommandDone, bool switched)>& done);
  // After `stop`: the results still queued taken as by `take`, and every command still in flight
  // finished as not sent.
  void cut_short(const std::function<void(BrokerEvent)>& event,
                 const std::function<void(CommandDone, bool switched)>& done);
  // Forgets the commands in flight and their queue (the session let go of the broker).
  void clear();

  // Makes `symbols` the set whose quotes are followed (see `BrokerHandle::subscribe_quotes`);
  // nothing when it is the set last given since `start`. A set still queued when a newer one
  // comes is skipped. The symbols the broker does not know come back as `event::NoQuotes`.
  void follow_quotes(std::vector<std::string> symbols);

  // Asks the broker for the day's bars of `symbol` (see `BrokerHandle::price_history`); they come
  // back as an `event::PriceHistory`, a failed request as one refused with its error. Not a
  // command in flight: nothing waits for it and the status line does not change. History runs on
  // a worker of its own, so that an order given meanwhile never waits behind a slow answer.
  void load_history(std::string symbol);

  // What the oldest command not yet finished is doing ("Sending buy AAPL ×1…").
  std::optional<std::string> pending() const;
  bool order_in_flight() const;
  bool busy() const { return !in_flight_.empty(); }
  // Waits at most `bound` until no command or history request is in flight or queued.
  bool wait_idle(std::chrono::milliseconds bound) const;

 private:
  using Result_ = std::variant<BrokerEvent, CommandDone>;
  struct InFlight {
    CommandId id;
    std::string pending;
    bool places_orders;
    bool switches_account;
  };
  void with_order_in_flight(GateContext& link) const;

  Options options_;
  std::shared_ptr<BrokerHandle> handle_;
  std::unique_ptr<CommandWorker> worker_;
  // The history requests' own worker, stopped with the other.
  std::unique_ptr<CommandWorker> history_worker_;
  std::optional<Sender<Result_>> results_tx_;
  std::optional<Receiver<Result_>> results_rx_;
  std::deque<InFlight> in_flight_;
  CommandId next_id_ = 1;
  // Judges every order, cancel, close and account switch before it is queued.
  OrderGate gate_;
  // The newest subscription asked for; older ones still queued are skipped.
  std::shared_ptr<std::atomic<std::uint64_t>> subscription_generation_;
  // The set last given to the worker since `start` (a new handle follows nothing yet).
  std::vector<std::string> followed_;
};

}  // namespace ztx
