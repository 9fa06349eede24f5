// The journal thread: its start, its loop (drain the queue, write the drain in one transaction,
// give memory back after a burst) and its owner's stop-and-join.
#include "order_logger.hpp"

#include <malloc.h>
#include <pthread.h>

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "backlog.hpp"
#include "row_queue.hpp"

namespace ztx {
namespace {

namespace fs = std::filesystem;
using journal::EncodedBatch;
using journal::notify;

// Most rows and bytes one transaction holds when a backlog is drained: a sensible size for one
// transaction (and the WAL file it grows), and a bound on what the thread holds beside the queue.
constexpr std::size_t kRowsPerTransaction = 20'000;
constexpr std::size_t kBytesPerTransaction = std::size_t{8} << 20;
// A drain at least this large may have left memory worth returning.
constexpr std::size_t kTrimAfterRows = 2'000;
// How long the queue must stay empty before that memory is returned: within a burst the journal
// catches up for moments at a time, and memory returned then is only asked for again at once.
constexpr std::chrono::milliseconds kQuietBeforeTrim{100};

// The journal thread's work: write what the loop queues and, while the disk refuses or the file
// will not open, hold it and try again every pause. Lives on the journal thread.
class Writer {
 public:
  Writer(journal::RowQueue& queue, std::optional<journal::JournalDb> db, std::string open_error,
         const fs::path& path, const JournalOptions& options, JournalReport report,
         journal::HealthBoard& health)
      : queue_(queue),
        db_(std::move(db)),
        reason_(std::move(open_error)),
        path_(path),
        retry_every_(options.retry_every),
        fault_(options.write_fault),
        report_(std::move(report)),
        health_(health),
        backlog_(options.memory_limit) {
    post();
  }

  void run() {
    if (db_) add_indexes();
    std::size_t rows_since_trim = 0;
    for (;;) {
      if (db_ && backlog_.empty()) {
        auto taken = queue_.pop(drained_, kRowsPerTransaction, kBytesPerTransaction);
        if (!taken) break;
        write_drained();
        if (auto spill = queue_.take_spill_error()) notify(report_, "Order journal queue: " + *spill);
        // A burst leaves freed queue memory behind; give it back to the system once the burst
        // is over (the last drain of a burst may be small: what counts is everything since the
        // last trim).
        rows_since_trim += taken->rows;
        if (taken->caught_up && rows_since_trim >= kTrimAfterRows &&
            !queue_.wait_for_batches(kQuietBeforeTrim)) {
          drained_.shrink_to_fit();
          malloc_trim(0);
          rows_since_trim = 0;
        }
        continue;
      }
      const bool closed = hold_arrivals_until(std::chrono::steady_clock::now() + retry_every_);
      if (!db_) reopen();
      if (db_) write_backlog();
      if (closed) break;
    }
    // Rows the disk still refuses at the end cannot be kept any longer.
    if (const std::size_t lost = backlog_.drop_all(); lost > 0) {
      notify(report_, fmt::format("{} orders could not be written: {}", lost, reason_));
      health_.add_lost(lost);
    }
    post();
    // The journal is ending, but its owner may live on (a new journal for another account).
    if (rows_since_trim >= kTrimAfterRows) malloc_trim(0);
  }

 private:
  void write_drained() {
    const auto outcome = db_->write(drained_, report_);
    if (!outcome.held.empty()) {
      reason_ = outcome.reason;
      for (const std::size_t i : outcome.held) hold(std::move(drained_[i]));
      notify(report_, fmt::format("Cannot write orders now ({}): they wait to be written", reason_));
    }
    drained_.clear();
    post();
  }

  // Writes the backlog, oldest first, until it is empty or the disk refuses again.
  void write_backlog() {
    const std::size_t waiting = backlog_.rows();
    while (!backlog_.empty()) {
      backlog_.take(drained_, kRowsPerTransaction, kBytesPerTransaction);
      const auto outcome = db_->write(drained_, report_);
      if (!outcome.held.empty()) {
        reason_ = outcome.reason;
        std::vector<EncodedBatch> again;
        for (const std::size_t i : outcome.held) again.push_back(std::move(drained_[i]));
        backlog_.give_back(again);
        drained_.clear();
        break;
      }
      drained_.clear();
    }
    if (backlog_.empty() && waiting > 0) {
      notify(report_, fmt::format("Wrote the {} orders that waited", waiting));
    }
    post();
  }

  // Takes what the loop queues into the backlog, behind what waits already, until `deadline`.
  // True once the queue is closed.
  bool hold_arrivals_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !queue_.wait_for_batches(left)) return false;
      if (!queue_.pop(drained_, kRowsPerTransaction, kBytesPerTransaction)) return true;
      for (EncodedBatch& batch : drained_) hold(std::move(batch));
      drained_.clear();
      post();
    }
  }

  void hold(EncodedBatch batch) {
    if (const std::size_t lost = backlog_.hold(std::move(batch)); lost > 0) {
      notify(report_, fmt::format("{} waiting orders dropped: more than the journal keeps in memory",
                                  lost));
      health_.add_lost(lost);
    }
  }

  void reopen() {
    // Set-up notices were told at the first attempt; a repeat would say nothing new.
    auto db = journal::JournalDb::open(path_, {}, fault_);
    if (!db) {
      reason_ = std::move(db.error());
      post();
      return;
    }
    db_ = std::move(*db);
    notify(report_, "Order journal open again");
    add_indexes();
  }

  // After the start, never before it: on a long journal the index takes seconds to build.
  void add_indexes() {
    if (auto added = db_->add_indexes(); !added) {
      notify(report_, fmt::format("Could not add the journal's time index: {}", added.error()));
    }
  }

  void post() { health_.post(db_.has_value(), reason_, backlog_.rows()); }

  journal::RowQueue& queue_;
  std::optional<journal::JournalDb> db_;
  std::string reason_;
  const fs::path path_;
  const std::chrono::milliseconds retry_every_;
  const WriteFault fault_;
  const JournalReport report_;
  journal::HealthBoard& health_;
  journal::Backlog backlog_;
  std::vector<EncodedBatch> drained_;
};

}  // namespace

struct OrderLogger::Worker {
  Worker(const fs::path& path, const JournalOptions& options)
      : queue(path.has_parent_path() ? path.parent_path() : fs::path("."), options.memory_limit),
        broker(options.broker) {}
  // Everything queued is written before the thread is joined.
  ~Worker() {
    queue.close();
    if (thread.joinable()) thread.join();
  }

  journal::RowQueue queue;
  const std::string broker;
  journal::HealthBoard health;
  JournalCompletion completion;
  std::thread thread;  // last: started once the rest is in place
};

JournalCompletion::JournalCompletion() : state_(std::make_shared<State>()) {}

void JournalCompletion::mark_finished() {
  {
    std::lock_guard lock(state_->mutex);
    state_->finished = true;
  }
  state_->changed.notify_all();
}

bool JournalCompletion::wait_for(std::chrono::milliseconds bound) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, bound, [&] { return state_->finished; });
}

std::expected<OrderLogger, std::string> OrderLogger::start(const fs::path& path,
                                                          JournalReport report,
                                                          JournalOptions options) {
  std::optional<journal::JournalDb> db;
  std::string open_error;
  if (auto opened = journal::JournalDb::open(path, report, options.write_fault)) {
    db = std::move(*opened);
  } else if (options.open == JournalOpen::OrFail) {
    return std::unexpected(std::move(opened.error()));
  } else {
    open_error = std::move(opened.error());
  }
  auto worker = std::make_unique<Worker>(path, options);
  // Told before `start` returns: a journal that starts off shows so at once.
  worker->health.post(db.has_value(), open_error, 0);
  try {
    worker->thread = std::thread([queue = &worker->queue, health = &worker->health,
                                  db = std::move(db), open_error = std::move(open_error), path,
                                  options = std::move(options), report = std::move(report),
                                  completion = worker->completion]() mutable noexcept {
      {
        // Closed at the end of this block: the file is whole before anyone hears "finished".
        try {
          Writer writer(*queue, std::move(db), std::move(open_error), path, options, report,
                        *health);
          writer.run();
        } catch (const std::exception& e) {
          notify(report, fmt::format("Order journal stopped: {}", e.what()));
        } catch (...) {
          notify(report, "Order journal stopped: unknown error");
        }
      }
      // A journal that stopped early refuses further rows rather than queue them forever.
      queue->close();
      completion.mark_finished();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(
        fmt::format("Failed to spawn order-logger thread: {}", e.code().message()));
  }
  // Named from here so that the name is in place before anyone can look for it.
  pthread_setname_np(worker->thread.native_handle(), "order-logger");
  return OrderLogger(std::move(worker));
}

OrderLogger::OrderLogger(std::unique_ptr<Worker> worker) : worker_(std::move(worker)) {}
OrderLogger::OrderLogger(OrderLogger&&) noexcept = default;
OrderLogger& OrderLogger::operator=(OrderLogger&&) noexcept = default;
OrderLogger::~OrderLogger() = default;

void OrderLogger::log_orders(std::string_view account_id, const std::vector<Order>& orders) const {
  if (orders.empty()) return;
  // A journal thread that has ended refuses the batch; the trading goes on without it.
  if (!worker_->queue.push(journal::encode_batch(worker_->broker, account_id, orders))) {
    worker_->health.add_lost(orders.size());
  }
}

void OrderLogger::shutdown() const { worker_->queue.close(); }

bool OrderLogger::shutdown_and_wait(std::chrono::milliseconds bound) const {
  shutdown();
  return worker_->completion.wait_for(bound);
}

JournalCompletion OrderLogger::completion() const { return worker_->completion; }

JournalHealth OrderLogger::health() const { return worker_->health.read(); }

std::size_t OrderLogger::queued_bytes() const { return worker_->queue.memory_bytes(); }

std::size_t OrderLogger::spilled_batches() const { return worker_->queue.spilled_batches(); }

}  // namespace ztx
