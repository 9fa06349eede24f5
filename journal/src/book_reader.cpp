// The book's reads: a read-only open that leaves the file and its directory as they were, the
// journal's columns checked, and the queries by time.
#include "book_reader.hpp"

#include <array>
#include <cmath>
#include <fstream>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "book_sql.hpp"
#include "trading_day.hpp"

namespace ztx::book {
namespace {

namespace fs = std::filesystem;

struct Finalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// The first bytes of every SQLite file, and where its header says WAL (2) or the rollback
// journal (1).
constexpr std::string_view kMagic{"SQLite format 3\0", 16};
constexpr std::size_t kReadVersionAt = 18;
constexpr std::size_t kHeaderBytes = 100;

enum class FileKind : std::uint8_t { Missing, NotAFile, Unreadable, NotSqlite, Empty, Rollback, Wal };

FileKind file_kind(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) return FileKind::Missing;
  if (!fs::is_regular_file(status)) return FileKind::NotAFile;
  std::ifstream in(path, std::ios::binary);
  if (!in) return FileKind::Unreadable;
  std::array<char, kHeaderBytes> header{};
  in.read(header.data(), header.size());
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got == 0) return FileKind::Empty;
  if (got < kHeaderBytes || std::string_view(header.data(), kMagic.size()) != kMagic) {
    return FileKind::NotSqlite;
  }
  return header[kReadVersionAt] == 2 ? FileKind::Wal : FileKind::Rollback;
}

// A path as a URI's path: everything but the unreserved characters and '/' percent-encoded.
std::string uri_path(const fs::path& path) {
  std::string out;
  for (const unsigned char c : fs::absolute(path).string()) {
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// How to open the file so that nothing is written. A read-only connection to a WAL journal
// creates the -wal and -shm files beside it when they are not there (SQLite needs the shared
// memory to read), and leaves them behind. They are there while a writer has the file open; when
// they are not, no writer has it open, every row is in the file itself, and it is opened as
// immutable: read without locks or shared memory. (A writer that opened, wrote and closed within
// the read would fold its rows into the file as it closes: it writes a few rows a second, folds
// only on closing, and a read lasts milliseconds.) A rollback journal is read under SQLite's
// shared lock, which creates nothing.
std::string open_uri(const fs::path& path, FileKind kind) {
  fs::path wal = path;
  wal += "-wal";
  std::error_code ec;
  const bool writer_files = fs::exists(wal, ec);
  const bool immutable = kind == FileKind::Wal && !writer_files;
  return fmt::format("file:{}?{}", uri_path(path), immutable ? "immutable=1" : "mode=ro");
}

std::optional<std::string> text(sqlite3_stmt* s, int i) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  if (t == nullptr) return std::nullopt;
  return std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}

// Refills `into` without letting go of its buffers.
void assign(std::string& into, sqlite3_stmt* s, int i) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  if (t == nullptr) {
    into.clear();
  } else {
    into.assign(t, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
  }
}

void assign(std::optional<std::string>& into, sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) {
    into.reset();
    return;
  }
  if (!into) into.emplace();
  assign(*into, s, i);
}

std::optional<double> number(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(s, i);
}

std::optional<double> positive(sqlite3_stmt* s, int i) {
  const auto value = number(s, i);
  return value ? std::optional<double>(std::fabs(*value)) : std::nullopt;
}

LegEffect effect_of(sqlite3_stmt* s, int i) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  if (t == nullptr) return LegEffect::Other;
  const std::string_view effect(t);
  if (effect == "OPENING") return LegEffect::Opening;
  if (effect == "CLOSING") return LegEffect::Closing;
  return LegEffect::Other;
}

// Milliseconds between SQLite's Julian day epoch and the Unix epoch: SQLite counts a Julian day
// number as these milliseconds / 86,400,000, and the same arithmetic back gives its instant.
constexpr std::int64_t kJulianEpochMs = 210866760000000;
constexpr double kMsPerDay = 86400000.0;

double julian_of(std::int64_t ms) { return static_cast<double>(ms + kJulianEpochMs) / kMsPerDay; }
std::int64_t ms_of(double julian) { return std::llround(julian * kMsPerDay) - kJulianEpochMs; }

// The trading day of each row in turn; rows come mostly by time, so the day is mostly looked up
// once a day.
class DayCache {
 public:
  std::optional<std::chrono::year_month_day> at(std::int64_t ms) {
    if (!day_ || ms < day_->start_ms || ms >= day_->end_ms) day_ = trading_day_at(ms);
    if (!day_) return std::nullopt;
    return day_->date;
  }

 private:
  std::optional<TradingDay> day_;
};

// The WHERE of a read: the dates around the time range on `date` (which the index finds), the
// range itself on `time`.
std::string where_clause(const Filter& filter, const char* date, const char* time) {
  std::string where = fmt::format("{} IS NOT NULL", time);
  if (filter.from_ms) where += fmt::format(" AND {} >= ?6 AND {} >= ?1", date, time);
  if (filter.to_ms) where += fmt::format(" AND {} <= ?7 AND {} < ?2", date, time);
  return where;
}

// The date of `ms` moved by `days`, as the journal writes dates.
std::string date_around(std::int64_t ms, int days) {
  return epoch_ms_to_iso(ms + days * std::int64_t{86'400'000}).substr(0, 10);
}

std::string filter_clause(const Filter& filter) {
  std::string where;
  if (filter.account) where += " AND o.account_id = ?3";
  if (filter.symbol) where += " AND o.instrument = ?4";
  if (filter.status) where += " AND o.status = ?5";
  return where;
}

}  // namespace

std::string read_sql(const Filter& filter, Versions versions, Ordering ordering) {
  using namespace book_sql;
  // By date first, which the index gives in order, so that only the rows of one date at a time
  // are sorted by their instants.
  const std::string order_by =
      ordering == Ordering::NewestFirst
          ? fmt::format(" ORDER BY {} DESC, {} DESC, o.id DESC", DATE_OF_O, TIME_OF_O)
          : std::string();
  if (versions == Versions::All) {
    return fmt::format("SELECT {} FROM orders o WHERE {}{}{}", BOOK_COLUMNS,
                       where_clause(filter, DATE_OF_O, TIME_OF_O), filter_clause(filter), order_by);
  }
  // The orders with a version in the range, then of each its last version, kept when it is in the
  // range too: an order is on the day of its last version.
  return fmt::format(
      "WITH k AS (SELECT DISTINCT broker, account_id, order_id FROM orders WHERE {}) "
      "SELECT {}, {} FROM k JOIN orders o ON o.id = {} WHERE {}{}{}",
      where_clause(filter, DATE_OF_ROW, TIME_OF_ROW), BOOK_COLUMNS, EFFECT_COLUMN,
      LAST_VERSION_OF_K, where_clause(filter, DATE_OF_O, TIME_OF_O), filter_clause(filter),
      order_by);
}

std::string BookReader::failure(std::string_view what) const {
  return fmt::format("Cannot read the journal {}: {}", path_.string(), what);
}

std::expected<BookReader, std::string> BookReader::open(const fs::path& path,
                                                        ReaderOptions options) {
  const auto fail = [&](std::string_view what) {
    return std::unexpected(fmt::format("Cannot read the journal {}: {}", path.string(), what));
  };
  const FileKind kind = file_kind(path);
  switch (kind) {
    case FileKind::Missing: return fail("no such file");
    case FileKind::NotAFile: return fail("not a file");
    case FileKind::Unreadable: return fail("permission denied");
    case FileKind::NotSqlite: return fail("not a SQLite database");
    case FileKind::Empty: return fail("the file is empty (no orders table)");
    case FileKind::Rollback:
    case FileKind::Wal: break;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(open_uri(path, kind).c_str(), &raw,
                                 // One thread at a time (the class's rule): no mutex per call.
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  BookReader reader(std::unique_ptr<sqlite3, Closer>(raw), path, options.stop);
  if (rc != SQLITE_OK) return fail(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(raw, static_cast<int>(options.busy_timeout.count()));
  if (options.stop != nullptr) {
    // Asked every few thousand steps of SQLite's machine: a long read ends within a millisecond.
    sqlite3_progress_handler(
        raw, 4096,
        [](void* stop) { return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0; },
        const_cast<std::atomic<bool>*>(options.stop));
  }

  sqlite3_stmt* columns = nullptr;
  int step = sqlite3_prepare_v2(raw, "SELECT name FROM pragma_table_info('orders')", -1, &columns,
                                nullptr);
  const Statement check(columns);
  std::set<std::string, std::less<>> names;
  if (step == SQLITE_OK) {
    while ((step = sqlite3_step(columns)) == SQLITE_ROW) names.insert(*text(columns, 0));
  }
  if (step != SQLITE_DONE) {
    if ((step & 0xff) == SQLITE_BUSY || (step & 0xff) == SQLITE_LOCKED) {
      return fail(fmt::format("locked by another program for longer than the busy time-out ({} ms)",
                              options.busy_timeout.count()));
    }
    if ((step & 0xff) == SQLITE_NOTADB) return fail("not a SQLite database");
    return fail(sqlite3_errmsg(raw));
  }
  if (names.empty()) return fail("no orders table");
  for (const char* column : book_sql::REQUIRED_COLUMNS) {
    if (!names.contains(column)) {
      return fail(fmt::format("the orders table has no column `{}`", column));
    }
  }
  return reader;
}

std::expected<void, std::string> BookReader::for_each(const Filter& filter, Versions versions,
                                                      Ordering ordering,
                                                      const std::function<void(const Order&)>& visit) {
  sqlite3* db = db_.get();
  sqlite3_stmt* raw = nullptr;
  const std::string sql = read_sql(filter, versions, ordering);
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(failure(sqlite3_errmsg(db)));
  }
  const Statement query(raw);
  if (filter.from_ms) sqlite3_bind_double(raw, 1, julian_of(*filter.from_ms));
  if (filter.to_ms) sqlite3_bind_double(raw, 2, julian_of(*filter.to_ms));
  const std::string from_date = filter.from_ms ? date_around(*filter.from_ms, -1) : std::string();
  const std::string to_date = filter.to_ms ? date_around(*filter.to_ms - 1, +1) : std::string();
  if (filter.from_ms) sqlite3_bind_text(raw, 6, from_date.data(), static_cast<int>(from_date.size()), SQLITE_STATIC);
  if (filter.to_ms) sqlite3_bind_text(raw, 7, to_date.data(), static_cast<int>(to_date.size()), SQLITE_STATIC);
  const auto bind_text = [&](int index, const std::optional<std::string>& value) {
    if (value) sqlite3_bind_text(raw, index, value->data(), static_cast<int>(value->size()), SQLITE_STATIC);
  };
  bind_text(3, filter.account);
  bind_text(4, filter.symbol);
  bind_text(5, filter.status);

  Order row;
  DayCache days;
  int rc = SQLITE_DONE;
  const auto stopped = [&] { return stop_ != nullptr && stop_->load(); };
  while (!stopped() && (rc = sqlite3_step(raw)) == SQLITE_ROW) {
    row.row_id = sqlite3_column_int64(raw, 0);
    assign(row.broker, raw, 1);
    assign(row.account_id, raw, 2);
    assign(row.order_id, raw, 3);
    row.version = sqlite3_column_type(raw, 4) == SQLITE_NULL
                      ? std::nullopt
                      : std::optional<std::int64_t>(sqlite3_column_int64(raw, 4));
    assign(row.time, raw, 5);
    row.time_ms = ms_of(sqlite3_column_double(raw, 6));
    const auto day = days.at(row.time_ms);
    if (!day) return std::unexpected(failure(fmt::format("no time-zone data for {}", kTradingDayZone)));
    row.day = *day;
    assign(row.symbol, raw, 7);
    assign(row.side, raw, 8);
    assign(row.type, raw, 9);
    assign(row.status, raw, 10);
    assign(row.tif, raw, 11);
    row.quantity = positive(raw, 12);
    row.filled_quantity = positive(raw, 13);
    row.limit_price = number(raw, 14);
    row.average_price = number(raw, 15);
    row.effect = versions == Versions::Last ? effect_of(raw, 16) : LegEffect::Other;
    row.realized_pnl.reset();
    visit(row);
  }
  if (stopped() || rc == SQLITE_INTERRUPT) return std::unexpected(failure("interrupted"));
  if (rc != SQLITE_DONE) {
    if ((rc & 0xff) == SQLITE_BUSY) {
      return std::unexpected(failure("locked by another program for longer than the busy time-out"));
    }
    return std::unexpected(failure(sqlite3_errmsg(db)));
  }
  return {};
}

std::expected<std::vector<Order>, std::string> BookReader::orders(const Filter& filter,
                                                                  Versions versions,
                                                                  Ordering ordering) {
  std::vector<Order> out;
  auto read = for_each(filter, versions, ordering, [&](const Order& row) { out.push_back(row); });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

}  // namespace ztx::book
