// The session's compact copies of its orders: every field a reader takes back is the order's own,
// absent stays absent, and a new report of a key replaces the old copy whole.
#include "session_orders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace ztx {
namespace {

// A fully filled-in order is the baseline: tests store it, or a changed version of it, in a
// SessionOrders and read the compact copy back as a SessionOrder. Two ways in are covered: put
// files an order under the key it is given, while fold works out the key itself and joins reports
// that name the same order differently. Later steps in the folding test build on the rows left by
// earlier ones, so their order matters. The last test covers StringTable, which gives each
// distinct text one id.
Order every_field_order() {
  Order order;
  order.order_chain_id = "chain-1";
  order.order_id = "o1";
  order.account = "PAPER-1";
  order.instrument = "AAPL";
  order.side = "BUY";
  order.type = "LIMIT";
  order.status = "FILLED";
  order.tif = "DAY";
  // The signed quantity differs from the filled quantity, and the limit price from the average
  // price, so a reader that returns the wrong one of a pair is noticed.
  order.quantity = -3;
  order.limit_price = 187.5;
  order.average_price = 187.45;
  order.filled_quantity = 3;
  order.issue_time = "2024-05-01T09:00:00Z";
  order.transaction_time = "2024-05-01T10:00:00.123Z";
  order.legs = std::vector<OrderLeg>{OrderLeg{.position_effect = "CLOSING"}};
  return order;
}

TEST(SessionOrders, KeepsWhatTheReadersNeedOfAnOrder) {
  SessionOrders orders;
  orders.put("chain-1", every_field_order());
  const SessionOrder kept = orders.at("chain-1");
  EXPECT_EQ(kept.key(), "chain-1");
  EXPECT_EQ(kept.account(), "PAPER-1");
  EXPECT_EQ(kept.instrument(), "AAPL");
  EXPECT_EQ(kept.side(), "BUY");
  EXPECT_EQ(kept.type(), "LIMIT");
  EXPECT_EQ(kept.status(), "FILLED");
  EXPECT_EQ(kept.tif(), "DAY");
  EXPECT_EQ(kept.quantity(), -3.0);
  EXPECT_EQ(kept.limit_price(), 187.5);
  EXPECT_EQ(kept.average_price(), 187.45);
  EXPECT_EQ(kept.filled_quantity(), 3.0);
  EXPECT_TRUE(kept.has_time());
  EXPECT_EQ(kept.time_key(), "2024-05-01T10:00:00.123Z") << "the transaction time before the issue time";
  // These three answers are derived from texts: FILLED is a terminal status, BUY is the side, and
  // CLOSING comes from the first leg.
  EXPECT_TRUE(kept.terminal());
  EXPECT_TRUE(kept.buy());
  EXPECT_EQ(kept.effect(), LegEffect::Closing);
}

// Each case alters the full baseline order and inspects the copy that put returns. Absent and
// empty must stay distinct, so the checks compare with std::nullopt in one case and with "" in the
// other.
TEST(SessionOrders, AbsentFieldsStayAbsentAndPresentOnesKeepTheirValue) {
  struct Case {
    const char* name;
    // Plain function pointers are enough because the lambdas in the table capture nothing.
    void (*change)(Order&);
    void (*check)(const SessionOrder&);
  };
  const Case cases[] = {
      {"nothing but a key", [](Order& o) { o = Order{.order_id = "k"}; },
       [](const SessionOrder& s) {
         EXPECT_EQ(s.instrument(), std::nullopt);
         EXPECT_EQ(s.side(), std::nullopt);
         EXPECT_EQ(s.status(), std::nullopt);
         EXPECT_EQ(s.quantity(), std::nullopt);
         EXPECT_EQ(s.limit_price(), std::nullopt);
         EXPECT_EQ(s.average_price(), std::nullopt);
         EXPECT_EQ(s.filled_quantity(), std::nullopt);
         EXPECT_FALSE(s.has_time());
         // An absent time also reads as an empty key, so only has_time tells it from a time that
         // is present but empty.
         EXPECT_EQ(s.time_key(), "");
         EXPECT_FALSE(s.terminal());
         EXPECT_FALSE(s.buy());
         EXPECT_EQ(s.effect(), LegEffect::Other);
       }},
      {"empty texts are present", [](Order& o) { o.instrument = ""; o.transaction_time = ""; },
       [](const SessionOrder& s) {
         EXPECT_EQ(s.instrument(), "");
         EXPECT_TRUE(s.has_time());
         EXPECT_EQ(s.time_key(), "");
       }},
      {"a NaN quantity is a present one", [](Order& o) { o.filled_quantity = std::nan(""); },
       [](const SessionOrder& s) {
         // The value is dereferenced on the next line, so a missing one must end this check first.
         // NaN is unequal even to itself, which is why isnan is used instead of a comparison with
         // the expected value.
         ASSERT_TRUE(s.filled_quantity());
         EXPECT_TRUE(std::isnan(*s.filled_quantity()));
       }},
      {"the issue time when no transaction time", [](Order& o) { o.transaction_time.reset(); },
       [](const SessionOrder& s) { EXPECT_EQ(s.time_key(), "2024-05-01T09:00:00Z"); }},
      {"a time longer than the record's own bytes",
       [](Order& o) { o.transaction_time = "2024-05-01T10:00:00.123456789+00:00"; },
       [](const SessionOrder& s) { EXPECT_EQ(s.time_key(), "2024-05-01T10:00:00.123456789+00:00"); }},
      {"a time with NUL bytes", [](Order& o) { o.transaction_time = std::string("t\0\0", 3); },
       [](const SessionOrder& s) { EXPECT_EQ(s.time_key(), std::string_view("t\0\0", 3)); }},
      {"statuses and sides as written", [](Order& o) { o.status = "Filled"; o.side = "buy"; },
       [](const SessionOrder& s) {
         EXPECT_EQ(s.status(), "Filled");
         // Matching is exact, so "Filled" is kept as written but does not end the order, just as
         // "buy" below is not taken for a buy.
         EXPECT_FALSE(s.terminal());
         EXPECT_EQ(s.side(), "buy");
         EXPECT_FALSE(s.buy());
       }},
      {"an opening first leg", [](Order& o) { o.legs->front().position_effect = "OPENING"; },
       [](const SessionOrder& s) { EXPECT_EQ(s.effect(), LegEffect::Opening); }},
      {"another effect", [](Order& o) { o.legs->front().position_effect = "closing"; },
       [](const SessionOrder& s) { EXPECT_EQ(s.effect(), LegEffect::Other); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Order order = every_field_order();
    c.change(order);
    // A new container per case keeps a copy from an earlier case from standing in for a field that
    // should be absent.
    SessionOrders orders;
    c.check(orders.put("k", order));
  }
}

// The second order sets neither side, price nor time. Each must read as absent afterwards,
// although the first copy under the same key had BUY, 187.45 and a transaction time: put carries
// nothing over.
TEST(SessionOrders, ANewReportOfAKeyReplacesTheOldCopyWhole) {
  SessionOrders orders{{"k", every_field_order()}};
  Order working;
  working.order_id = "k";
  working.instrument = "MSFT";
  working.status = "WORKING";
  orders.put("k", working);
  ASSERT_EQ(orders.size(), 1u);
  const SessionOrder kept = orders.at("k");
  EXPECT_EQ(kept.instrument(), "MSFT");
  EXPECT_EQ(kept.status(), "WORKING");
  EXPECT_FALSE(kept.terminal());
  EXPECT_EQ(kept.average_price(), std::nullopt);
  EXPECT_FALSE(kept.has_time());
  EXPECT_EQ(kept.side(), std::nullopt);
}

// A known price survives only if the report is of the same order, has no price of its own and
// shows the same filled quantity. With 5 filled at 187.4, another report of 5 keeps 187.4, one
// that brings 187.5 takes that, and one of 6 has no price, since 187.4 was the average for 5.
TEST(SessionOrders, AReportWithoutAFillPriceKeepsTheOneKnownForTheSameFill) {
  struct Case {
    const char* name;
    Order next;
    std::optional<double> average;
  };
  // TWS's completed orders carry no average fill price, and name a finished order by its permId.
  const std::vector<Case> cases = {
      {"the completed order of the same fill",
       Order{.order_id = "perm-1", .order_code = "perm-1", .status = "FILLED", .filled_quantity = 5},
       187.4},
      {"the same order id again", Order{.order_id = "7", .status = "FILLED", .filled_quantity = 5}, 187.4},
      {"a price of its own", Order{.order_id = "7", .status = "FILLED", .average_price = 187.5, .filled_quantity = 5},
       187.5},
      {"a different fill", Order{.order_id = "7", .status = "FILLED", .filled_quantity = 6}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionOrders orders;
    orders.fold(Order{.order_id = "7", .order_code = "perm-1", .status = "FILLED",
                      .average_price = 187.4, .filled_quantity = 5});
    orders.fold(c.next);
    ASSERT_EQ(orders.size(), 1u);
    // The row is visited rather than looked up because its key depends on the case: the first
    // report may rename it from "7" to "perm-1".
    orders.for_each([&](const SessionOrder& o) { EXPECT_EQ(o.average_price(), c.average); });
  }
}

// Fold finds an existing row by the order's key or by its order code, then leaves a single row
// under the key of the newest report.
TEST(SessionOrders, FoldingKeepsOneRowPerOrder) {
  SessionOrders orders;
  orders.fold(Order{.instrument = "NOKEY"});
  EXPECT_TRUE(orders.empty()) << "an order without a key never reaches the table";

  // A working IBKR order is known by its order id; finished, by its permanent id only.
  orders.fold(Order{.order_id = "7", .order_code = "perm-1", .status = "Submitted"});
  orders.fold(Order{.order_id = "8", .order_code = "perm-2", .status = "Submitted"});
  // The shared code perm-1 ties this report to the row "7", which is renamed; order 8 has another
  // code and stays as it is.
  orders.fold(Order{.order_id = "perm-1", .order_code = "perm-1", .status = "Filled"});
  std::vector<std::string> keys;
  orders.for_each([&](const SessionOrder& o) { keys.emplace_back(o.key()); });
  // Sorted first, so that the check does not depend on the order in which for_each visits the
  // rows.
  std::ranges::sort(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"8", "perm-1"}));
  EXPECT_EQ(orders.at("perm-1").status(), "Filled");

  // The chain id names the order before its order id; the next report of it replaces the row.
  orders.fold(Order{.order_id = "9", .status = "WORKING", .order_chain_id = "chain-9"});
  // The order id changes from 9 to 10, but the chain id is the key, so this is still the same row.
  // Three are left: 8, perm-1 and chain-9.
  orders.fold(Order{.order_id = "10", .status = "FILLED", .order_chain_id = "chain-9"});
  EXPECT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders.at("chain-9").status(), "FILLED");

  // Named anew under a name that has a row already: one row is left, and the place of the other
  // serves the next new order.
  orders.fold(Order{.order_id = "11", .order_code = "perm-3", .status = "Submitted"});
  orders.fold(Order{.order_id = "12", .status = "Submitted"});
  // This report matches two rows at once: "12" by its key and "11" by the code perm-3. Row "11"
  // has to go, or one order would be shown twice.
  orders.fold(Order{.order_id = "12", .order_code = "perm-3", .status = "Filled"});
  EXPECT_FALSE(orders.contains("11"));
  EXPECT_EQ(orders.at("12").status(), "Filled");
  orders.fold(Order{.order_id = "13", .order_code = "perm-4"});
  // The five are 8, perm-1, chain-9, 12 and the new 13.
  EXPECT_EQ(orders.size(), 5u);
  keys.clear();
  orders.for_each([&](const SessionOrder& o) { keys.emplace_back(o.key()); });
  // Keys sort as text, character by character, so "12" and "13" come before "8".
  std::ranges::sort(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"12", "13", "8", "chain-9", "perm-1"}));

  // An empty order code names no order: two orders with one stand side by side.
  orders.fold(Order{.order_id = "20", .order_code = ""});
  // If empty codes were matched, this order would be taken for order 20 and replace its row.
  orders.fold(Order{.order_id = "21", .order_code = ""});
  EXPECT_TRUE(orders.contains("20"));
  EXPECT_TRUE(orders.contains("21"));
}

// Lookups give an empty optional for an unknown key, and the container must be usable again after
// clear.
TEST(SessionOrders, FindVisitAndClear) {
  SessionOrders orders{{"a", every_field_order()}, {"b", every_field_order()}};
  EXPECT_TRUE(orders.contains("a"));
  EXPECT_EQ(orders.find("c"), std::nullopt);
  ASSERT_TRUE(orders.find("b"));
  EXPECT_EQ(orders.find("b")->key(), "b");
  std::vector<std::string> keys;
  orders.for_each([&](const SessionOrder& o) { keys.emplace_back(o.key()); });
  std::ranges::sort(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  orders.clear();
  EXPECT_TRUE(orders.empty());
  // The order has no id of its own, which fold would refuse; put uses the key it is handed.
  orders.put("c", Order{.instrument = "TSLA"});
  EXPECT_EQ(orders.at("c").instrument(), "TSLA") << "the texts start afresh after a clear";
}

// The empty text gets a real id of its own, distinct from kNoString, which is what lets an empty
// field be told from an absent one.
TEST(StringTable, OneIdPerTextAndNoneForAbsent) {
  StringTable table;
  const StringId aapl = table.intern("AAPL");
  const StringId empty = table.intern("");
  EXPECT_NE(aapl, kNoString);
  EXPECT_NE(empty, kNoString);
  EXPECT_NE(aapl, empty);
  EXPECT_EQ(table.intern("AAPL"), aapl);
  // Enough texts that the storage grows many times: earlier views must stay put.
  for (int i = 0; i < 10'000; ++i) table.intern("SYMBOL-" + std::to_string(i));
  EXPECT_EQ(table.text(aapl), "AAPL");
  // Equal text from a different string object must give the same id: the content is compared, not
  // the address.
  EXPECT_EQ(table.intern("SYMBOL-77"), table.intern(std::string("SYMBOL-") + "77"));
  // Asking for the text of kNoString is allowed and gives an empty one, so the id, not the text,
  // tells absent from empty.
  EXPECT_EQ(table.text(kNoString), "");
  // "AAPL", the empty text and the 10,000 symbols make 10,002; the repeated interns add nothing.
  EXPECT_EQ(table.size(), 10'002u);
}

}  // namespace
}  // namespace ztx
