// The order journal against real SQLite files in a temporary directory.
#include "order_logger.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "journal/journal_support.hpp"
#include "journal_sql.hpp"
#include "support/order_encoding.hpp"

namespace ztx {
namespace {

using namespace journal_test;
using std::chrono::milliseconds;

using Batch = std::vector<Order>;

// Linux lists one directory per thread of this process, and comm holds that thread's name with a
// newline, which getline drops. A thread that ends during the walk yields an empty name and so no
// match.
bool thread_named(const std::string& wanted) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name == wanted) return true;
  }
  return false;
}

// One journal session: start, log every batch, shut down and wait for the writes.
void journal(const fs::path& file, const std::vector<Batch>& batches, JournalReport report = {}) {
  // The ASSERTs leave only this function, so after a failed start the calling test still goes on
  // to its own checks.
  auto logger = OrderLogger::start(file, std::move(report));
  ASSERT_TRUE(logger.has_value()) << logger.error();
  for (const auto& batch : batches) logger->log_orders("ACC-1", batch);
  ASSERT_TRUE(logger->shutdown_and_wait(FINISH_BOUND));
}

Order order(std::optional<std::string> id, std::optional<std::int64_t> version) {
  Order o;
  o.order_id = std::move(id);
  o.version = version;
  return o;
}

TEST(OrderJournal, RowsFollowTheOrderIdAndVersionKey) {
  struct Case {
    const char* name;
    std::vector<Batch> batches;
    std::size_t rows;
  };
  const std::vector<Case> cases = {
      {"same id and version twice", {{order("A", 1)}, {order("A", 1)}}, 1},
      {"versions 1 and 2", {{order("A", 1)}, {order("A", 2)}}, 2},
      // A broker that gives no version (IBKR) repeats every order at each reconnect: the repeat
      // is not a row of its own.
      {"no version, the same report twice", {{order("A", std::nullopt)}, {order("A", std::nullopt)}}, 1},
      {"no order id, two batches", {{order(std::nullopt, 1)}, {order(std::nullopt, 1)}}, 2},
      {"empty list", {Batch{}}, 0},
      // A burst: many rows to one statement, and the last of equal ones stays.
      {"a burst of one version", {Batch(300, order("A", 1))}, 1},
      {"a burst of versions", {[] {
         Batch burst;
         // 100 ids with versions 0, 1 and 2: n = 250 is id 50 in version 2. No pair repeats, so
         // all 300 rows must stay.
         for (int n = 0; n < 300; ++n) burst.push_back(order(fmt::format("{}", n % 100), n / 100));
         return burst;
       }()},
       300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "orders.db";
    journal(file, c.batches);
    EXPECT_EQ(row_count(file), c.rows);
  }
}

// The two sessions use two loggers, so the match has to be made against what is on file and not
// against a logger's memory. The replacement gets a higher id, which is why reading by id gives
// the order of last writing.
TEST(OrderJournal, SeeingAnOrderAgainReplacesItsRowWithANewId) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  journal(file, {{order("A", 1)}});
  const auto first = query(file, "SELECT id FROM orders");
  journal(file, {{order("A", 1)}});
  const auto second = query(file, "SELECT id FROM orders");
  ASSERT_EQ(first.size(), 1U);
  ASSERT_EQ(second.size(), 1U);
  EXPECT_GT(std::stol(*second[0][0]), std::stol(*first[0][0]));
}

TEST(OrderJournal, ColumnsCarryTheBatchAccountAndTheOrderFields) {
  Order full;
  // Differs from the ACC-1 that journal passes with the batch; the account column must take the
  // batch's, while raw_json keeps this one.
  full.account = "OWN-ACCOUNT";
  full.order_id = "42";
  full.order_chain_id = "C-7";
  full.version = 3;
  full.instrument = "AAPL";
  full.side = "BUY";
  full.type = "LIMIT";
  full.status = "WORKING";
  full.final_status = true;
  full.quantity = 2.5;
  full.limit_price = 101.25;
  full.average_price = 100.5;
  full.filled_quantity = 1.0;
  full.tif = "GTC";
  full.time_in_force = "DAY";
  full.issue_time = "2024-01-15T14:30:00Z";
  full.transaction_time = "2024-01-15T14:31:00Z";
  OrderLeg leg;
  leg.instrument = "AAPL";
  full.legs = std::vector<OrderLeg>{leg};

  Order closed = order("43", 1);
  closed.final_status = false;
  const Order bare = order("44", std::nullopt);

  TempDir dir;
  const auto file = dir.path() / "orders.db";
  journal(file, {{full, closed, bare}});

  // query gives every value as text, so typeof is needed to see how a value is stored. The last
  // row's integernullnull means a version, but no final status and no quantity.
  const auto rows = query(file,
                          "SELECT account_id, order_id, order_chain_id, version, instrument, side, "
                          "order_type, status, final_status, quantity, limit_price, average_price, "
                          "filled_quantity, tif, issue_time, transaction_time, raw_json, "
                          "typeof(version) || typeof(final_status) || typeof(quantity) "
                          "FROM orders ORDER BY id");
  ASSERT_EQ(rows.size(), 3U);
  const std::optional<std::string> null;
  const Row expected_full = {"ACC-1",   "42",       "C-7",    "3",     "AAPL",
                             "BUY",     "LIMIT",    "WORKING", "1",    "2.5",
                             "101.25",  "100.5",    "1.0",    "GTC",   "2024-01-15T14:30:00Z",
                             "2024-01-15T14:31:00Z", encode_order(full), "integerintegerreal"};
  EXPECT_EQ(rows[0], expected_full);

  const Row expected_closed = {"ACC-1", "43", null, "1",  null, null, null, null, "0",
                               null,    null, null, null, null, null, null,
                               encode_order(closed), "integerintegernull"};
  EXPECT_EQ(rows[1], expected_closed);

  // Without a version of its own the order is the journal's first version of it; raw_json keeps
  // the report as the broker gave it.
  const Row expected_bare = {"ACC-1", "44", null, "1", null, null, null, null, null,
                             null,    null, null, null, null, null, null,
                             encode_order(bare), "integernullnull"};
  EXPECT_EQ(rows[2], expected_bare);
}

TEST(OrderJournal, ShutdownAfterThreeBatchesWritesThemAll) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  journal(file, {{order("A", 1)}, {order("B", 1), order("C", 1)}, {order("D", 1)}});
  // The inner select sorts by id so that group_concat is fed the rows in the order written. ABCD
  // then shows that batches, and the orders within a batch, are written as they were queued.
  EXPECT_EQ(query(file, "SELECT group_concat(order_id, '') FROM (SELECT order_id FROM orders ORDER BY id)")[0][0],
            "ABCD");
}

TEST(OrderJournal, DroppingTheLoggerWritesWhatWasQueuedAndJoinsItsThread) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  std::optional<JournalCompletion> completion;
  {
    auto logger = OrderLogger::start(file);
    ASSERT_TRUE(logger.has_value());
    for (const char* id : {"A", "B", "C"}) logger->log_orders("ACC-1", {order(id, 1)});
    completion = logger->completion();
  }
  // A wait of zero only asks for the present state: the logger's destructor must itself have
  // waited for the last write.
  EXPECT_TRUE(completion->wait_for(milliseconds{0})) << "finished before the owner let go";
  EXPECT_EQ(row_count(file), 3U);
  EXPECT_FALSE(thread_named("order-logger"));
}

TEST(OrderJournal, ARefusedRowLeavesTheRestOfItsBatchAndIsReportedOnce) {
  struct Case {
    const char* name;
    Batch batch;
    std::string kept;  // the order ids on file afterwards, in the order written
    std::string report;
  };
  // A burst's rows go many to one statement: refused rows sit inside such statements, at their
  // edges and past them, and an order without a version of its own comes between them.
  Batch burst;
  // late1 comes first because it is written in a session before the burst, and its old row, with
  // the lowest id, must survive.
  std::string kept = "late1";
  for (int n = 0; n < 300; ++n) {
    // Refused are 0, 140 and 299 by the first trigger and 200 by the second, hence 4 of 300. Order
    // 150 has no version, and the other 295 are kept under their ok ids.
    const std::string id = n == 0 || n == 140 || n == 299 ? fmt::format("bad{}", n)
                           : n == 200                     ? "late1"
                           : n == 150                     ? "unversioned"
                                                          : fmt::format("ok{}", n);
    burst.push_back(order(id, id == "unversioned" ? std::nullopt : std::optional<std::int64_t>(1)));
    if (!id.starts_with("bad") && id != "late1") kept += "," + id;
  }
  const std::vector<Case> cases = {
      {"one report",
       {order("ok1", 1), order("bad1", 1), order("late1", 1), order("ok2", 1), order("bad2", 1)},
       "late1,ok1,ok2",
       "Failed to write 3 of 5 orders for account ACC-1: refused by test"},
      {"a burst", burst, kept, "Failed to write 4 of 300 orders for account ACC-1: refused by test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "orders.db";
    // late1 has to be on file before the triggers exist, or refuse_late would refuse this row too.
    journal(file, {{order("late1", 1)}});
    // Refused before anything is written, and refused after the new version has already replaced
    // the one on file: the replaced version must come back.
    query(file,
          "CREATE TRIGGER refuse_bad BEFORE INSERT ON orders WHEN NEW.order_id LIKE 'bad%' "
          "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    // query also runs statements that return no rows. It prepares only the first statement of its
    // text, so each trigger needs a call of its own.
    query(file,
          "CREATE TRIGGER refuse_late AFTER INSERT ON orders WHEN NEW.order_id LIKE 'late%' "
          "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");

    // The hook holds a pointer to reports, so reports must outlive the logger; journal destroys
    // its logger before it returns.
    Reports reports;
    journal(file, {c.batch}, reports.hook());

    EXPECT_EQ(query(file, "SELECT group_concat(order_id, ',') FROM (SELECT order_id FROM orders ORDER BY id)")[0][0],
              c.kept);
    EXPECT_EQ(reports.lines(), std::vector<std::string>{c.report});
  }
}

TEST(OrderJournal, AJournalThatCannotBeOpenedSaysWhyAndStartsNoThread) {
  TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "not a directory";
  struct Case {
    const char* name;
    fs::path file;
    std::string reason;
  };
  // The first case fails before a database is opened, when the directory is to be made below a
  // regular file. In the second the open itself passes, as SQLite reads the file only when a
  // statement needs it, so the error shows at the WAL step.
  const std::vector<Case> cases = {
      {"directory under a file", dir.path() / "plain-file" / "ztx" / "orders.db",
       "Failed to create DB directory: Not a directory"},
      {"a file that is not a database", dir.path() / "plain-file",
       "Failed to set WAL mode: file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reports reports;
    const auto logger = OrderLogger::start(c.file, reports.hook());
    ASSERT_FALSE(logger.has_value());
    EXPECT_EQ(logger.error(), c.reason);
    EXPECT_TRUE(reports.lines().empty()) << "the reason is told once, by start";
  }
  EXPECT_FALSE(fs::exists(dir.path() / "plain-file" / "ztx"));
}

TEST(OrderJournal, RunsOnANamedThreadAndKeepsTheFileInWalMode) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  auto logger = OrderLogger::start(file);
  ASSERT_TRUE(logger.has_value());

  EXPECT_TRUE(thread_named("order-logger"));

  ASSERT_TRUE(logger->shutdown_and_wait(FINISH_BOUND));
  // WAL mode is stored in the file, so a fresh connection sees it after the logger has shut down.
  EXPECT_EQ(query(file, "PRAGMA journal_mode")[0][0], "wal");
}

TEST(OrderJournal, ANewFileGetsLargePagesAndAnOldOneKeepsItsOwn) {
  TempDir dir;
  const auto fresh = dir.path() / "fresh.db";
  journal(fresh, {{order("o1", 1)}});
  EXPECT_EQ(query(fresh, "PRAGMA page_size")[0][0], "16384");

  // A journal made by an earlier version, with SQLite's default 4 KiB pages.
  const auto old = dir.path() / "old.db";
  {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(old.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    // SQLite takes a new page size only while the database is empty, so this goes before the table
    // is made.
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA page_size=4096", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, journal_sql::CREATE_TABLE_SQL, nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  // The first session turns the old file to WAL, the second opens it as WAL already; rows from
  // both must be there, and the page size must still be the old one.
  journal(old, {{order("o1", 1)}});
  journal(old, {{order("o2", 1)}});
  EXPECT_EQ(query(old, "PRAGMA page_size")[0][0], "4096");
  EXPECT_EQ(row_count(old), 2U);
  EXPECT_EQ(query(old, "PRAGMA integrity_check")[0][0], "ok");
}

TEST(OrderJournal, ANewJournalIsReadableByItsOwnerOnly) {
  // Account and order data: nobody else on the machine reads it, whatever the umask says.
  const mode_t umask_before = ::umask(0022);
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  // Control comes back here even when one of journal's ASSERTs fails, so the process-wide umask is
  // put back before any check.
  journal(file, {{order("o1", 1)}});
  ::umask(umask_before);
  // SQLite removes the -wal file when the last connection closes, so it may be absent and is then
  // passed over. Under umask 0022 alone SQLite would make its files 0644; the check wants exactly
  // 0600.
  for (const fs::path& made : {file, fs::path(file.string() + "-wal")}) {
    if (!fs::exists(made)) continue;
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << made;
  }
}

// A connection of its own holding the file's write lock: the journal waits on it (up to its busy
// time-out) while the test queues a backlog.
class WriteLock {
 public:
  explicit WriteLock(const fs::path& file) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    db_.reset(raw);
    // The journal thread may hold the lock for a moment just after its start (its index).
    sqlite3_busy_timeout(raw, 5000);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would take it only at the first write
    // and leave the journal free to go on.
    if (sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(raw));
    }
  }
  // Closing the connection rolls back its open transaction, which frees the lock.
  void release() { db_.reset(); }

 private:
  std::unique_ptr<sqlite3, DbCloser> db_;
};

TEST(OrderJournal, ABacklogPastTheMemoryLimitWaitsInTheSpillFileAndEveryRowLandsInOrder) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  constexpr std::size_t kLimit = 32 * 1024;
  constexpr int kOrders = 3000, kPerReport = 10;
  auto logger = OrderLogger::start(file, {}, JournalOptions{.memory_limit = kLimit});
  ASSERT_TRUE(logger.has_value()) << logger.error();

  // Taken after start, since WriteLock opens the file without creating it. Declared after the
  // logger, so on an early exit the lock goes first and the logger's destructor does not wait on
  // it.
  WriteLock lock(file);
  std::size_t most_queued = 0;
  for (int n = 0; n < kOrders; n += kPerReport) {
    Batch report;
    for (int i = n; i < n + kPerReport; ++i) report.push_back(order(fmt::format("{:05}", i), 1));
    logger->log_orders("ACC-1", report);
    most_queued = std::max(most_queued, logger->queued_bytes());
  }
  EXPECT_LE(most_queued, kLimit);
  // 3000 orders by 10 make 300 batches; more than 150 of them must have gone to the spill file, so
  // the limit was well passed.
  EXPECT_GT(logger->spilled_batches(), std::size_t{kOrders / kPerReport / 2});
  // Has to come before the shutdown, which waits for writes that cannot happen while the lock is
  // held.
  lock.release();
  ASSERT_TRUE(logger->shutdown_and_wait(FINISH_BOUND));

  const auto rows = query(file, "SELECT order_id FROM orders ORDER BY id");
  ASSERT_EQ(rows.size(), std::size_t{kOrders});
  // The ids count up with the rows, as 00042 at row 42, so a batch written out of turn shows here.
  // ASSERT stops at the first mismatch instead of repeating it for the rows after it.
  for (int i = 0; i < kOrders; ++i) ASSERT_EQ(rows[i][0], fmt::format("{:05}", i)) << "row " << i;
  // orders.db-wal and the like may stay; a file under another name left behind by the backlog
  // fails the test.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_TRUE(entry.path().filename().string().starts_with("orders.db")) << entry.path();
  }
}

}  // namespace
}  // namespace ztx
