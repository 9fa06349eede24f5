// The book's tallies. The realized P&L is never computed here: the orders table's view computes
// it over a `SessionOrders` made of the day's orders, as the screen's would be.
#include "book_tally.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "orders_view.hpp"

namespace ztx::book {
namespace {

// A missing filled quantity counts as zero, so true here also means the optional holds a value;
// `summary_of` relies on that when it dereferences it.
bool filled(const Order& order) { return order.filled_quantity.value_or(0.0) > 0.0; }
bool rejected(const Order& order) { return order.status == "REJECTED"; }
bool bought(const Order& order) { return order.side == "BUY"; }

// What the rule reads of an order. Its time key is the instant as fixed-width digits, so that the
// rule orders the journal's differently written times as instants.
ztx::Order rule_record(const Order& order) {
  ztx::Order record;
  record.order_id = order.order_id;
  record.instrument = order.symbol;
  record.side = order.side;
  record.status = order.status;
  record.filled_quantity = order.filled_quantity;
  record.average_price = order.average_price;
  // Padded to 20 digits so that comparing text gives the order in time: unpadded, "999" would sort
  // after "1000".
  record.transaction_time = fmt::format("{:020}", order.time_ms);
  if (order.effect != LegEffect::Other) {
    OrderLeg leg;
    leg.position_effect = order.effect == LegEffect::Opening ? "OPENING" : "CLOSING";
    record.legs = std::vector<OrderLeg>{leg};
  }
  return record;
}

using GroupKey = std::tuple<int, unsigned, unsigned, std::string_view, std::string_view>;

// The key's views point into the order's own strings, so the orders must outlive the map and keep
// broker and account unchanged meanwhile.
GroupKey group_of(const Order& order) {
  return {static_cast<int>(order.day.year()), static_cast<unsigned>(order.day.month()),
          static_cast<unsigned>(order.day.day()), order.broker, order.account_id};
}

}  // namespace

void settle_realized_pnl(std::span<Order> orders) {
  // One broker's account on one day, as a session's orders table holds it.
  std::map<GroupKey, std::vector<Order*>> groups;
  for (Order& order : orders) {
    // Cleared before the grouping, so an order without an id, or one the view gives no figure,
    // ends up with none rather than with an earlier run's.
    order.realized_pnl.reset();
    if (!order.order_id.empty()) groups[group_of(order)].push_back(&order);
  }
  OrdersView view;
  for (auto& [key, members] : groups) {
    SessionOrders session;
    std::unordered_map<std::string_view, Order*> by_id;
    for (Order* order : members) {
      session.put(order->order_id, rule_record(*order));
      // Ids are unique only within a group, hence a map for each. `emplace` keeps the first order
      // of a repeated id, so a second one would stay without a figure.
      by_id.emplace(order->order_id, order);
    }
    view.rebuild(session);
    const auto& pnl = view.realized_pnl();
    // `pnl` runs parallel to the view's rows, whose order need not be that of `members`; the row's
    // key leads back to the caller's order.
    for (std::size_t i = 0; i < view.size(); ++i) {
      if (pnl[i]) by_id.at(view[i].key())->realized_pnl = pnl[i];
    }
  }
}

std::vector<Day> days_of(std::span<const Order> orders) {
  std::map<std::chrono::year_month_day, Day, std::greater<>> days;
  for (const Order& order : orders) {
    Day& day = days[order.day];
    day.date = order.day;
    ++day.orders;
    if (filled(order)) ++day.fills;
    if (rejected(order)) ++day.rejections;
    // An order without a figure adds nothing, so a day on which none has one shows 0.0.
    day.realized_pnl += order.realized_pnl.value_or(0.0);
  }
  std::vector<Day> out;
  out.reserve(days.size());
  for (auto& [date, day] : days) out.push_back(day);
  return out;
}

std::vector<SummaryRow> summary_of(std::span<const Order> orders) {
  struct Sums {
    SummaryRow row;
    // Quantity that came with a price, kept apart from the row's total, which also counts fills
    // without one.
    double bought_value = 0.0, bought_priced = 0.0;
    double sold_value = 0.0, sold_priced = 0.0;
  };
  std::map<std::tuple<std::string_view, std::string_view, std::string_view>, Sums> sums;
  for (const Order& order : orders) {
    const std::string_view symbol = order.symbol ? std::string_view(*order.symbol) : "";
    Sums& s = sums[{order.broker, order.account_id, symbol}];
    s.row.broker = order.broker;
    s.row.account_id = order.account_id;
    s.row.symbol = std::string(symbol);
    ++s.row.orders;
    if (rejected(order)) ++s.row.rejections;
    s.row.realized_pnl += order.realized_pnl.value_or(0.0);
    if (!filled(order)) continue;
    ++s.row.fills;
    // Still counted as a fill above, but without this check any other side would be added to
    // `sold`.
    if (order.side != "BUY" && order.side != "SELL") continue;
    const double quantity = *order.filled_quantity;
    double& total = bought(order) ? s.row.bought : s.row.sold;
    total += quantity;
    // Buys of 100 at 10.0 and 50 without a price give `bought` 150, but the average is 1000 / 100
    // = 10.0, not 1000 / 150.
    if (order.average_price) {
      (bought(order) ? s.bought_value : s.sold_value) += quantity * *order.average_price;
      (bought(order) ? s.bought_priced : s.sold_priced) += quantity;
    }
  }
  std::vector<SummaryRow> out;
  out.reserve(sums.size());
  for (auto& [key, s] : sums) {
    // With no priced quantity the average stays unset, which also avoids dividing by zero.
    if (s.bought_priced > 0.0) s.row.bought_average = s.bought_value / s.bought_priced;
    if (s.sold_priced > 0.0) s.row.sold_average = s.sold_value / s.sold_priced;
    out.push_back(std::move(s.row));
  }
  return out;
}

}  // namespace ztx::book
