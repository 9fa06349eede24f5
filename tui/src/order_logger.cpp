// The journal thread and its SQLite file: set-up, the upsert of one order per row, the queue loop
// that writes whatever is queued in one transaction, and the start of the detached "order-logger"
// thread.
#include "order_logger.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "home.hpp"
#include "journal_sql.hpp"

namespace ztx {
namespace {

namespace fs = std::filesystem;

// Most rows one transaction holds when a backlog is drained.
constexpr std::size_t kRowsPerTransaction = 20'000;
// A drain at least this large may have left memory worth returning.
constexpr std::size_t kTrimAfterRows = 2'000;

using namespace journal_sql;

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The hook belongs to the caller; one that throws must not take the journal thread down with it.
void notify(const JournalReport& report, std::string text) noexcept {
  if (!report) return;
  try {
    report(std::move(text));
  } catch (...) {
  }
}

std::string error_text(sqlite3* db) { return sqlite3_errmsg(db); }

std::expected<void, std::string> execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(error_text(db));
  }
  return {};
}

// Asks for WAL; the answer is the mode the file is in afterwards.
std::expected<void, std::string> enable_wal(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, WAL_PRAGMA, -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(error_text(db));
  }
  const Statement pragma(raw);
  if (sqlite3_step(pragma.get()) != SQLITE_ROW) return std::unexpected(error_text(db));
  // SQLite keeps the old mode without an error when it cannot switch (e.g. for a memory database).
  const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(pragma.get(), 0));
  const std::string_view answer = mode != nullptr ? mode : "";
  if (answer != "wal") return std::unexpected(fmt::format("journal mode is {}", answer));
  return {};
}

std::expected<Database, std::string> open_journal(const fs::path& path,
                                                  const JournalReport& report) {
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
  Database db(raw);
  if (rc != SQLITE_OK) {
    const std::string reason = db ? error_text(db.get()) : sqlite3_errstr(rc);
    return std::unexpected(fmt::format("Failed to open orders DB: {}", reason));
  }
  // Another journal may still be draining into the same file while this one starts.
  if (sqlite3_busy_timeout(db.get(), BUSY_TIMEOUT_MS) != SQLITE_OK) {
    return std::unexpected(fmt::format("Failed to open orders DB: {}", error_text(db.get())));
  }

  if (auto wal = enable_wal(db.get()); !wal) {
    // Some network and FUSE file systems refuse WAL: SQLite's rollback journal still keeps every
    // committed row; only the journal's speed suffers, so it carries on that way.
    if (auto rollback = execute(db.get(), ROLLBACK_JOURNAL_PRAGMA); !rollback) {
      return std::unexpected(fmt::format("Failed to set WAL mode: {}", wal.error()));
    }
    notify(report, fmt::format("WAL mode refused ({}): using the rollback journal", wal.error()));
  }
  // With WAL every commit still survives a crash of the program; only a power loss can take the
  // last few rows, which does not justify an fsync per row for a journal.
  if (auto sync = execute(db.get(), SYNCHRONOUS_PRAGMA); !sync) {
    notify(report, fmt::format("Failed to set synchronous mode: {}", sync.error()));
  }

  if (auto table = execute(db.get(), CREATE_TABLE_SQL); !table) {
    return std::unexpected(fmt::format("Failed to create orders table: {}", table.error()));
  }
  return db;
}

int bind(sqlite3_stmt* statement, int index, const std::optional<std::string>& value) {
  if (!value) return sqlite3_bind_null(statement, index);
  return sqlite3_bind_text64(statement, index, value->data(), value->size(), SQLITE_STATIC,
                             SQLITE_UTF8);
}

int bind(sqlite3_stmt* statement, int index, const std::optional<double>& value) {
  return value ? sqlite3_bind_double(statement, index, *value) : sqlite3_bind_null(statement, index);
}

int bind(sqlite3_stmt* statement, int index, const std::optional<std::int64_t>& value) {
  return value ? sqlite3_bind_int64(statement, index, *value) : sqlite3_bind_null(statement, index);
}

int bind(sqlite3_stmt* statement, int index, const std::optional<bool>& value) {
  return value ? sqlite3_bind_int(statement, index, *value ? 1 : 0)
               : sqlite3_bind_null(statement, index);
}

// One row, committed on its own (no transaction spans a batch).
std::expected<void, std::string> write_order(sqlite3* db, sqlite3_stmt* upsert,
                                             const std::string& account_id, const Order& order) {
  const std::optional<std::string> account(account_id);
  const std::optional<std::string> raw_json(encode_order(order));
  const int bound[] = {
      bind(upsert, 1, account),
      bind(upsert, 2, order.order_id),
      bind(upsert, 3, order.order_chain_id),
      bind(upsert, 4, order.version),
      bind(upsert, 5, order.instrument),
      bind(upsert, 6, order.side),
      bind(upsert, 7, order.type),
      bind(upsert, 8, order.status),
      bind(upsert, 9, order.final_status),
      bind(upsert, 10, order.quantity),
      bind(upsert, 11, order.limit_price),
      bind(upsert, 12, order.average_price),
      bind(upsert, 13, order.filled_quantity),
      bind(upsert, 14, order.tif),
      bind(upsert, 15, order.issue_time),
      bind(upsert, 16, order.transaction_time),
      bind(upsert, 17, raw_json),
  };
  std::expected<void, std::string> result;
  for (const int rc : bound) {
    if (rc != SQLITE_OK) {
      result = std::unexpected(error_text(db));
      break;
    }
  }
  if (result && sqlite3_step(upsert) != SQLITE_DONE) result = std::unexpected(error_text(db));
  // The bound texts die with this call; the statement must not keep pointing at them.
  sqlite3_reset(upsert);
  sqlite3_clear_bindings(upsert);
  return result;
}

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  return Statement(raw);
}

bool step_done(sqlite3_stmt* statement) {
  const bool done = sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_reset(statement);
  return done;
}

// Everything drained from the queue at once is written in one transaction, so a burst costs one
// commit instead of one per row. Each row sits in a savepoint of its own: a row the database
// refuses is rolled back alone and the rest of its batch still lands. The statements are prepared
// on first use and kept.
class Journal {
 public:
  explicit Journal(Database db) : db_(std::move(db)) {}

  void write(const std::vector<LogEvent::OrderBatch>& batches, const JournalReport& report) {
    if (!prepared() && !prepare_all()) {
      for (const auto& batch : batches) {
        const auto total = batch.orders.size();
        notify(report, fmt::format("Failed to write {} of {} orders for account {}: {}", total,
                                   total, batch.account_id, error_text(db_.get())));
      }
      return;
    }
    std::vector<Outcome> outcomes;
    // A transaction the database ended on its own (a full disk, a lost lock) or could not
    // commit keeps none of its rows: they are written again, each committed on its own.
    if (!write_rows(batches, Mode::OneTransaction, outcomes)) {
      write_rows(batches, Mode::RowByRow, outcomes);
    }
    for (std::size_t i = 0; i < batches.size(); ++i) {
      if (outcomes[i].failed > 0) {
        notify(report, fmt::format("Failed to write {} of {} orders for account {}: {}",
                                   outcomes[i].failed, batches[i].orders.size(),
                                   batches[i].account_id, outcomes[i].first_error));
      }
    }
  }

 private:
  enum class Mode : std::uint8_t { OneTransaction, RowByRow };
  struct Outcome {
    std::size_t failed = 0;
    std::string first_error;
  };

  bool prepared() const { return upsert_ != nullptr; }

  bool prepare_all() {
    begin_ = prepare(db_.get(), "BEGIN");
    commit_ = prepare(db_.get(), "COMMIT");
    savepoint_ = prepare(db_.get(), "SAVEPOINT journal_row");
    release_ = prepare(db_.get(), "RELEASE journal_row");
    rollback_to_ = prepare(db_.get(), "ROLLBACK TO journal_row");
    upsert_ = prepare(db_.get(), UPSERT_SQL);
    return begin_ && commit_ && savepoint_ && release_ && rollback_to_ && upsert_;
  }

  // False when the transaction was lost and nothing of it is on disk.
  bool write_rows(const std::vector<LogEvent::OrderBatch>& batches, Mode mode,
                  std::vector<Outcome>& outcomes) {
    sqlite3* db = db_.get();
    const bool transaction = mode == Mode::OneTransaction;
    if (transaction && !step_done(begin_.get())) return false;
    outcomes.assign(batches.size(), Outcome{});
    for (std::size_t i = 0; i < batches.size(); ++i) {
      for (const Order& order : batches[i].orders) {
        if (transaction && !step_done(savepoint_.get())) return abandon();
        auto written = write_order(db, upsert_.get(), batches[i].account_id, order);
        if (!written && outcomes[i].failed++ == 0) outcomes[i].first_error = std::move(written.error());
        if (!transaction) continue;
        if (sqlite3_get_autocommit(db) != 0) return false;  // the database rolled it all back
        if (!written && !step_done(rollback_to_.get())) return abandon();
        if (!step_done(release_.get())) return abandon();
      }
    }
    if (transaction && !step_done(commit_.get())) return abandon();
    return true;
  }

  bool abandon() {
    if (sqlite3_get_autocommit(db_.get()) == 0) (void)execute(db_.get(), "ROLLBACK");
    return false;
  }

  Database db_;
  // Declared after db_: finalized before the database closes.
  Statement begin_, commit_, savepoint_, release_, rollback_to_, upsert_;
};

void run_journal(const fs::path& path, Receiver<LogEvent> receiver, const JournalReport& report,
                 JournalCompletion completion) noexcept {
  try {
    if (auto result = logger_thread(path, std::move(receiver), report); !result) {
      notify(report, std::move(result.error()));
    }
  } catch (const std::exception& e) {
    notify(report, fmt::format("Order journal stopped: {}", e.what()));
  } catch (...) {
    notify(report, "Order journal stopped: unknown error");
  }
  completion.mark_finished();
}

}  // namespace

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

std::expected<OrderLogger, std::string> OrderLogger::start(fs::path path, JournalReport report) {
  auto [sender, receiver] = make_channel<LogEvent>();
  JournalCompletion completion;
  try {
    std::thread worker([path = std::move(path), receiver = std::move(receiver),
                        report = std::move(report), completion]() mutable {
      run_journal(path, std::move(receiver), report, std::move(completion));
    });
    // Named from here so that the name is in place before anyone can look for it.
    pthread_setname_np(worker.native_handle(), "order-logger");
    worker.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(
        fmt::format("Failed to spawn order-logger thread: {}", e.code().message()));
  }
  return OrderLogger(std::move(sender), std::move(completion));
}

void OrderLogger::log_orders(std::string_view account_id, const std::vector<Order>& orders) const {
  if (orders.empty()) return;
  // A journal thread that has ended refuses the batch; the trading goes on without it.
  (void)sender_.send(LogEvent{LogEvent::OrderBatch{std::string(account_id), orders}});
}

void OrderLogger::shutdown() const { (void)sender_.send(LogEvent{LogEvent::Shutdown{}}); }

bool OrderLogger::shutdown_and_wait(std::chrono::milliseconds bound) const {
  shutdown();
  return completion_.wait_for(bound);
}

std::expected<void, std::string> logger_thread(const fs::path& path, Receiver<LogEvent> receiver,
                                               const JournalReport& report) {
  auto db = open_journal(path, report);
  if (!db) return std::unexpected(std::move(db.error()));
  Journal journal(std::move(*db));

  // After `Shutdown` only what is already queued is written; then the loop ends without waiting.
  bool stopping = false;
  std::vector<LogEvent::OrderBatch> drained;
  for (;;) {
    auto event = stopping ? receiver.try_recv() : receiver.recv();
    if (!event) break;
    // Take whatever else is queued, up to a bound that keeps one transaction (and the WAL file
    // it grows) of a sensible size.
    std::size_t rows = 0;
    bool caught_up = false;
    for (;;) {
      if (auto* batch = std::get_if<LogEvent::OrderBatch>(&event->payload)) {
        rows += batch->orders.size();
        drained.push_back(std::move(*batch));
      } else {
        stopping = true;
      }
      if (rows >= kRowsPerTransaction) break;
      event = receiver.try_recv();
      if (!event) {
        caught_up = true;
        break;
      }
    }
    journal.write(drained, report);
    drained.clear();
    // A burst leaves freed queue memory behind; give it back to the system once caught up.
    if (rows >= kTrimAfterRows && caught_up) malloc_trim(0);
  }
  return {};
}

fs::path default_journal_path() {
  return fs::path(home_dir_or_dot()) / ".local" / "share" / "ztx" / "orders.db";
}

}  // namespace ztx
