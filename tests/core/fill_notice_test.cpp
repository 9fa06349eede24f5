// The footer's notice of fills and rejections, from two reports of one order.
#include "fill_notice.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ztx {
namespace {

struct Report {
  std::string status;
  double quantity;  // signed, as DXtrade reports it; the side is read from it when absent
  double filled = 0;
  std::optional<double> average_price;
  std::optional<std::string> side;
  std::optional<std::string> reject_reason;
};

// The instrument follows the side, so a sell shows up as TSLA in the notice: quantity -5 or side
// SELL gives TSLA, while quantity 5 without a side gives AAPL. The chain id is the same for each
// order, as the two reports of a case describe one order.
Order order_of(const Report& r) {
  Order order;
  order.order_chain_id = "70011";
  order.instrument = r.quantity < 0 || r.side == "SELL" ? "TSLA" : "AAPL";
  order.status = r.status;
  order.quantity = r.quantity;
  order.filled_quantity = r.filled;
  order.average_price = r.average_price;
  order.side = r.side;
  order.reject_reason = r.reject_reason;
  return order;
}

TEST(FillNotice, SaysWhatChangedAndOnlyOnce) {
  struct Case {
    const char* name;
    // No earlier report means that the order is seen for the first time.
    std::optional<Report> before;
    Report after;
    // Empty when the change is not worth a notice.
    std::optional<std::string> notice;
  };
  // A part-fill notice shows the running total, not the increase: going from 3 to 4 of 5 gives
  // 4/5. Quantities are printed without a sign, so -5 becomes SELL ×5. A cancel stays silent even
  // after a part-fill, as its 3 filled were already announced.
  const std::vector<Case> cases = {
      {"filled", Report{"WORKING", 1}, Report{"FILLED", 1, 1, 187.45},
       "Filled BUY AAPL ×1 @ 187.45"},
      {"filled, side from the field", Report{"WORKING", 5, 0, {}, "SELL"},
       Report{"FILLED", 5, 5, 250.1, "SELL"}, "Filled SELL TSLA ×5 @ 250.10"},
      {"filled at first sight", std::nullopt, Report{"FILLED", 2, 2, 187.451},
       "Filled BUY AAPL ×2 @ 187.45"},
      {"part-filled", Report{"WORKING", 5}, Report{"WORKING", 5, 3, 187.4},
       "Part-filled BUY AAPL 3/5 @ 187.40"},
      {"part-filled further", Report{"WORKING", 5, 3, 187.4}, Report{"WORKING", 5, 4, 187.42},
       "Part-filled BUY AAPL 4/5 @ 187.42"},
      {"rest of a part-fill", Report{"WORKING", 5, 3, 187.4}, Report{"FILLED", 5, 5, 187.43},
       "Filled BUY AAPL ×5 @ 187.43"},
      {"rejected with reason", Report{"WORKING", -5}, Report{"REJECTED", -5, 0, {}, {}, "Insufficient buying power"},
       "Rejected SELL TSLA ×5: Insufficient buying power"},
      {"rejected without reason", std::nullopt, Report{"REJECTED", -5}, "Rejected SELL TSLA ×5"},
      {"fill without price", Report{"WORKING", 1}, Report{"FILLED", 1, 1}, "Filled BUY AAPL ×1"},
      {"no news: still working", Report{"WORKING", 1}, Report{"WORKING", 1}, std::nullopt},
      {"no news: filled again", Report{"FILLED", 1, 1, 187.45}, Report{"FILLED", 1, 1, 187.45}, std::nullopt},
      {"no news: same part-fill", Report{"WORKING", 5, 3, 187.4}, Report{"WORKING", 5, 3, 187.4}, std::nullopt},
      {"no news: cancelled", Report{"WORKING", 1}, Report{"CANCELED", 1}, std::nullopt},
      {"no news: cancel after a part-fill", Report{"WORKING", 5, 3, 187.4},
       Report{"CANCELED", 5, 3, 187.4}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The converted order lives in this local because the call below takes a pointer to it, with
    // null standing for no earlier report.
    const std::optional<Order> before = c.before ? std::optional(order_of(*c.before)) : std::nullopt;
    // The 2 is the number of price decimals: 187.451 prints as 187.45 and 250.1 as 250.10.
    EXPECT_EQ(fill_notice(before ? &*before : nullptr, order_of(c.after), 2), c.notice);
  }
}

TEST(FillNotice, AReportCountsOrdersFirstSeenOnlyWhenTheyChangedSinceTheSessionBegan) {
  SessionOrders seen;
  Order working = order_of(Report{"WORKING", 1});
  // Since this order is already known as working, its fill counts as a change even though the new
  // report has no modified time.
  seen.put("70011", working);

  Order filled = order_of(Report{"FILLED", 1, 1, 187.45});
  Order old_fill = order_of(Report{"FILLED", 3, 3, 10});
  old_fill.order_chain_id = "60001";
  // One below the session start of 1000, so this fill is taken as old and gives no notice.
  old_fill.modified_time = 999;
  Order new_reject = order_of(Report{"REJECTED", -2});
  new_reject.order_chain_id = "70012";
  // Equal to the session start, which shows that the limit itself still counts.
  new_reject.modified_time = 1000;
  // An unseen order without a modified time cannot be placed after the start, so it is left out.
  Order timeless = old_fill;
  timeless.order_chain_id = "60002";
  timeless.modified_time.reset();

  // Precision 3 turns 187.45 into 187.450. TSLA is not listed, but its rejection has no price to
  // print.
  const std::vector<Instrument> instruments = {Instrument{.symbol = "AAPL", .precision = 3}};
  EXPECT_EQ(report_notices(seen, {filled, old_fill, new_reject, timeless}, instruments, 1000),
            (std::vector<std::string>{"Filled BUY AAPL ×1 @ 187.450", "Rejected SELL TSLA ×2"}));
}

}  // namespace
}  // namespace ztx
