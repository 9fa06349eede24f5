// The journal's key: one row per version of one order of one broker's account, and a journal
// written before the broker was part of the key moved into it once, every row kept.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "journal/journal_support.hpp"
#include "order_logger.hpp"

namespace ztx {
namespace {

using namespace journal_test;

struct Report {
  std::string broker;
  std::string account;
  std::vector<Order> orders;
};

Order reported(std::string id, std::int64_t version, std::string status = "WORKING") {
  Order o;
  o.order_id = std::move(id);
  o.version = version;
  o.status = std::move(status);
  return o;
}

// Each report through a journal of its own broker, one after the other, as sessions of two
// brokers (or a restart) would write the same file.
void journal_reports(const fs::path& file, const std::vector<Report>& reports) {
  for (const Report& report : reports) {
    auto logger = OrderLogger::start(file, {}, JournalOptions{.broker = report.broker});
    ASSERT_TRUE(logger.has_value()) << logger.error();
    logger->log_orders(report.account, report.orders);
    ASSERT_TRUE(logger->shutdown_and_wait(FINISH_BOUND));
  }
}

TEST(JournalKey, OrdersOfTwoBrokersOrTwoAccountsNeverReplaceEachOther) {
  struct Case {
    const char* name;
    std::vector<Report> reports;
    std::vector<Row> rows;  // broker, account, order id, version, status; by id
  };
  const std::vector<Case> cases = {
      {"equal ids and versions at two brokers",
       {{"dxtrade", "ACC", {reported("1001", 1)}}, {"ibkr", "ACC", {reported("1001", 1)}}},
       {{"dxtrade", "ACC", "1001", "1", "WORKING"}, {"ibkr", "ACC", "1001", "1", "WORKING"}}},
      {"equal ids and versions in two accounts of one broker",
       {{"dxtrade", "A", {reported("1001", 1)}}, {"dxtrade", "B", {reported("1001", 1)}}},
       {{"dxtrade", "A", "1001", "1", "WORKING"}, {"dxtrade", "B", "1001", "1", "WORKING"}}},
      {"the same version of one order again replaces its row",
       {{"dxtrade", "A", {reported("1001", 1)}}, {"dxtrade", "A", {reported("1001", 1, "FILLED")}}},
       {{"dxtrade", "A", "1001", "1", "FILLED"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "orders.db";
    journal_reports(file, c.reports);
    EXPECT_EQ(query(file, "SELECT broker, account_id, order_id, version, status FROM orders "
                          "ORDER BY id"),
              c.rows);
  }
}

// A journal written by the version before this key: DXtrade orders 1001 (versions 1 and 2) and
// 1002 of account default:demo; IBKR order 1009 of DU1234567 reported twice without a version,
// then once more as a completed order under its permId 1500001009.
const fs::path kOldJournal = fs::path(JOURNAL_FIXTURES) / "orders_keyed_by_order_and_version.db";

TEST(JournalKey, AnOldJournalIsMovedToTheBrokerKeyOnceKeepingEveryRow) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  fs::copy_file(kOldJournal, file);
  const auto before = query(file, "SELECT * FROM orders ORDER BY id");
  ASSERT_EQ(before.size(), 6U);

  journal_reports(file, {{"dxtrade", "default:demo", {}}});
  auto after = query(file, "SELECT * FROM orders ORDER BY id");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    // Every column as it was, ids and times included; the broker told by what the row holds.
    const Row old_columns(after[i].begin(), after[i].end() - 1);
    EXPECT_EQ(old_columns, before[i]);
  }
  EXPECT_EQ(query(file, "SELECT group_concat(broker, ',') FROM (SELECT broker FROM orders ORDER BY id)")[0][0],
            "dxtrade,dxtrade,dxtrade,ibkr,ibkr,ibkr");
  EXPECT_EQ(query(file, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'orders_%'")[0][0], "0")
      << "the old table is gone";

  // Opened again, it is not moved again; new rows take ids after the old ones, and a DXtrade
  // version seen again replaces its row under the new key.
  journal_reports(file, {{"dxtrade", "default:demo", {reported("1001", 2, "FILLED")}},
                         {"ibkr", "default:demo", {reported("1001", 2)}}});
  const auto rows = query(file, "SELECT id, broker, order_id, version FROM orders WHERE id > 6 ORDER BY id");
  EXPECT_EQ(rows, (std::vector<Row>{{"7", "dxtrade", "1001", "2"}, {"8", "ibkr", "1001", "2"}}));
  EXPECT_EQ(row_count(file), 7U) << "DXtrade 1001 version 2 was replaced, not added";
}

TEST(JournalKey, AMoveThatFailsLeavesTheOldJournalAsItWas) {
  TempDir dir;
  const auto file = dir.path() / "orders.db";
  // A table the move cannot copy (it lacks raw_json): the move fails after the old table stepped
  // aside and the new one was made, and must take both steps back.
  std::ofstream{file};  // an empty file is an empty database
  query(file, "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id TEXT, "
              "order_id TEXT, version INTEGER, UNIQUE(order_id, version))");
  query(file, "INSERT INTO orders (account_id, order_id, version) VALUES ('A', '1001', 1)");
  const auto schema = query(file, "SELECT name, sql FROM sqlite_master ORDER BY name");

  const auto logger = OrderLogger::start(file);
  ASSERT_FALSE(logger.has_value());
  EXPECT_EQ(logger.error().rfind("Failed to key the orders by broker and account: ", 0), 0U)
      << logger.error();
  EXPECT_EQ(query(file, "SELECT name, sql FROM sqlite_master ORDER BY name"), schema);
  EXPECT_EQ(query(file, "SELECT account_id, order_id, version FROM orders"),
            (std::vector<Row>{{"A", "1001", "1"}}));
}

}  // namespace
}  // namespace ztx
