// The order journal against its floor: the same rows through the same prepared upsert, on a file
// opened with the same pragmas and table, in a bare loop. Two pairs, each from an empty file to a
// closed one, in wall time:
// - BM_JournalUpserts / BM_BareUpserts: 1,000 orders as reports of 10; the bare loop commits each
//   row on its own (rows as they come). Budget: the journal at least 0.8 × the bare loop.
// - BM_JournalBurst / BM_BareBurst: 100,000 order versions handed to the journal at once, from
//   the first report until the last row is committed; the bare loop writes the same rows in one
//   transaction. Budgets: at least 100,000 rows/s, and at least 0.8 × the bare loop.
// BM_JournalBurst also reports how long the caller spent handing the burst over (push_ms, the event
// loop's share), and the process's resident growth at the end of the pushes (peak_mb) and once
// the journal has caught up and given memory back (after_mb).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "journal_sql.hpp"
#include "order_logger.hpp"
#include "support/order_encoding.hpp"

namespace {

using namespace ztx;
namespace fs = std::filesystem;

constexpr int kOrders = 1000;
constexpr int kBurstOrders = 100'000;
constexpr int kBatchSize = 10;  // orders per report, as the loop hands them on
constexpr const char* kAccount = "ACC-1001";
constexpr std::chrono::milliseconds kFinishBound{60'000};

// A scratch directory for the run's files, removed with them.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "ztx-journal-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch dir");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // A file name not used before in this directory.
  fs::path next_file() { return path_ / fmt::format("orders-{}.db", files_++); }

 private:
  fs::path path_;
  int files_ = 0;
};

// A working or filled limit order as a session's reports carry it, each with its own key.
Order sample_order(int n) {
  const char* symbols[] = {"AAPL", "MSFT", "NVDA", "AMZN", "GOOGL", "META", "TSLA", "SPY"};
  const std::string symbol = symbols[n % 8];
  const bool filled = n % 3 == 0;
  const double quantity = 100.0 + n % 50, limit = 100.0 + (n % 400) * 0.25;
  const std::string id = std::to_string(500000 + n);
  const std::string time =
      fmt::format("2024-03-11T14:{:02}:{:02}.{:03}Z", n / 60 % 60, n % 60, n * 7 % 1000);
  return Order{
      .account = kAccount, .order_id = id, .order_code = "SIM-" + id, .version = 1 + n % 2,
      .client_order_id = fmt::format("ztx-{:08}", n), .action_code = "NEW", .leg_count = 1,
      .type = "LIMIT", .instrument = symbol, .status = filled ? "FILLED" : "WORKING",
      .final_status = filled, .side = n % 2 ? "SELL" : "BUY", .tif = "DAY",
      .legs = std::vector<OrderLeg>{{.instrument = symbol, .position_effect = "OPENING",
                                     .price = limit, .leg_ratio = 1.0, .quantity = quantity,
                                     .filled_quantity = filled ? quantity : 0.0,
                                     .remaining_quantity = filled ? 0.0 : quantity,
                                     .average_price = filled ? std::optional(limit)
                                                             : std::nullopt}},
      .issue_time = time, .transaction_time = time, .order_chain_id = id, .quantity = quantity,
      .limit_price = limit, .average_price = filled ? std::optional(limit) : std::nullopt,
      .filled_quantity = filled ? quantity : 0.0, .remaining_quantity = filled ? 0.0 : quantity,
      .time_in_force = "DAY",
      .instruments = Json{{symbol, {{"id", 100 + n % 8}, {"symbol", symbol}}}},
      .created_time = 1710166400000LL + n, .modified_time = 1710166400500LL + n,
      .last_fill_time = filled ? std::optional(1710166400500LL + n) : std::nullopt};
}

std::vector<std::vector<Order>> sample_batches(int orders = kOrders) {
  std::vector<std::vector<Order>> batches(orders / kBatchSize);
  for (int n = 0; n < orders; ++n) batches[n / kBatchSize].push_back(sample_order(n));
  return batches;
}

// Resident size of this process in MB.
double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One journal session on a new file: start, every batch, shut down once the rows are written.
// The text of what went wrong, empty when every row reached the file.
std::string journal_orders(const fs::path& file, const std::vector<std::vector<Order>>& batches) {
  // Shared with the journal thread, which may outlive this call when it does not finish.
  auto failures = std::make_shared<std::atomic<int>>(0);
  auto logger = OrderLogger::start(file, [failures](const std::string&) { ++*failures; });
  if (!logger) return logger.error();
  for (const auto& batch : batches) logger->log_orders(kAccount, batch);
  if (!logger->shutdown_and_wait(kFinishBound)) return "the journal did not finish";
  return *failures == 0 ? "" : "the journal reported failures";
}

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
struct ValueFree {
  void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;
using Row = std::vector<std::unique_ptr<sqlite3_value, ValueFree>>;

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  return Statement(raw);
}

// A file set up as the journal sets up its own: its page size, WAL, synchronous=NORMAL, the busy
// time-out and the table.
Database open_like_the_journal(const fs::path& file) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
  sqlite3_busy_timeout(db.get(), journal_sql::BUSY_TIMEOUT_MS);
  for (const char* sql : {journal_sql::PAGE_SIZE_PRAGMA, journal_sql::WAL_PRAGMA,
                          journal_sql::SYNCHRONOUS_PRAGMA, journal_sql::CREATE_TABLE_SQL}) {
    if (sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
  }
  return db;
}

// The rows the journal wrote for `batches`, in the upsert's parameter order: the table's columns
// after `id` and `logged_at` are the upsert's columns in the same order.
std::vector<Row> journal_rows(ScratchDir& dir, const std::vector<std::vector<Order>>& batches) {
  const fs::path file = dir.next_file();
  if (auto failed = journal_orders(file, batches); !failed.empty()) {
    throw std::runtime_error(failed);
  }
  const Database db = open_like_the_journal(file);
  const Statement select = prepare(db.get(), "SELECT * FROM orders ORDER BY id");
  const Statement upsert = prepare(db.get(), journal_sql::UPSERT_SQL);
  const int parameters = sqlite3_bind_parameter_count(upsert.get());
  if (sqlite3_column_count(select.get()) != parameters + 2) {
    throw std::runtime_error("the table's columns no longer match the upsert");
  }
  std::vector<Row> rows;
  while (sqlite3_step(select.get()) == SQLITE_ROW) {
    Row& row = rows.emplace_back();
    for (int column = 2; column < parameters + 2; ++column) {
      row.emplace_back(sqlite3_value_dup(sqlite3_column_value(select.get(), column)));
    }
  }
  return rows;
}

// Both loops end with the file closed, so each pays for its own final checkpoint.
void remove_database(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
}

void BM_JournalUpserts(benchmark::State& state) {
  ScratchDir dir;
  const auto batches = sample_batches();
  for (auto _ : state) {
    const fs::path file = dir.next_file();
    if (auto failed = journal_orders(file, batches); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      break;
    }
    state.PauseTiming();
    remove_database(file);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kOrders);
}
BENCHMARK(BM_JournalUpserts)->UseRealTime();

// The rows written straight through the prepared upsert on a new file, each committed on its own
// or all in one transaction. The text of what went wrong, empty when every row was written.
enum class Commit : std::uint8_t { EachRow, OneTransaction };
std::string bare_upserts(const fs::path& file, const std::vector<Row>& rows, Commit commit) {
  const Database db = open_like_the_journal(file);
  const Statement upsert = prepare(db.get(), journal_sql::UPSERT_SQL);
  const bool one = commit == Commit::OneTransaction;
  if (one) sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr);
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      sqlite3_bind_value(upsert.get(), static_cast<int>(i + 1), row[i].get());
    }
    if (sqlite3_step(upsert.get()) != SQLITE_DONE) return sqlite3_errmsg(db.get());
    sqlite3_reset(upsert.get());
  }
  if (one && sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return sqlite3_errmsg(db.get());
  }
  return "";
}

void bare_loop(benchmark::State& state, int orders, Commit commit) {
  ScratchDir dir;
  const auto rows = journal_rows(dir, sample_batches(orders));
  if (rows.size() != static_cast<std::size_t>(orders)) {
    state.SkipWithError("the journal did not write every order");
    return;
  }
  for (auto _ : state) {
    const fs::path file = dir.next_file();
    if (auto failed = bare_upserts(file, rows, commit); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
    state.PauseTiming();
    remove_database(file);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * orders);
}

void BM_BareUpserts(benchmark::State& state) { bare_loop(state, kOrders, Commit::EachRow); }
BENCHMARK(BM_BareUpserts)->UseRealTime();

void BM_JournalBurst(benchmark::State& state) {
  ScratchDir dir;
  const auto batches = sample_batches(kBurstOrders);
  double peak_mb = 0, after_mb = 0, push_ms = 0;
  for (auto _ : state) {
    const fs::path file = dir.next_file();
    const double before = resident_mb();
    auto failures = std::make_shared<std::atomic<int>>(0);
    auto logger = OrderLogger::start(file, [failures](const std::string&) { ++*failures; });
    if (!logger) {
      state.SkipWithError(logger.error().c_str());
      break;
    }
    const auto pushing = std::chrono::steady_clock::now();
    for (const auto& batch : batches) logger->log_orders(kAccount, batch);
    push_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pushing)
                  .count();
    peak_mb = resident_mb() - before;
    if (!logger->shutdown_and_wait(kFinishBound) || *failures != 0) {
      state.SkipWithError("the journal did not write every order");
      break;
    }
    state.PauseTiming();
    after_mb = resident_mb() - before;
    remove_database(file);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBurstOrders);
  state.counters["peak_mb"] = peak_mb;
  state.counters["after_mb"] = after_mb;
  state.counters["push_ms"] = push_ms;
}
BENCHMARK(BM_JournalBurst)->UseRealTime()->Iterations(1);

void BM_BareBurst(benchmark::State& state) {
  bare_loop(state, kBurstOrders, Commit::OneTransaction);
}
BENCHMARK(BM_BareBurst)->UseRealTime()->Iterations(1);

// The raw_json text of one order, the part of a row's packing that grows with the order.
void BM_EncodeOrder(benchmark::State& state) {
  const auto batches = sample_batches(kBatchSize * 10);
  std::size_t n = 0, bytes = 0;
  for (auto _ : state) {
    const auto& batch = batches[n / kBatchSize % batches.size()];
    const std::string text = encode_order(batch[n % kBatchSize]);
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
    ++n;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeOrder);

}  // namespace

BENCHMARK_MAIN();
