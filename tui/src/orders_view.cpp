/*
 * Turns the session's order map into a newest-first list and works out what each closing order
 * earned. The sort hands out pointers into the map, and `realized_pnl` takes such a list, re-sorts
 * it oldest first and runs over it twice: first to queue opening fills per instrument, then to
 * consume them with closing orders. The time and key helpers return views into the order they are
 * given, so that order must outlive the result.
 */
#include "orders_view.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <utility>

namespace ztx {

namespace {

constexpr std::array<std::string_view, 6> kTerminalStatuses = {
    "FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"};

// Below this an opening fill counts as used up (float residue of partial matches).
constexpr double kUsedUp = 0.0001;

// Only the first leg decides whether an order opens or closes; without legs or an effect the
// result is empty and the order takes no part in the P&L.
std::string_view first_leg_effect(const Order& order) {
  if (!order.legs || order.legs->empty() || !order.legs->front().position_effect) return {};
  return *order.legs->front().position_effect;
}

struct OpenFill {
  double price;
  double quantity;
};

}  // namespace

std::string_view time_key(const Order& order) {
  if (order.transaction_time) return *order.transaction_time;
  if (order.issue_time) return *order.issue_time;
  return {};
}

std::string_view order_key(const Order& order) {
  if (order.order_chain_id) return *order.order_chain_id;
  if (order.order_id) return *order.order_id;
  return {};
}

bool is_terminal_status(const std::optional<std::string>& status) {
  return status && std::ranges::find(kTerminalStatuses, *status) != kTerminalStatuses.end();
}

// The pointers stay valid only while their entries remain in `orders`; use `sorted_orders` for a
// list that must outlive them.
std::vector<const Order*> sorted_order_refs(const SessionOrders& orders) {
  std::vector<const Order*> refs;
  refs.reserve(orders.size());
  for (const auto& entry : orders) refs.push_back(&entry.second);
  // The map iterates in key order, so a stable sort settles equal time keys by key.
  std::ranges::stable_sort(refs, [](const Order* a, const Order* b) { return time_key(*a) > time_key(*b); });
  return refs;
}

std::vector<Order> sorted_orders(const SessionOrders& orders) {
  std::vector<Order> copies;
  copies.reserve(orders.size());
  for (const Order* order : sorted_order_refs(orders)) copies.push_back(*order);
  return copies;
}

std::unordered_map<std::string, double> realized_pnl(const std::vector<const Order*>& newest_first) {
  std::vector<const Order*> oldest_first = newest_first;
  std::ranges::stable_sort(oldest_first,
                           [](const Order* a, const Order* b) { return time_key(*a) < time_key(*b); });

  // Keyed by views into the orders' own instrument strings, which is enough because the queues die
  // with this call.
  std::unordered_map<std::string_view, std::deque<OpenFill>> opening_queues;
  for (const Order* order : oldest_first) {
    if (first_leg_effect(*order) != "OPENING" || !is_terminal_status(order->status)) continue;
    if (!order->average_price || !order->filled_quantity) continue;
    const double filled = *order->filled_quantity;
    if (filled == 0.0 || std::isnan(filled)) continue;
    if (!order->instrument || order->instrument->empty()) continue;
    // Quantities are stored without sign, so a sell reported as -10 queues as 10.
    opening_queues[*order->instrument].push_back({*order->average_price, std::fabs(filled)});
  }

  std::unordered_map<std::string, double> results;
  for (const Order* order : oldest_first) {
    if (first_leg_effect(*order) != "CLOSING" || !is_terminal_status(order->status)) continue;
    if (!order->average_price) continue;
    const double quantity = order->filled_quantity ? std::fabs(*order->filled_quantity) : 0.0;
    // Written as a negation so that NaN is skipped too, as is a missing quantity, which became 0.
    if (!(quantity > 0.0)) continue;
    const std::string_view key = order_key(*order);
    if (key.empty() || !order->instrument) continue;
    const auto queue = opening_queues.find(*order->instrument);
    if (queue == opening_queues.end()) continue;

    const double close_price = *order->average_price;
    const bool buy_to_close = order->side == "BUY";
    double pnl = 0.0;
    double remaining = quantity;
    auto& fills = queue->second;
    while (remaining > 0.0 && !fills.empty()) {
      OpenFill& front = fills.front();
      const double matched = std::min(remaining, front.quantity);
      // A long gains when the close is above the open, a short when it is below. With opens of 10
      // at 5.00 and 10 at 6.00, a sell of 15 at 7.00 earns 2 × 10 + 1 × 5 = 25 and leaves 5 at
      // 6.00 for the next close.
      pnl += (buy_to_close ? front.price - close_price : close_price - front.price) * matched;
      front.quantity -= matched;
      remaining -= matched;
      if (front.quantity < kUsedUp) fills.pop_front();
    }
    // Quantity beyond the queued fills adds nothing to the result. The key is copied because the
    // map outlives this call's views.
    results[std::string(key)] = pnl;
  }
  return results;
}

}  // namespace ztx
