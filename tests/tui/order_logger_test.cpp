// The order journal against real SQLite files in a temporary directory.
#include "order_logger.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ztx {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Generous: only a hung journal thread should ever reach it.
constexpr milliseconds FINISH_BOUND{10'000};

// Gives a test its own directory and removes it with everything inside at scope end. A loop that
// declares one per case starts every case without a database file.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and path_
    // can only be taken from the pattern after the call.
    std::string pattern = (fs::temp_directory_path() / "ztx-journal-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // With the error_code overload a failed removal is ignored; the throwing one would end the
    // process from inside a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would delete the same directory a second time, perhaps while the other object still
  // uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

using Row = std::vector<std::optional<std::string>>;

// Every row of `sql` with each value as text; NULL stays absent.
std::vector<Row> query(const fs::path& file, const std::string& sql) {
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE a journal file that was not written is an error here, not a fresh
  // empty database. Write access is needed because one test adds a trigger through this helper.
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite usually hands back a handle even when opening fails, so it gets its owner before rc is
  // checked and is closed on the throwing path too.
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db.get()));
  }
  std::vector<Row> rows;
  // The first step also executes statements that return no rows, such as CREATE TRIGGER; for those
  // the result is simply empty.
  while (sqlite3_step(statement) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      // SQLite converts numbers to text on request, so a real 1.0 reads "1.0". The pointer is
      // valid only until the next step or finalize, hence the copy into a string; a null pointer
      // means SQL NULL.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      row.push_back(text ? std::optional<std::string>(text) : std::nullopt);
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  return rows;
}

// count(*) yields exactly one non-null row, so both indexes are valid. A missing orders table
// makes query() throw, so a result of 0 also proves that the table was created.
std::size_t row_count(const fs::path& file) {
  return std::stoul(*query(file, "SELECT count(*) FROM orders")[0][0]);
}

class Reports {
 public:
  // The closure holds a bare pointer to this object, so a Reports must outlive the logger that
  // received its hook. The mutex lets the hook run on a different thread from the one reading the
  // lines.
  JournalReport hook() {
    return [this](std::string line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

using Batch = std::vector<Order>;

// One journal session: start, log every batch, shut down and wait for the writes.
void journal(const fs::path& file, const std::vector<Batch>& batches, JournalReport report = {}) {
  auto logger = OrderLogger::start(file, std::move(report));
  // A failed ASSERT returns from this helper only; the calling test records the failure and
  // carries on with its next statement.
  ASSERT_TRUE(logger.has_value()) << logger.error();
  for (const auto& batch : batches) logger->log_orders("ACC-1", batch);
  // Waiting here is what lets callers open the file straight afterwards and count on finding every
  // row.
  ASSERT_TRUE(logger->shutdown_and_wait(FINISH_BOUND));
}

Order order(std::optional<std::string> id, std::optional<std::int64_t> version) {
  Order o;
  o.order_id = std::move(id);
  o.version = version;
  return o;
}

// A row is replaced only when both order id and version are present and equal. With either one
// absent, two sightings give two rows, which matches how SQLite treats NULLs in a unique key: as
// distinct from one another.
TEST(OrderJournal, RowsFollowTheOrderIdAndVersionKey) {
  struct Case {
    const char* name;
    std::vector<Batch> batches;
    std::size_t rows;
  };
  // The outer braces list batches and the inner ones the orders of one batch. Batch{} is spelled
  // out to mean one call with no orders, as opposed to no call at all.
  const std::vector<Case> cases = {
      {"same id and version twice", {{order("A", 1)}, {order("A", 1)}}, 1},
      {"versions 1 and 2", {{order("A", 1)}, {order("A", 2)}}, 2},
      {"no version, two batches", {{order("A", std::nullopt)}, {order("A", std::nullopt)}}, 2},
      {"no order id, two batches", {{order(std::nullopt, 1)}, {order(std::nullopt, 1)}}, 2},
      {"empty list", {Batch{}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "orders.db";
    journal(file, c.batches);
    EXPECT_EQ(row_count(file), c.rows);
  }
}

// Two sessions run on the same file, so this also covers reopening an existing journal. An update
// in place would keep the id; a larger one means the order seen last moves to the end when rows
// are sorted by id.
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
  // Deliberately different from the "ACC-1" that journal() passes with the batch: the account_id
  // column must show the batch's account.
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
  // Differs from tif so that the row tells which of the two fields fills the tif column: "GTC" is
  // expected, not "DAY".
  full.time_in_force = "DAY";
  full.issue_time = "2024-01-15T14:30:00Z";
  full.transaction_time = "2024-01-15T14:31:00Z";
  OrderLeg leg;
  leg.instrument = "AAPL";
  full.legs = std::vector<OrderLeg>{leg};

  // A false final_status has to be stored as 0, distinct from the NULL of the bare order, which
  // leaves the field unset.
  Order closed = order("43", 1);
  closed.final_status = false;
  const Order bare = order("44", std::nullopt);

  TempDir dir;
  const auto file = dir.path() / "orders.db";
  journal(file, {{full, closed, bare}});

  // query() turns every value into text, which hides how it was stored, so typeof is selected as
  // well: two integers and a real join to "integerintegerreal". Sorting by id returns the rows in
  // the order they were logged.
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

  const Row expected_bare = {"ACC-1", "44", null, null, null, null, null, null, null,
                             null,    null, null, null, null, null, null,
                             encode_order(bare), "nullnullnull"};
  EXPECT_EQ(rows[2], expected_bare);
}

TEST(OrderJournal, ShutdownAfterThreeBatchesWritesThemAll) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  // "ABCD" comes out only if order is kept both between batches and inside the middle one, which
  // holds B and C.
  journal(file, {{order("A", 1)}, {order("B", 1), order("C", 1)}, {order("D", 1)}});
  EXPECT_EQ(query(file, "SELECT group_concat(order_id, '') FROM (SELECT order_id FROM orders ORDER BY id)")[0][0],
            "ABCD");
}

TEST(OrderJournal, DroppingTheLoggerStillWritesWhatWasQueued) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  std::optional<JournalCompletion> completion;
  {
    auto logger = OrderLogger::start(file);
    ASSERT_TRUE(logger.has_value());
    for (const char* id : {"A", "B", "C"}) logger->log_orders("ACC-1", {order(id, 1)});
    // The completion handle has to be taken while the logger exists and is stored outside the
    // block, so that it can still be waited on after the logger is destroyed.
    completion = logger->completion();
  }
  ASSERT_TRUE(completion->wait_for(FINISH_BOUND));
  EXPECT_EQ(row_count(file), 3U);
}

TEST(OrderJournal, ARefusedRowLeavesTheRestOfItsBatchAndIsReportedOnce) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  // A session without batches creates the orders table, which the trigger below needs. The trigger
  // is saved in the file and so still applies in the next session.
  journal(file, {});
  query(file,
        "CREATE TRIGGER refuse_bad BEFORE INSERT ON orders WHEN NEW.order_id LIKE 'bad%' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");

  Reports reports;
  journal(file, {{order("ok1", 1), order("bad1", 1), order("ok2", 1), order("bad2", 1)}},
          reports.hook());

  EXPECT_EQ(query(file, "SELECT group_concat(order_id, ',') FROM (SELECT order_id FROM orders ORDER BY id)")[0][0],
            "ok1,ok2");
  // Both refusals are folded into one line with their count, 2 of 4, and SQLite's message.
  // RAISE(ABORT) undoes only the statement that failed, so ok1, inserted before bad1, can remain.
  EXPECT_EQ(reports.lines(), std::vector<std::string>{
                                 "Failed to write 2 of 4 orders for account ACC-1: refused by test"});
}

TEST(OrderJournal, UncreatableDirectoryEndsTheThreadAndLeavesTheCallerRunning) {
  TempDir dir;
  // A regular file used as a path component makes creating the directories beneath it fail with
  // "Not a directory", whatever the user's permissions.
  std::ofstream(dir.path() / "plain-file") << "not a directory";
  const auto file = dir.path() / "plain-file" / "ztx" / "orders.db";

  auto [sender, receiver] = make_channel<LogEvent>();
  // Called directly, the thread function returns its error to the test. Through OrderLogger below,
  // start() still succeeds and the same text arrives by way of the report hook.
  const auto ended = logger_thread(file, std::move(receiver));
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), "Failed to create DB directory: Not a directory");

  Reports reports;
  auto logger = OrderLogger::start(file, reports.hook());
  ASSERT_TRUE(logger.has_value());
  // Waiting for the end first makes sure that the order below is logged to a finished thread and
  // not to one still starting.
  ASSERT_TRUE(logger->completion().wait_for(FINISH_BOUND));
  logger->log_orders("ACC-1", {order("A", 1)});  // the thread is gone: dropped quietly
  EXPECT_TRUE(logger->shutdown_and_wait(FINISH_BOUND));
  EXPECT_EQ(reports.lines(),
            std::vector<std::string>{"Failed to create DB directory: Not a directory"});
  EXPECT_FALSE(fs::exists(file));
}

TEST(OrderJournal, RunsOnANamedThreadAndKeepsTheFileInWalMode) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  auto logger = OrderLogger::start(file);
  ASSERT_TRUE(logger.has_value());

  bool named = false;
  // On Linux this directory has one entry per live thread, with its name in comm. The scan must
  // come before the shutdown, because a finished thread disappears from it.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    named = named || name == "order-logger";
  }
  EXPECT_TRUE(named);

  ASSERT_TRUE(logger->shutdown_and_wait(FINISH_BOUND));
  // WAL mode is recorded in the database file itself, so this new connection reports what the
  // journal had set.
  EXPECT_EQ(query(file, "PRAGMA journal_mode")[0][0], "wal");
}

TEST(OrderJournal, ANewJournalIsReadableByItsOwnerOnly) {
  // Account and order data: nobody else on the machine reads it, whatever the umask says.
  const mode_t umask_before = ::umask(0022);
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  journal(file, {{order("o1", 1)}});
  ::umask(umask_before);
  // SQLite normally deletes the -wal file when the last connection closes, so its absence is
  // accepted; if present, it must have the same 0600 mode. Under umask 0022 a file created with
  // default rights would be 0644.
  for (const fs::path& made : {file, fs::path(file.string() + "-wal")}) {
    if (!fs::exists(made)) continue;
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << made;
  }
}

// Puts HOME back on scope exit, including the case where it was not set at all. The value is
// copied because setenv may invalidate the pointer getenv returned.
class HomeVariable {
 public:
  HomeVariable() {
    if (const char* home = std::getenv("HOME")) saved_ = home;
  }
  ~HomeVariable() {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(OrderJournal, DefaultPathLivesUnderHomeOrTheCurrentDirectory) {
  const HomeVariable restore;
  struct Case {
    std::optional<std::string> home;
    std::string path;
  };
  // The bytes FF and FE cannot occur in UTF-8, and such a HOME is handled like an unset one: the
  // path falls back to the current directory.
  const std::vector<Case> cases = {
      {"/home/trader", "/home/trader/.local/share/ztx/orders.db"},
      {std::nullopt, "./.local/share/ztx/orders.db"},
      {"/home/\xff\xfe", "./.local/share/ztx/orders.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.home) {
      setenv("HOME", c.home->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    EXPECT_EQ(default_journal_path().string(), c.path);
  }
}

}  // namespace
}  // namespace ztx
