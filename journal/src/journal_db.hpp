// The journal's SQLite file: opening it (directory, owner-only file, WAL or else the rollback
// journal, the table) and writing drained batches, one transaction per drain; a refused row is
// backed out alone. A `JournalDb` is used by one thread at a time (made on the caller's thread,
// then handed to the journal thread); nothing in it is shared.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "order_rows.hpp"

namespace ztx {

// Receives each failure that would otherwise go unseen: a notice from the set-up (WAL refused),
// and at most one line per batch whose rows could not all be written. Called on the journal
// thread.
using JournalReport = std::function<void(std::string)>;

// Answers in the place of each row's write on the journal thread: SQLITE_OK to let SQLite write
// it, or the error code the write is taken to have failed with (tests make a disk full so).
using WriteFault = std::function<int()>;

namespace journal {

// What a write left for later.
struct WriteOutcome {
  // The batches (by place in the list written) that the disk or the file refused for now (full,
  // locked, failing): to be written again, whole, later.
  std::vector<std::size_t> held;
  // Why, as SQLite says it, for the first of them.
  std::string reason;
};

// Calls the hook; one that throws must not take the journal thread down with it.
void notify(const JournalReport& report, std::string text) noexcept;

// A row on its way to the upsert, with its batch's account and broker (views into the batch).
struct PendingRow {
  std::size_t batch = 0;  // the batch's place in the list written
  std::string_view account_id, broker;
  Column row[kRowColumns];
};

class JournalDb {
 public:
  // Creates the directory, opens (or creates, owner-only) the file, asks for WAL and falls back to
  // the rollback journal where the file system refuses it, creates the table. The error is the
  // reason the journal cannot run at all.
  static std::expected<JournalDb, std::string> open(const std::filesystem::path& path,
                                                    const JournalReport& report,
                                                    WriteFault fault = {});

  // Writes the batches in one transaction; a row without a version of its own gets the journal's
  // (one past its order's newest row), and is left out when it repeats that row. A row the
  // database refuses is rolled back alone and reported with the rest of its batch's failures. A
  // transaction the database ended on its own (a full disk, a lost lock) is written again row by
  // row; a batch with a row the disk refused for now (full, locked) is not reported but held.
  WriteOutcome write(const std::vector<EncodedBatch>& batches, const JournalReport& report);

  // Adds what the book's reads by time need (an index on the order's date, book_sql.hpp) when
  // the file lacks it. On a long journal this takes seconds under the file's write lock: the
  // journal thread does it after the start, and rows queue meanwhile. No column changes.
  std::expected<void, std::string> add_indexes();

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;
  enum class Mode : std::uint8_t { OneTransaction, RowByRow };
  struct Outcome {
    std::size_t failed = 0;
    std::string first_error;
    bool held = false;
    std::string held_reason;
  };

  explicit JournalDb(std::unique_ptr<sqlite3, Closer> db) : db_(std::move(db)) {}
  bool prepare_all();
  bool write_rows(const std::vector<EncodedBatch>& batches, Mode mode,
                  std::vector<Outcome>& outcomes);
  bool abandon();

  std::unique_ptr<sqlite3, Closer> db_;
  WriteFault fault_;
  // Declared after db_: finalized before the database closes.
  Statement begin_, commit_, upsert_, latest_, upsert_many_;
  // A burst's rows go kRowsPerStatement to one statement: SQLite's work for each statement (its
  // start and end, the id sequence's update) then falls on many rows, which pays for the book's
  // index. Measured on a burst of 100,000 rows with the index: 108,000 rows a second against
  // 90,000 at one statement a row (64 rows a statement: 105,000).
  static constexpr std::size_t kRowsPerStatement = 128;
  std::vector<PendingRow> pending_;  // kept between writes for its memory
};

}  // namespace journal
}  // namespace ztx
