// The journal's SQLite side: set-up of the file and the batch writer.
#include "journal_db.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "book_sql.hpp"
#include "journal_sql.hpp"

namespace ztx::journal {
namespace {

namespace fs = std::filesystem;
using namespace journal_sql;

// The upsert's parameters of one row: the account, the row's columns, the broker.
constexpr int kUpsertParameters = kRowColumns + 2;

std::string error_text(sqlite3* db) { return sqlite3_errmsg(db); }

// Why a row was not written, with SQLite's code: a full disk or a lost lock passes, a refused
// row does not.
struct RowError {
  int code = SQLITE_ERROR;
  std::string text;
};

RowError row_error(sqlite3* db) { return {sqlite3_extended_errcode(db), error_text(db)}; }

// The disk or the file refused for now; the same row may well be written later.
bool passing(int code) {
  switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL:
    case SQLITE_NOMEM:
      return true;
    default:
      return false;
  }
}

std::expected<void, std::string> execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(error_text(db));
  }
  return {};
}

struct Finalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// Asks for WAL; the answer is the mode the file is in afterwards.
std::expected<void, std::string> enable_wal(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, WAL_PRAGMA, -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(error_text(db));
  }
  const std::unique_ptr<sqlite3_stmt, Finalizer> pragma(raw);
  if (sqlite3_step(pragma.get()) != SQLITE_ROW) return std::unexpected(error_text(db));
  // SQLite keeps the old mode without an error when it cannot switch (e.g. for a memory database).
  const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(pragma.get(), 0));
  const std::string_view answer = mode != nullptr ? mode : "";
  if (answer != "wal") return std::unexpected(fmt::format("journal mode is {}", answer));
  return {};
}

Column text_column(std::string_view text) { return Column{.kind = Column::Kind::Text, .text = text}; }

int bind(sqlite3_stmt* statement, int index, const Column& column) {
  switch (column.kind) {
    case Column::Kind::Text:
      // The batch outlives the step; the statement is reset before the batch goes.
      return sqlite3_bind_text64(statement, index, column.text.data(), column.text.size(),
                                 SQLITE_STATIC, SQLITE_UTF8);
    case Column::Kind::Integer:
      return sqlite3_bind_int64(statement, index, column.integer);
    case Column::Kind::Real:
      return sqlite3_bind_double(statement, index, column.real);
    case Column::Kind::Null:
      break;
  }
  return sqlite3_bind_null(statement, index);
}

// The upsert's parameters of one row, from `first` on: the account, the row's columns, the broker.
int bind_row(sqlite3_stmt* statement, int first, const PendingRow& pending) {
  int rc = bind(statement, first, text_column(pending.account_id));
  for (int i = 0; i < kRowColumns && rc == SQLITE_OK; ++i) {
    rc = bind(statement, first + 1 + i, pending.row[i]);
  }
  if (rc == SQLITE_OK) rc = bind(statement, first + 1 + kRowColumns, text_column(pending.broker));
  return rc;
}

// What the write seam, when set, answers in the place of the row's write (tests).
std::optional<RowError> injected_fault(const WriteFault& fault) {
  if (!fault) return std::nullopt;
  if (const int injected = fault(); injected != SQLITE_OK) {
    return RowError{injected, sqlite3_errstr(injected)};
  }
  return std::nullopt;
}

// Rows through an upsert with room for exactly that many (the single-row statement or the
// many-row one): all written, or none (SQLite backs a failed statement out whole) and the error
// says why. The write seam answers for each row in the write's place.
std::expected<void, RowError> upsert_rows(sqlite3* db, sqlite3_stmt* upsert,
                                          std::span<const PendingRow> rows,
                                          const WriteFault& fault) {
  std::expected<void, RowError> result;
  int rc = SQLITE_OK;
  for (std::size_t r = 0; r < rows.size() && rc == SQLITE_OK; ++r) {
    rc = bind_row(upsert, static_cast<int>(r) * kUpsertParameters + 1, rows[r]);
    if (rc == SQLITE_OK && result) {
      if (auto injected = injected_fault(fault)) result = std::unexpected(std::move(*injected));
    }
  }
  if (result && (rc != SQLITE_OK || sqlite3_step(upsert) != SQLITE_DONE)) {
    result = std::unexpected(row_error(db));
  }
  sqlite3_reset(upsert);
  return result;
}

// The upsert with room for `rows` rows: the same columns, one group of values per row, each
// group's parameters in the single-row statement's order.
std::string many_rows_upsert_sql(int rows) {
  const std::string_view single = UPSERT_SQL;
  std::string sql(single.substr(0, single.find("VALUES") + 6));
  for (int r = 0; r < rows; ++r) {
    sql += r == 0 ? " (" : ", (";
    for (int p = 0; p < kUpsertParameters; ++p) sql += p == 0 ? "?" : ", ?";
    sql += ')';
  }
  return sql;
}

// The row's columns held against the newest row of its order: instrument … transaction_time.
// Not the chain id: for IBKR it is only the id the report came under, which says nothing new.
constexpr int kRecordColumns[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
constexpr int kAveragePrice = 10;
constexpr int kFilledQuantity = 11;
// The latest-row statement's column that holds a row column.
int latest_column(int row_column) { return row_column == 1 ? 1 : row_column - 1; }

bool same_value(const Column& column, sqlite3_stmt* latest, int index) {
  const int type = sqlite3_column_type(latest, index);
  switch (column.kind) {
    case Column::Kind::Null:
      return type == SQLITE_NULL;
    case Column::Kind::Text: {
      if (type != SQLITE_TEXT) return false;
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(latest, index));
      return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(latest, index))) ==
             column.text;
    }
    case Column::Kind::Integer:
      return type == SQLITE_INTEGER && sqlite3_column_int64(latest, index) == column.integer;
    case Column::Kind::Real:
      return (type == SQLITE_FLOAT || type == SQLITE_INTEGER) &&
             sqlite3_column_double(latest, index) == column.real;
  }
  return false;
}

// Whether the row is of a broker that reports no version of its own (IBKR).
bool needs_version(const Column (&row)[kRowColumns]) {
  return row[2].kind == Column::Kind::Null && row[0].kind == Column::Kind::Text;
}

// Gives a row whose broker reports no version (IBKR) the journal's own: one past the newest row
// of its order when the report changes the order, none at all when it repeats that row (a
// reconnect or a refresh reports every order again). A report without the filled quantity (an
// open order ahead of its status) keeps the one the journal has, and one without an average fill
// price (TWS's completed orders carry none) keeps the journal's for the same fill.
// False when the row is already there.
std::expected<bool, RowError> version_row(sqlite3* db, sqlite3_stmt* latest,
                                          PendingRow& pending) {
  Column(&row)[kRowColumns] = pending.row;
  if (!needs_version(row)) return true;
  int rc = bind(latest, 1, text_column(pending.broker));
  if (rc == SQLITE_OK) rc = bind(latest, 2, text_column(pending.account_id));
  if (rc == SQLITE_OK) rc = bind(latest, 3, row[0]);
  if (rc != SQLITE_OK) return std::unexpected(row_error(db));
  rc = sqlite3_step(latest);
  bool write = true;
  if (rc == SQLITE_ROW) {
    // TWS sends an open order ahead of its status: that report says nothing of the fills.
    const int filled = latest_column(kFilledQuantity);
    if (row[kFilledQuantity].kind == Column::Kind::Null &&
        sqlite3_column_type(latest, filled) != SQLITE_NULL) {
      row[kFilledQuantity] = Column{.kind = Column::Kind::Real,
                                    .real = sqlite3_column_double(latest, filled)};
    }
    const int average = latest_column(kAveragePrice);
    if (row[kAveragePrice].kind == Column::Kind::Null &&
        sqlite3_column_type(latest, average) != SQLITE_NULL &&
        same_value(row[kFilledQuantity], latest, latest_column(kFilledQuantity))) {
      row[kAveragePrice] = Column{.kind = Column::Kind::Real,
                                  .real = sqlite3_column_double(latest, average)};
    }
    write = false;
    for (const int column : kRecordColumns) {
      if (!same_value(row[column], latest, latest_column(column))) write = true;
    }
    row[2] = Column{.kind = Column::Kind::Integer, .integer = sqlite3_column_int64(latest, 0) + 1};
  } else if (rc == SQLITE_DONE) {
    row[2] = Column{.kind = Column::Kind::Integer, .integer = 1};
  }
  std::expected<bool, RowError> result = write;
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) result = std::unexpected(row_error(db));
  sqlite3_reset(latest);
  return result;
}

// A journal of the first kind (keyed by order id and version alone) becomes one keyed by broker,
// account, order id and version, all in one transaction: a failure leaves the file as it was.
std::expected<void, std::string> migrate_to_broker_key(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, KEYED_BY_ORDER_ALONE_SQL, -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(error_text(db));
  }
  std::unique_ptr<sqlite3_stmt, Finalizer> check(raw);
  if (sqlite3_step(check.get()) != SQLITE_ROW) return std::unexpected(error_text(db));
  const bool old_kind = sqlite3_column_int(check.get(), 0) != 0;
  check.reset();  // a statement still reading the schema would lock the table against the move
  if (!old_kind) return {};
  // Taken at once: another program writing the old table must not slip in between the steps.
  if (auto begun = execute(db, "BEGIN IMMEDIATE"); !begun) return begun;
  for (const char* step : {SET_ASIDE_OLD_TABLE_SQL, CREATE_TABLE_SQL, COPY_OLD_ROWS_SQL}) {
    if (auto done = execute(db, step); !done) {
      (void)execute(db, "ROLLBACK");
      return done;
    }
  }
  if (auto committed = execute(db, "COMMIT"); !committed) {
    if (sqlite3_get_autocommit(db) == 0) (void)execute(db, "ROLLBACK");
    return committed;
  }
  return {};
}

bool step_done(sqlite3_stmt* statement) {
  const bool done = sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_reset(statement);
  return done;
}

}  // namespace

void notify(const JournalReport& report, std::string text) noexcept {
  if (!report) return;
  try {
    report(std::move(text));
  } catch (...) {
  }
}

std::expected<JournalDb, std::string> JournalDb::open(const fs::path& path,
                                                      const JournalReport& report,
                                                      WriteFault fault) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("Failed to create DB directory: {}", ec.message()));
  }

  // The journal holds account and order data. SQLite would create it 0644 (and its -wal and -shm
  // files with the same bits); made here first, it is its owner's alone. An existing file keeps
  // the bits it has.
  if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) {
    ::close(fd);
  }

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
  JournalDb journal{std::unique_ptr<sqlite3, Closer>(raw)};
  sqlite3* db = journal.db_.get();
  if (rc != SQLITE_OK) {
    const std::string reason = db != nullptr ? error_text(db) : sqlite3_errstr(rc);
    return std::unexpected(fmt::format("Failed to open orders DB: {}", reason));
  }
  // Another journal may still be draining into the same file while this one starts.
  if (sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS) != SQLITE_OK) {
    return std::unexpected(fmt::format("Failed to open orders DB: {}", error_text(db)));
  }

  // Before anything is written: the page size is fixed once the file has its first page.
  if (auto pages = execute(db, PAGE_SIZE_PRAGMA); !pages) {
    notify(report, fmt::format("Failed to set the page size: {}", pages.error()));
  }
  if (auto wal = enable_wal(db); !wal) {
    // Some network and FUSE file systems refuse WAL: SQLite's rollback journal still keeps every
    // committed row; only the journal's speed suffers, so it carries on that way.
    if (auto rollback = execute(db, ROLLBACK_JOURNAL_PRAGMA); !rollback) {
      return std::unexpected(fmt::format("Failed to set WAL mode: {}", wal.error()));
    }
    notify(report, fmt::format("WAL mode refused ({}): using the rollback journal", wal.error()));
  }
  // With WAL every commit still survives a crash of the program; only a power loss can take the
  // last few rows, which does not justify an fsync per commit for a journal.
  if (auto sync = execute(db, SYNCHRONOUS_PRAGMA); !sync) {
    notify(report, fmt::format("Failed to set synchronous mode: {}", sync.error()));
  }

  if (auto migrated = migrate_to_broker_key(db); !migrated) {
    return std::unexpected(fmt::format("Failed to key the orders by broker and account: {}",
                                       migrated.error()));
  }
  if (auto table = execute(db, CREATE_TABLE_SQL); !table) {
    return std::unexpected(fmt::format("Failed to create orders table: {}", table.error()));
  }
  journal.fault_ = std::move(fault);
  if (!journal.prepare_all()) {
    return std::unexpected(fmt::format("Failed to prepare the orders upsert: {}", error_text(db)));
  }
  return journal;
}

bool JournalDb::prepare_all() {
  const auto prepare = [&](const char* sql) {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    return Statement(raw);
  };
  begin_ = prepare("BEGIN");
  commit_ = prepare("COMMIT");
  upsert_ = prepare(UPSERT_SQL);
  latest_ = prepare(LATEST_ROW_SQL);
  upsert_many_ = prepare(many_rows_upsert_sql(kRowsPerStatement).c_str());
  return begin_ && commit_ && upsert_ && latest_ && upsert_many_;
}

WriteOutcome JournalDb::write(const std::vector<EncodedBatch>& batches, const JournalReport& report) {
  std::vector<Outcome> outcomes;
  if (!write_rows(batches, Mode::OneTransaction, outcomes)) {
    write_rows(batches, Mode::RowByRow, outcomes);
  }
  WriteOutcome outcome;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    if (outcomes[i].held) {
      // Written again whole later: its rows already on file are written the same again.
      if (outcome.held.empty()) outcome.reason = outcomes[i].held_reason;
      outcome.held.push_back(i);
    } else if (outcomes[i].failed > 0) {
      notify(report, fmt::format("Failed to write {} of {} orders for account {}: {}",
                                 outcomes[i].failed, batches[i].rows,
                                 BatchReader(batches[i]).account_id(), outcomes[i].first_error));
    }
  }
  return outcome;
}

// False when the transaction was lost and nothing of it is on disk.
bool JournalDb::write_rows(const std::vector<EncodedBatch>& batches, Mode mode,
                           std::vector<Outcome>& outcomes) {
  sqlite3* db = db_.get();
  const bool transaction = mode == Mode::OneTransaction;
  if (transaction && !step_done(begin_.get())) return false;
  outcomes.assign(batches.size(), Outcome{});
  pending_.clear();
  // A refused row needs no savepoint of its own: SQLite backs a failed statement out whole (a
  // replaced version included) and keeps the rows before it in the transaction. An error that
  // ends the transaction itself shows as autocommit, and the drain is written again row by row.
  const auto note = [&](const PendingRow& row, std::expected<void, RowError> written) {
    Outcome& outcome = outcomes[row.batch];
    if (written) return;
    if (passing(written.error().code)) {
      if (!outcome.held) outcome.held_reason = std::move(written.error().text);
      outcome.held = true;
    } else if (outcome.failed++ == 0) {
      outcome.first_error = std::move(written.error().text);
    }
  };
  // The rows waiting for the upsert: at once when there are enough of them and a transaction
  // holds them, else (or when that statement is refused) one by one. False once the transaction
  // has ended.
  const auto flush = [&] {
    const bool at_once = transaction && pending_.size() == kRowsPerStatement;
    if (at_once && upsert_rows(db, upsert_many_.get(), pending_, fault_)) {
      pending_.clear();
      return true;
    }
    if (transaction && sqlite3_get_autocommit(db) != 0) return false;
    for (const PendingRow& row : pending_) {
      note(row, upsert_rows(db, upsert_.get(), {&row, 1}, fault_));
      if (transaction && sqlite3_get_autocommit(db) != 0) return false;
    }
    pending_.clear();
    return true;
  };
  for (std::size_t i = 0; i < batches.size(); ++i) {
    BatchReader reader(batches[i]);
    PendingRow row{.batch = i, .account_id = reader.account_id(), .broker = reader.broker()};
    while (reader.next(row.row)) {
      if (needs_version(row.row)) {
        // Its version is one past the newest row of its order on file: every row before it must
        // be there first.
        if (!flush()) return false;
        auto versioned = version_row(db, latest_.get(), row);
        if (versioned && !*versioned) continue;  // already in the journal
        note(row, versioned ? upsert_rows(db, upsert_.get(), {&row, 1}, fault_)
                            : std::unexpected(std::move(versioned.error())));
        if (transaction && sqlite3_get_autocommit(db) != 0) return false;
        continue;
      }
      pending_.push_back(row);
      if (pending_.size() == kRowsPerStatement && !flush()) return false;
    }
  }
  if (!flush()) return false;
  if (transaction && !step_done(commit_.get())) return abandon();
  return true;
}

std::expected<void, std::string> JournalDb::add_indexes() {
  return execute(db_.get(), book_sql::DATE_INDEX_SQL);
}

bool JournalDb::abandon() {
  if (sqlite3_get_autocommit(db_.get()) == 0) (void)execute(db_.get(), "ROLLBACK");
  return false;
}

}  // namespace ztx::journal
