// Versions of orders whose broker gives none (IBKR): the journal's own, one per report that
// changes the order, none for a report that repeats it; an IBKR order is one order under its order
// id and its permanent id; a finished order's report without a fill price keeps the one known.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "journal/journal_support.hpp"
#include "order_logger.hpp"

namespace ztx {
namespace {

using namespace journal_test;

struct Tws {
  std::string id;  // the order id, or the permId for a completed order
  std::optional<std::int64_t> perm;
  std::string status;
  std::optional<double> average = std::nullopt;
  std::optional<double> filled = 0.0;
  std::optional<std::string> completed_at = std::nullopt;
};

Order tws_order(const Tws& t) {
  Order o;
  o.order_id = t.id;
  o.order_chain_id = t.id;
  if (t.perm) o.order_code = "perm " + std::to_string(*t.perm);
  o.instrument = "AAPL";
  o.side = "BUY";
  o.type = "LIMIT";
  o.status = t.status;
  o.quantity = 5;
  o.limit_price = 187.5;
  o.average_price = t.average;
  o.filled_quantity = t.filled;
  o.transaction_time = t.completed_at;
  return o;
}

// Each inner list is one connection: a journal of its own, every report one batch.
using Connections = std::vector<std::vector<Tws>>;

void journal_connections(const fs::path& file, const std::string& broker, const Connections& runs) {
  for (const auto& run : runs) {
    auto logger = OrderLogger::start(file, {}, JournalOptions{.broker = broker});
    ASSERT_TRUE(logger.has_value()) << logger.error();
    for (const Tws& report : run) logger->log_orders("DU1234567", {tws_order(report)});
    ASSERT_TRUE(logger->shutdown_and_wait(FINISH_BOUND));
  }
}

constexpr std::int64_t kPerm = 1500001009;

TEST(JournalVersions, ReportsOfAnOrderWithoutVersionsBecomeOneRowPerChange) {
  struct Case {
    const char* name;
    std::string broker;
    Connections runs;
    std::vector<Row> rows;  // order id, version, status, average price; by id
  };
  const Tws working{"1009", kPerm, "WORKING"};
  const Tws filled{"1009", kPerm, "FILLED", 187.4, 5};
  const std::vector<Case> cases = {
      {"versions grow with each change; a repeat writes nothing",
       "ibkr",
       {{{"1009", kPerm, "PENDING"}, working, working, filled, filled}},
       {{"1500001009", "1", "PENDING", {}},
        {"1500001009", "2", "WORKING", {}},
        {"1500001009", "3", "FILLED", "187.4"}}},
      {"three reconnects that report the same orders write no row",
       "ibkr",
       {{working, {"1010", 1500001010, "FILLED", 99.5, 5}},
        {working, {"1010", 1500001010, "FILLED", 99.5, 5}},
        {working, {"1010", 1500001010, "FILLED", 99.5, 5}},
        {working, {"1010", 1500001010, "FILLED", 99.5, 5}}},
       {{"1500001009", "1", "WORKING", {}}, {"1500001010", "1", "FILLED", "99.5"}}},
      {"an order under its order id, then its permId, is one order",
       "ibkr",
       {{working}, {{"1500001009", kPerm, "FILLED", {}, 5, "2025-12-29T14:31:00Z"}}},
       {{"1500001009", "1", "WORKING", {}}, {"1500001009", "2", "FILLED", {}}}},
      {"a completed order without a fill price keeps the journalled one",
       "ibkr",
       {{working, filled}, {{"1500001009", kPerm, "FILLED", {}, 5, "2025-12-29T14:31:00Z"}}},
       {{"1500001009", "1", "WORKING", {}},
        {"1500001009", "2", "FILLED", "187.4"},
        {"1500001009", "3", "FILLED", "187.4"}}},
      {"a completed order that says nothing new writes nothing",
       "ibkr",
       {{working, filled}, {{"1500001009", kPerm, "FILLED", {}, 5}}},
       {{"1500001009", "1", "WORKING", {}}, {"1500001009", "2", "FILLED", "187.4"}}},
      {"an open order ahead of its status says nothing of the fills",
       "ibkr",
       {{working, {"1009", kPerm, "WORKING", {}, 2}}, {{"1009", kPerm, "WORKING", {}, std::nullopt}}},
       {{"1500001009", "1", "WORKING", {}}, {"1500001009", "2", "WORKING", {}}}},
      {"before TWS gives the permId, the order id names the order",
       "ibkr",
       {{{"1011", std::nullopt, "PENDING"}}},
       {{"1011", "1", "PENDING", {}}}},
      {"another broker's order code is not a permId",
       "dxtrade",
       {{{"1009", kPerm, "WORKING"}}},
       {{"1009", "1", "WORKING", {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "orders.db";
    journal_connections(file, c.broker, c.runs);
    EXPECT_EQ(query(file, "SELECT order_id, version, status, average_price FROM orders ORDER BY id"),
              c.rows);
  }
}

}  // namespace
}  // namespace ztx
