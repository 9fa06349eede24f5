// Reads the order journal back for the book: opens the file read-only (never creating, migrating
// or changing it, nor leaving files beside it), checks that it has the columns the book reads,
// and gives orders by time — each order's last version, one per (broker, account, order id), or
// every stored version. It can read while ztx-tui writes the file. A `BookReader` is used by one
// thread at a time; two readers of one file on two threads are fine.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "book.hpp"

namespace ztx::book {

struct ReaderOptions {
  // How long a read waits for a writer's lock before it gives up.
  std::chrono::milliseconds busy_timeout{5000};
  // Set (from any thread) to end a read in progress soon: it then fails. May be null; it must
  // outlive the reader.
  const std::atomic<bool>* stop = nullptr;
};

// Whether a read gives its rows newest first, or as SQLite finds them fastest (for tallies, which
// order them themselves).
enum class Ordering : std::uint8_t { NewestFirst, AsFound };

// The SQL a read runs (the benchmark hands the same to the sqlite3 shell). Its parameters: ?1 and
// ?2 the time range as Julian day numbers, ?3 … ?5 account, symbol, status, ?6 and ?7 the dates
// around the range.
std::string read_sql(const Filter& filter, Versions versions, Ordering ordering);

class BookReader {
 public:
  // The error is one line that names the file and says what is wrong: missing, not SQLite, not a
  // journal (which column is missing), locked past the busy time-out.
  static std::expected<BookReader, std::string> open(const std::filesystem::path& path,
                                                     ReaderOptions options = {});

  // Each row the filter keeps, handed to `visit` one at a time (the same `Order` refilled, so a
  // long export allocates nothing per row). Last versions carry no realized P&L: that is the
  // tally's (book_tally.hpp).
  std::expected<void, std::string> for_each(const Filter& filter, Versions versions,
                                            Ordering ordering,
                                            const std::function<void(const Order&)>& visit);
  // The same rows, collected.
  std::expected<std::vector<Order>, std::string> orders(const Filter& filter, Versions versions,
                                                        Ordering ordering = Ordering::NewestFirst);

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  BookReader(std::unique_ptr<sqlite3, Closer> db, std::filesystem::path path,
             const std::atomic<bool>* stop)
      : db_(std::move(db)), path_(std::move(path)), stop_(stop) {}
  std::string failure(std::string_view what) const;

  std::unique_ptr<sqlite3, Closer> db_;
  std::filesystem::path path_;
  const std::atomic<bool>* stop_;
};

}  // namespace ztx::book
