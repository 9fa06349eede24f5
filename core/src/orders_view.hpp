// How the session's orders are ordered and judged for the orders table: newest first by time
// key, and the realized P&L of closing orders matched first-in-first-out against opening orders.
// The loop uses the same order to map the table selection to an order.
// Pure functions over the caller's data: safe anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "session_orders.hpp"

namespace ztx {

// Newest first: time keys compared byte-wise, descending; equal time keys by order key.
std::vector<SessionOrder> sorted_order_refs(const SessionOrders& orders);

namespace orders_view_detail {

// An order's time key as sorting needs it: its first 24 bytes as big-endian words (zero-padded),
// so comparing the words is comparing the keys byte-wise unless a key is longer or two differ
// only in trailing NULs; the order itself settles those, and its key settles equal time keys.
struct SortKey {
  std::array<std::uint64_t, 3> prefix;
  std::uint32_t key_size;
  const session_orders_detail::Entry* entry;
};

}  // namespace orders_view_detail

// The orders table's rows: the orders newest first (as `sorted_order_refs`) and, at the same
// index, the realized P&L of every closing order that could be matched first-in-first-out
// against the opening fills of its symbol (empty for every other order).
//
// A frame with thousands of orders is dominated by reaching each order and by fresh memory, not
// by arithmetic: each record is read into a sort key, sorting moves only the keys, and the two
// buffers (56 bytes an order) are kept from one rebuild to the next. The rows stay valid until
// `orders` changes.
class OrdersView {
 public:
  void rebuild(const SessionOrders& orders);
  std::size_t size() const { return newest_first_.size(); }
  // The `i`th order, newest first.
  SessionOrder operator[](std::size_t i) const { return orders_->row(*newest_first_[i].entry); }
  const std::vector<std::optional<double>>& realized_pnl() const { return realized_pnl_; }

 private:
  const SessionOrders* orders_ = nullptr;
  std::vector<orders_view_detail::SortKey> newest_first_;
  std::vector<std::optional<double>> realized_pnl_;
};

}  // namespace ztx
