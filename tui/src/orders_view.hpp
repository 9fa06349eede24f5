// How the session's orders are ordered and judged for the orders table: newest first by time
// key, terminal statuses, and the realized P&L of closing orders matched first-in-first-out
// against opening orders. The loop uses the same order to map the table selection to an order.
// Pure functions over the caller's data: safe anywhere.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "types.hpp"

namespace ztx {

// The session's orders by key (chain id, else order id).
using SessionOrders = std::map<std::string, Order>;

// `transaction_time`, else `issue_time`, else "".
std::string_view time_key(const Order& order);

// `order_chain_id`, else `order_id`, else "".
std::string_view order_key(const Order& order);

// FILLED, COMPLETED, CANCELLED, CANCELED, REJECTED, EXPIRED, exactly as written.
bool is_terminal_status(const std::optional<std::string>& status);

// Newest first: time keys compared byte-wise, descending; equal time keys by order key.
std::vector<const Order*> sorted_order_refs(const SessionOrders& orders);
// The same as copies.
std::vector<Order> sorted_orders(const SessionOrders& orders);

// Realized P&L by order key for every closing order that could be matched against a queue of
// opening fills of its symbol. `newest_first` is the order of `sorted_order_refs`.
std::unordered_map<std::string, double> realized_pnl(const std::vector<const Order*>& newest_first);

}  // namespace ztx
