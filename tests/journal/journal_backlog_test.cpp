// Rows the disk refuses for now: they wait in memory within the journal's bound and go when the
// disk takes them again; what could not be kept is counted; a file that would not open is tried
// again; the header's mark says how the journal stands. A full disk is made by the journal's write
// seam answering SQLITE_FULL in the place of SQLite's write.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal_support.hpp"
#include "journal_health.hpp"
#include "order_logger.hpp"

namespace ztx {
namespace {

using namespace journal_test;
using namespace std::chrono_literals;

// Drives OrderLogger against a disk that refuses writes on demand and a path that cannot be opened
// at first, and checks which rows wait, which are lost and what is reported. The test and the
// logger's write_fault callback share one flag through Disk, which the test flips while the logger
// runs. Logging only hands rows over, so the tests poll health() or the file with eventually()
// before they check anything. Orders carry rising numbers, so the ids read from the file show both
// gaps and a wrong order.
Order numbered(int n) {
  Order o;
  o.order_id = std::to_string(n);
  o.version = 1;
  o.status = "WORKING";
  return o;
}

// Polls until the condition holds or FINISH_BOUND has passed. The last call after the loop still
// counts a condition that came true during the final sleep.
bool eventually(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + FINISH_BOUND;
  while (std::chrono::steady_clock::now() < give_up) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// A disk that can be filled and freed.
struct Disk {
  // Shared, so that the callbacks the logger holds see the same flag and keep it alive, and atomic
  // because the test changes it while the logger may be reading it.
  std::shared_ptr<std::atomic<bool>> full = std::make_shared<std::atomic<bool>>(false);
  WriteFault fault() const {
    // Copies the shared pointer into the lambda. Capturing `this` would tie the callback to the
    // lifetime of the Disk.
    return [full = full] { return full->load() ? SQLITE_FULL : SQLITE_OK; };
  }
};

JournalOptions retrying(const Disk& disk) {
  // A pause of 10 ms lets the tests see a retry soon after the disk is freed.
  return JournalOptions{.broker = "dxtrade", .retry_every = 10ms, .write_fault = disk.fault()};
}

std::string order_ids(const fs::path& file) {
  // group_concat() promises no order of its own, so the rows are sorted in the inner query. With
  // no rows it gives NULL, which becomes an empty string.
  return query(file, "SELECT group_concat(order_id, ',') FROM (SELECT order_id FROM orders ORDER BY id)")[0][0]
      .value_or("");
}

TEST(JournalBacklog, RowsAFullDiskRefusesWaitAndAllGoInOrderOnceItIsFreed) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  Disk disk;
  Reports reports;
  auto logger = OrderLogger::start(file, reports.hook(), retrying(disk));
  ASSERT_TRUE(logger.has_value()) << logger.error();
  logger->log_orders("ACC", {numbered(1)});
  // Order 1 must be in the file before the disk fills up, or it would join the waiting rows and
  // upset the counts below.
  ASSERT_TRUE(eventually([&] { return row_count(file) == 1; }));

  disk.full->store(true);
  logger->log_orders("ACC", {numbered(2), numbered(3)});
  logger->log_orders("ACC", {numbered(4)});
  // Two reports but 2 + 1 = 3 rows: the health counts rows.
  ASSERT_TRUE(eventually([&] { return logger->health().rows_waiting == 3; }));
  EXPECT_EQ(journal_mark(logger->health()), "JOURNAL: 3 rows waiting");
  // SQLite's own text for SQLITE_FULL.
  EXPECT_EQ(logger->health().reason, "database or disk is full");
  // Rows that come while the disk is full queue behind the waiting ones.
  logger->log_orders("ACC", {numbered(5)});
  ASSERT_TRUE(eventually([&] { return logger->health().rows_waiting == 4; }));
  EXPECT_EQ(row_count(file), 1U);

  disk.full->store(false);
  // Waits until the backlog is gone before order 6 is logged, so that the report below speaks of 4
  // orders and not 5.
  ASSERT_TRUE(eventually([&] { return logger->health().writing(); }));
  EXPECT_EQ(journal_mark(logger->health()), std::nullopt);
  logger->log_orders("ACC", {numbered(6)});
  ASSERT_TRUE(logger->shutdown_and_wait(FINISH_BOUND));
  EXPECT_EQ(order_ids(file), "1,2,3,4,5,6");
  EXPECT_EQ(logger->health().rows_lost, 0U);
  const auto lines = reports.lines();
  // One line when the trouble starts and one when it ends; the retries in between, every 10 ms,
  // add none.
  ASSERT_EQ(lines.size(), 2U) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "Cannot write orders now (database or disk is full): they wait to be written");
  EXPECT_EQ(lines[1], "Wrote the 4 orders that waited");
}

TEST(JournalBacklog, WhatCannotBeKeptIsCountedAndShown) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  Disk disk;
  disk.full->store(true);
  // Room for about two batches of one row while they wait.
  const std::size_t one_batch = 2 * journal::encode_batch("dxtrade", "ACC", std::vector{numbered(1)}).bytes.size();
  JournalOptions options = retrying(disk);
  // The limit is two and a half times the encoded size of one report. If that were 100 bytes,
  // one_batch would be 200 and the limit 250, while six reports need 600, so some cannot be kept.
  options.memory_limit = one_batch + one_batch / 4;
  auto logger = OrderLogger::start(file, {}, options);
  ASSERT_TRUE(logger.has_value()) << logger.error();
  for (int n = 1; n <= 6; ++n) logger->log_orders("ACC", {numbered(n)});
  ASSERT_TRUE(eventually([&] {
    const auto health = logger->health();
    // Each of the six rows is either waiting or lost. The split between the two is not fixed here.
    return health.rows_waiting + health.rows_lost == 6;
  }));
  // A copy from before the disk is freed; the checks below measure the file against these counts.
  const auto health = logger->health();
  ASSERT_GT(health.rows_lost, 0U);
  EXPECT_EQ(journal_mark(health), fmt::format("JOURNAL: {} rows waiting, {} lost",
                                              health.rows_waiting, health.rows_lost));

  disk.full->store(false);
  ASSERT_TRUE(eventually([&] { return logger->health().rows_waiting == 0; }));
  EXPECT_EQ(row_count(file), health.rows_waiting) << "the newest rows were kept";
  // Order 6 is the last row in the file, so the lost rows are among the earlier ones.
  EXPECT_EQ(order_ids(file).back(), '6');
  EXPECT_EQ(journal_mark(logger->health()), fmt::format("JOURNAL: {} rows lost", health.rows_lost))
      << "a journal that lost rows says so while the session lasts";
}

TEST(JournalBacklog, EndingWhileTheDiskIsFullTakesOneMoreTryAndCountsTheRest) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  Disk disk;
  disk.full->store(true);
  Reports reports;
  JournalOptions options = retrying(disk);
  options.retry_every = 60s;  // the end must not wait for the pause
  auto logger = OrderLogger::start(file, reports.hook(), options);
  ASSERT_TRUE(logger.has_value());
  logger->log_orders("ACC", {numbered(1), numbered(2)});
  // The rows have to be refused and waiting before the end begins, or the test would not show what
  // happens to a backlog.
  ASSERT_TRUE(eventually([&] { return logger->health().rows_waiting == 2; }));
  // True here means that the journal finished in time, not that its rows were written: both are
  // counted as lost next.
  ASSERT_TRUE(logger->shutdown_and_wait(FINISH_BOUND));
  EXPECT_EQ(logger->health().rows_lost, 2U);
  EXPECT_EQ(reports.lines().back(), "2 orders could not be written: database or disk is full");
  logger->log_orders("ACC", {numbered(3)});
  // The 2 lost at the end and this one make 3.
  EXPECT_EQ(logger->health().rows_lost, 3U) << "a report after the end is counted too";
}

TEST(JournalBacklog, AJournalThatCouldNotOpenTriesAgainAndWritesWhatWaited) {
  TempDir dir;
  const fs::path blocker = dir.path() / "ztx";
  // A plain file where a directory is needed makes the creation of the directory fail with "Not a
  // directory".
  std::ofstream(blocker) << "a file where the journal's directory goes";
  const auto file = blocker / "orders.db";
  Reports reports;
  auto logger = OrderLogger::start(file, reports.hook(),
                                   JournalOptions{.open = JournalOpen::OrKeepTrying, .retry_every = 10ms});
  // With OrKeepTrying a failed open still gives a logger; the failure shows in its health instead.
  ASSERT_TRUE(logger.has_value()) << logger.error();
  EXPECT_FALSE(logger->health().open);
  EXPECT_EQ(logger->health().reason, "Failed to create DB directory: Not a directory");
  EXPECT_EQ(journal_mark(logger->health()), "JOURNAL OFF");
  logger->log_orders("ACC", {numbered(1), numbered(2)});
  ASSERT_TRUE(eventually([&] { return logger->health().rows_waiting == 2; }));
  EXPECT_EQ(journal_mark(logger->health()), "JOURNAL OFF: 2 rows waiting");

  // From here the logger recovers by itself: a later retry can make the directory and open the
  // file.
  fs::remove(blocker);
  ASSERT_TRUE(eventually([&] { return logger->health().writing(); }));
  ASSERT_TRUE(logger->shutdown_and_wait(FINISH_BOUND));
  EXPECT_EQ(order_ids(file), "1,2");
  // The opening is reported before the rows. The failure at the start has no line here.
  EXPECT_EQ(reports.lines(), (std::vector<std::string>{"Order journal open again",
                                                       "Wrote the 2 orders that waited"}));
}

TEST(JournalBacklog, TheMarkSaysHowTheJournalStands) {
  struct Case {
    JournalHealth health;
    std::optional<std::string> mark;
  };
  // A default health is open with no rows waiting or lost, and gives no mark. One row is written
  // in the singular, and the word "rows" appears once even when both counts are shown.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{.open = false}, "JOURNAL OFF"},
      {{.open = false, .rows_waiting = 1}, "JOURNAL OFF: 1 row waiting"},
      {{.rows_waiting = 12}, "JOURNAL: 12 rows waiting"},
      {{.rows_waiting = 12, .rows_lost = 3}, "JOURNAL: 12 rows waiting, 3 lost"},
      {{.rows_lost = 1}, "JOURNAL: 1 row lost"},
      {{.open = false, .rows_lost = 2}, "JOURNAL OFF: 2 rows lost"},
  };
  for (const auto& c : cases) EXPECT_EQ(journal_mark(c.health), c.mark);
}

}  // namespace
}  // namespace ztx
