// The journal killed with SIGKILL in the middle of a burst, in a real process: the file opens
// cleanly afterwards and holds a prefix of the orders, every committed batch whole.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "journal/journal_support.hpp"

namespace ztx {
namespace {

using namespace journal_test;

constexpr int kOrders = 50'000;
constexpr int kPerReport = 10;

// Rows committed so far; 0 while the file or its table does not exist yet.
std::size_t committed_rows(const fs::path& file) {
  if (!fs::exists(file)) return 0;
  try {
    return row_count(file);
  } catch (const std::runtime_error&) {
    return 0;
  }
}

TEST(OrderJournalCrash, KilledMidBurstTheFileIsIntactAndHoldsAPrefixOfWholeReports) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  const std::string orders = std::to_string(kOrders), per_report = std::to_string(kPerReport);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    execl(JOURNAL_BURST_WRITER, JOURNAL_BURST_WRITER, file.c_str(), orders.c_str(),
          per_report.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  // Killed once a few transactions are in: the burst is then still being written.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (committed_rows(file) < 1000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(kill(writer, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own, status " << status;

  EXPECT_EQ(query(file, "PRAGMA integrity_check"), std::vector<Row>{{"ok"}});
  const auto rows = query(file, "SELECT order_id FROM orders ORDER BY id");
  EXPECT_GE(rows.size(), 1000U);
  EXPECT_LT(rows.size(), std::size_t{kOrders}) << "killed after the burst: nothing was tested";
  EXPECT_EQ(rows.size() % kPerReport, 0U) << "a report was written in part";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i][0], fmt::format("{:07}", i)) << "row " << i << " breaks the prefix";
  }
}

}  // namespace
}  // namespace ztx
