// The order journal: every order the program sees is upserted into a SQLite file by the
// "order-logger" thread, so the event loop never waits for the disk. The caller gives the path.
// The loop's call packs each report into compact rows (the table's columns, already encoded) and
// queues them: up to 16 MB in memory, the rest in a spill file the journal reads back, so a burst
// of any size neither blocks the loop nor grows its memory, and no row is dropped (see
// row_queue.hpp). The journal writes whatever is queued in one transaction. Rows the disk refuses
// for now (full, locked) wait in memory, within the same 16 MB, and go when it takes them again;
// a file that would not open is tried again; `health` says how it stands.
// `OrderLogger` owns its thread: dropping it writes everything queued, then joins the thread.
// Use it from one thread (the event loop); the report hook runs on the journal thread;
// `JournalCompletion` may be waited on from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "journal_db.hpp"
#include "journal_health.hpp"
#include "records.hpp"

namespace ztx {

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

// What `start` does with a file it cannot open.
enum class JournalOpen : std::uint8_t {
  // Refuses: the error says why, and no thread starts.
  OrFail,
  // Starts the journal off: rows wait in memory and the file is tried again every `retry_every`.
  OrKeepTrying,
};

struct JournalOptions {
  // The broker whose orders this journal keeps ("dxtrade", "ibkr"): with the account, part of
  // each row's key, so that two brokers' orders never replace each other.
  std::string broker;
  // Queued bytes kept in memory before batches go to the spill file. Small beside the program's
  // whole memory budget (64 MB with a day of orders on screen); at ~1 KB a row it is ~16,000 rows,
  // a tenth of a second of the journal's work.
  // The same bound holds the rows that wait for the disk: past it the oldest go, counted lost.
  std::size_t memory_limit = std::size_t{16} << 20;
  JournalOpen open = JournalOpen::OrFail;
  // The pause before a refused write, or a file that would not open, is tried again.
  std::chrono::milliseconds retry_every{2000};
  // Answers in the place of each row's write (tests make a full disk so); empty: SQLite writes.
  WriteFault write_fault;
};

class OrderLogger {
 public:
  // Opens the journal at `path` on the caller's thread (a few milliseconds; longer only while
  // another program holds the file's write lock, at most the 5 s busy time-out), then starts the
  // "order-logger" thread. The error is why the journal is off, ready for "Journal off: <reason>"
  // (with `JournalOpen::OrKeepTrying`, only a thread that could not start; the journal then
  // starts off, and `health` says why).
  static std::expected<OrderLogger, std::string> start(const std::filesystem::path& path,
                                                      JournalReport report = {},
                                                      JournalOptions options = {});

  OrderLogger(OrderLogger&&) noexcept;
  OrderLogger& operator=(OrderLogger&&) noexcept;
  // Writes everything queued, then joins the thread: it waits as long as the backlog takes (rows
  // the disk still refuses are tried once more, then counted lost).
  ~OrderLogger();

  // Packs the orders as rows of the journal's broker and `account_id` (the report's account, not
  // each order's own) and queues them; nothing for an empty list. Never waits for the journal; once the journal thread
  // has ended the batch is dropped.
  void log_orders(std::string_view account_id, const std::vector<Order>& orders) const;

  // Asks the journal to stop once everything queued so far is written.
  void shutdown() const;

  // `shutdown`, then waits at most `bound` for the rows to be written. True when they were.
  bool shutdown_and_wait(std::chrono::milliseconds bound) const;

  JournalCompletion completion() const;

  // Whether the journal writes, what waits for the disk, what was lost. Any thread.
  JournalHealth health() const;

  // Bytes of rows waiting in memory, and batches that went to the spill file since the start.
  std::size_t queued_bytes() const;
  std::size_t spilled_batches() const;

 private:
  struct Worker;
  explicit OrderLogger(std::unique_ptr<Worker> worker);

  std::unique_ptr<Worker> worker_;
};

}  // namespace ztx
