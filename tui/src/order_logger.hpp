// The order journal: every order the program sees is upserted into a SQLite file by a detached
// "order-logger" thread fed through an unbounded queue, so the event loop never waits for the disk.
// `OrderLogger` is owned and used by the event loop (one thread); the report hook runs on the
// journal thread; `JournalCompletion` may be waited on from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "channel.hpp"
#include "types.hpp"

namespace ztx {

struct LogEvent {
  // Record these orders as belonging to `account_id` (the batch's account, not each order's own).
  struct OrderBatch {
    std::string account_id;
    std::vector<Order> orders;
  };
  struct Shutdown {};

  std::variant<OrderBatch, Shutdown> payload;
};

// Receives, on the journal thread, each failure that would otherwise go unseen: the set-up errors
// and at most one line per batch whose rows could not all be written.
using JournalReport = std::function<void(std::string)>;

// Signalled once the journal thread has finished writing and closed the database.
class JournalCompletion {
 public:
  JournalCompletion();
  void mark_finished();
  // True when the journal finished within `bound`.
  bool wait_for(std::chrono::milliseconds bound) const;

 private:
  struct State {
    std::mutex mutex;  // guards `finished`
    std::condition_variable changed;
    bool finished = false;
  };
  std::shared_ptr<State> state_;
};

class OrderLogger {
 public:
  // Starts the "order-logger" thread on `path`; batches logged before the database is ready wait
  // in the queue. Fails only when the thread cannot be started.
  static std::expected<OrderLogger, std::string> start(std::filesystem::path path,
                                                      JournalReport report = {});

  // Queues a copy of the batch; nothing for an empty list. Never waits; once the journal thread
  // has ended the batch is dropped silently.
  void log_orders(std::string_view account_id, const std::vector<Order>& orders) const;

  // Asks the journal to stop once everything queued so far is written.
  void shutdown() const;

  // `shutdown`, then waits at most `bound` for the rows to be written. True when they were.
  bool shutdown_and_wait(std::chrono::milliseconds bound) const;

  // Lets a caller that drops the logger (which also drains the queue) wait for the thread.
  JournalCompletion completion() const { return completion_; }

 private:
  OrderLogger(Sender<LogEvent> sender, JournalCompletion completion)
      : sender_(std::move(sender)), completion_(std::move(completion)) {}

  Sender<LogEvent> sender_;
  JournalCompletion completion_;
};

// The journal thread's body: creates the directory, opens the database (WAL, 5 s busy time-out),
// creates the table, then writes every batch until `Shutdown` or until every sender is gone.
// Returns the text of a set-up failure; failed rows are skipped and reported through `report`.
std::expected<void, std::string> logger_thread(const std::filesystem::path& path,
                                               Receiver<LogEvent> receiver,
                                               const JournalReport& report = {});

// $HOME/.local/share/ztx/orders.db, with "." for HOME when it is unset or not valid UTF-8.
std::filesystem::path default_journal_path();

}  // namespace ztx
