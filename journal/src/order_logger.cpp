// The journal thread: its start, its loop (drain the queue, write the drain in one transaction,
// give memory back after a burst) and its owner's stop-and-join.
#include "order_logger.hpp"

#include <malloc.h>
#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>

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

void drain(journal::RowQueue& queue, journal::JournalDb& db, const JournalReport& report) {
  std::vector<EncodedBatch> drained;
  std::size_t rows_since_trim = 0;
  while (auto taken = queue.pop(drained, kRowsPerTransaction, kBytesPerTransaction)) {
    db.write(drained, report);
    drained.clear();
    if (auto spill = queue.take_spill_error()) notify(report, "Order journal queue: " + *spill);
    // A burst leaves freed queue memory behind; give it back to the system once the burst is
    // over (the last drain of a burst may be small: what counts is everything since the last
    // trim).
    rows_since_trim += taken->rows;
    if (taken->caught_up && rows_since_trim >= kTrimAfterRows &&
        !queue.wait_for_batches(kQuietBeforeTrim)) {
      drained.shrink_to_fit();
      malloc_trim(0);
      rows_since_trim = 0;
    }
  }
  // The journal is ending, but its owner may live on (a new journal for another account).
  if (rows_since_trim >= kTrimAfterRows) malloc_trim(0);
}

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
  auto db = journal::JournalDb::open(path, report);
  if (!db) return std::unexpected(std::move(db.error()));
  auto worker = std::make_unique<Worker>(path, options);
  try {
    worker->thread = std::thread([queue = &worker->queue, db = std::move(*db),
                                  report = std::move(report),
                                  completion = worker->completion]() mutable noexcept {
      {
        // Closed at the end of this block: the file is whole before anyone hears "finished".
        journal::JournalDb journal = std::move(db);
        try {
          drain(*queue, journal, report);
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
  (void)worker_->queue.push(journal::encode_batch(worker_->broker, account_id, orders));
}

void OrderLogger::shutdown() const { worker_->queue.close(); }

bool OrderLogger::shutdown_and_wait(std::chrono::milliseconds bound) const {
  shutdown();
  return worker_->completion.wait_for(bound);
}

JournalCompletion OrderLogger::completion() const { return worker_->completion; }

std::size_t OrderLogger::queued_bytes() const { return worker_->queue.memory_bytes(); }

std::size_t OrderLogger::spilled_batches() const { return worker_->queue.spilled_batches(); }

}  // namespace ztx
