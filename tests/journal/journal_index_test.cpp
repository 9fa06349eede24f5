// The index the book's reads by date need: added by the journal thread after the start, to new and
// existing journals alike, without a change to any column.
#include <gtest/gtest.h>

#include <fstream>

#include "journal_sql.hpp"
#include "journal_support.hpp"
#include "support/order_records.hpp"

namespace ztx {
namespace {

using namespace journal_test;

TEST(JournalIndex, TheJournalThreadAddsTheDateIndexAndChangesNoColumn) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  // A journal from before the index, with a row.
  std::ofstream{file};  // an empty file is an empty database
  query(file, journal_sql::CREATE_TABLE_SQL);
  query(file, "INSERT INTO orders (account_id, order_id, version, broker) VALUES ('A', '1', 1, 'dxtrade')");
  const auto columns = query(file, "SELECT name, type FROM pragma_table_info('orders')");

  auto logger = OrderLogger::start(file, {}, JournalOptions{.broker = "dxtrade"});
  ASSERT_TRUE(logger);
  logger->log_orders("A", {test::order("2", "AAPL", "2024-05-01T14:00:00.000Z")});
  ASSERT_TRUE(logger->shutdown_and_wait(FINISH_BOUND));

  EXPECT_EQ(query(file, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            (std::vector<Row>{{"book_by_date"}}));
  EXPECT_EQ(query(file, "SELECT name, type FROM pragma_table_info('orders')"), columns);
  EXPECT_EQ(row_count(file), 2U);
  const auto plan = query(file, "EXPLAIN QUERY PLAN SELECT id FROM orders WHERE "
                                "substr(coalesce(transaction_time, issue_time, logged_at), 1, 10) >= '2024-05-01'");
  ASSERT_FALSE(plan.empty());
  EXPECT_NE(plan[0].back()->find("USING INDEX book_by_date"), std::string::npos) << *plan[0].back();
}

}  // namespace
}  // namespace ztx
