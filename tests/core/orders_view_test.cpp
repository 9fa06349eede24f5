// How the orders table orders its rows and what realized P&L it shows for closing orders.
#include <gtest/gtest.h>

#include "orders_view.hpp"
#include "support/order_records.hpp"

namespace ztx {
namespace {

// Orders are built in memory, filed under their order_key, and read back through sorted_order_refs
// for the row order or through an OrdersView for the realized P&L. The two meet in pnl_by_key,
// where entry i of the P&L belongs to row i of the view. A view shows the orders of its latest
// rebuild, so each test rebuilds before it reads. Short times such as t1 and t2 are enough because
// rows compare their times as text.
SessionOrders by_key(std::vector<Order> orders) {
  SessionOrders map;
  for (const Order& o : orders) map.put(order_key(o), o);
  return map;
}

std::vector<std::string> sorted_keys(const SessionOrders& orders) {
  std::vector<std::string> out;
  // The keys are copied into strings, so the result outlives the temporary SessionOrders the tests
  // pass in.
  for (const SessionOrder& o : sorted_order_refs(orders)) out.emplace_back(o.key());
  return out;
}

TEST(SortedOrders, NewestFirstByteWiseWithTiesSettledByKey) {
  Order issued = test::order("i", "X", "");
  // An empty transaction time would still count as present and hide the issue time, so it has to
  // be absent for 12:00 to put this order first.
  issued.transaction_time.reset();
  issued.issue_time = "2024-05-01T12:00:00Z";
  Order none;
  none.order_id = "n";
  const auto sorted = sorted_keys(by_key({
      test::order("b", "X", "2024-05-01T10:00:00Z"),
      test::order("c", "X", "2024-05-01T10:00:00Z"),
      test::order("a", "X", "2024-05-01T10:00:00Z"),
      test::order("z", "X", "2024-05-01T11:00:00Z"),
      issued,
      none,
  }));
  EXPECT_EQ(sorted, (std::vector<std::string>{"i", "z", "a", "b", "c", "n"}));
}

// Text order decides here, not the moment meant. After the shared "10:00:00.000", 'Z' is greater
// than '0' and '0' greater than NUL, so d leads b and a although it names an earlier instant. The
// text of c is a prefix of the others, hence the smallest, and comes last.
TEST(SortedOrders, KeysLongerThanTheirFirstWordsAndPrefixesOfEachOther) {
  const auto sorted = sorted_keys(by_key({
      test::order("a", "X", "2024-05-01T10:00:00.000000001Z"),
      test::order("b", "X", "2024-05-01T10:00:00.000000002Z"),
      test::order("c", "X", "2024-05-01T10:00:00.000"),
      test::order("d", "X", "2024-05-01T10:00:00.000Z"),
      test::order("e", "X", std::string("2024-05-01T10:00:00.000\0", 24)),
  }));
  EXPECT_EQ(sorted, (std::vector<std::string>{"d", "b", "a", "e", "c"}));
}

TEST(TerminalStatus, SixExactUpperCaseTexts) {
  for (const char* status : {"FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"}) {
    EXPECT_TRUE(is_terminal_status(std::string(status))) << status;
  }
  for (const char* status : {"Filled", "Cancelled", "WORKING", ""}) {
    EXPECT_FALSE(is_terminal_status(std::string(status))) << status;
  }
  // A missing status counts as not finished, like the empty text above.
  EXPECT_FALSE(is_terminal_status(std::nullopt));
}

using test::filled_order;

// Rows without a P&L are left out of the map, so a test can tell "no value" (key missing) from a
// value of 0.0.
std::map<std::string, double> pnl_by_key(const SessionOrders& orders) {
  OrdersView view;
  view.rebuild(orders);
  std::vector<SessionOrder> rows;
  for (std::size_t i = 0; i < view.size(); ++i) rows.push_back(view[i]);
  const auto& pnl = view.realized_pnl();
  EXPECT_EQ(rows, sorted_order_refs(orders));
  EXPECT_EQ(pnl.size(), rows.size());
  std::map<std::string, double> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (pnl[i]) out.emplace(rows[i].key(), *pnl[i]);
  }
  return out;
}

// Closing c1 takes 12: 10 x (120 - 100) + 2 x (120 - 110) = 220, so the size counts and not the
// minus sign. Three of o2 are left for c2: 3 x (105 - 110) = -15. Nothing remains for c3, which
// shows 0.0, while x1, whose symbol never had a queue, shows no value at all.
TEST(RealizedPnl, ClosingFillsConsumeOpeningFillsFirstInFirstOut) {
  const SessionOrders orders = by_key({
      filled_order("o1", "AAPL", "BUY", "OPENING", 10, 100, "t1"),
      filled_order("o2", "AAPL", "BUY", "OPENING", 5, 110, "t2"),
      filled_order("c1", "AAPL", "SELL", "CLOSING", -12, 120, "t3"),
      filled_order("c2", "AAPL", "SELL", "CLOSING", 3, 105, "t4"),
      filled_order("c3", "AAPL", "SELL", "CLOSING", 1, 130, "t5"),   // the queue is used up
      filled_order("s1", "TSLA", "BUY", "OPENING", -4, 200, "t1"),   // a short opened by a sell
      filled_order("s2", "TSLA", "BUY", "CLOSING", 4, 190, "t2"),    // bought back 10 lower
      filled_order("x1", "MSFT", "SELL", "CLOSING", 1, 50, "t1"),    // never opened
      filled_order("w1", "AAPL", "SELL", "CLOSING", 1, 50, "t0", "WORKING"),
      filled_order("q0", "AAPL", "SELL", "CLOSING", 0, 50, "t0"),
  });
  const auto pnl = pnl_by_key(orders);
  EXPECT_DOUBLE_EQ(pnl.at("c1"), 220.0);
  EXPECT_DOUBLE_EQ(pnl.at("c2"), -15.0);
  EXPECT_DOUBLE_EQ(pnl.at("c3"), 0.0);
  EXPECT_DOUBLE_EQ(pnl.at("s2"), 40.0);
  for (const char* absent : {"o1", "o2", "s1", "x1", "w1", "q0"}) EXPECT_FALSE(pnl.contains(absent)) << absent;
}

// c1 is matched with o1 and makes 150 - 100 = 50; c2 is matched with o2 and loses 150 - 200 = -50.
TEST(RealizedPnl, OpeningFillsAtTheSameTimeQueueInKeyOrder) {
  const SessionOrders orders = by_key({
      filled_order("o2", "AAPL", "BUY", "OPENING", 1, 200, "t1"),
      filled_order("o1", "AAPL", "BUY", "OPENING", 1, 100, "t1"),
      filled_order("c2", "AAPL", "SELL", "CLOSING", 1, 150, "t2"),
      filled_order("c1", "AAPL", "SELL", "CLOSING", 1, 150, "t2"),
  });
  const auto pnl = pnl_by_key(orders);
  EXPECT_DOUBLE_EQ(pnl.at("c1"), 50.0);
  EXPECT_DOUBLE_EQ(pnl.at("c2"), -50.0);
}

// A queue left over from the first rebuild, even a used-up one, would give c9 a number such as
// 0.0; no value shows that the queue itself is gone.
TEST(RealizedPnl, ARebuiltViewKeepsNothingOfTheOrdersBefore) {
  OrdersView view;
  view.rebuild(by_key({
      filled_order("o1", "AAPL", "BUY", "OPENING", 1, 100, "t1"),
      filled_order("c1", "AAPL", "SELL", "CLOSING", 1, 150, "t2"),
      filled_order("c2", "AAPL", "SELL", "CLOSING", 1, 150, "t3"),
  }));
  ASSERT_EQ(view.realized_pnl().size(), 3u);
  const SessionOrders fewer = by_key({filled_order("c9", "AAPL", "SELL", "CLOSING", 1, 150, "t2")});
  view.rebuild(fewer);
  // Stops the test here on a wrong size, because view[0] below needs a row.
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0], fewer.at("c9"));
  EXPECT_EQ(view.realized_pnl(), std::vector<std::optional<double>>{std::nullopt});
}

// Had one of the three openings started an AAPL queue, c1 would show a number; the empty map shows
// that none did.
TEST(RealizedPnl, OpeningFillsWithoutSymbolOrQuantityNeverEnterAQueue) {
  Order no_symbol = filled_order("o1", "", "BUY", "OPENING", 5, 100, "t1");
  Order nan_qty = filled_order("o2", "AAPL", "BUY", "OPENING", std::nan(""), 100, "t1");
  Order no_legs = filled_order("o3", "AAPL", "BUY", "OPENING", 5, 100, "t1");
  // The position effect sits in the first leg, so without legs the order no longer says that it
  // opens anything.
  no_legs.legs.reset();
  const SessionOrders orders = by_key({no_symbol, nan_qty, no_legs, filled_order("c1", "AAPL", "SELL", "CLOSING", 1, 110, "t2")});
  EXPECT_TRUE(pnl_by_key(orders).empty());
}

}  // namespace
}  // namespace ztx
