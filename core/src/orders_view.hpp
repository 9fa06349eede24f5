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
// only in trailing NULs; the order itself settles those.
struct SortKey {
  std::array<std::uint64_t, 3> prefix;
  std::uint32_t key_size;
  std::uint32_t rank;  // position in key order: settles equal time keys, indexes the facts
  const session_orders_detail::Entry* entry;
};

// What matching closing fills against opening fills needs of one order, in 24 bytes.
struct FillFacts {
  double average_price = 0.0;
  double filled_quantity = 0.0;
  // The interned symbol; `kNoString` for an absent or empty one, which never matches.
  StringId symbol = kNoString;
  std::uint8_t present = 0;  // the record's `session_orders_detail::Present` bits
  bool has_key = false;
  LegEffect effect = LegEffect::Other;

  bool has(std::uint8_t bit) const { return (present & bit) != 0; }
};

}  // namespace orders_view_detail

// The orders table's rows: the orders newest first (as `sorted_order_refs`) and, at the same
// index, the realized P&L of every closing order that could be matched first-in-first-out
// against the opening fills of its symbol (empty for every other order).
//
// A frame with thousands of orders is dominated by reaching each order and by fresh memory, not
// by arithmetic: each record is read once into a sort key and its fill facts, sorting moves only
// the keys, and the buffers are kept from one rebuild to the next. The rows stay valid until
// `orders` changes.
class OrdersView {
 public:
  void rebuild(const SessionOrders& orders);
  const std::vector<SessionOrder>& newest_first() const { return newest_first_; }
  const std::vector<std::optional<double>>& realized_pnl() const { return realized_pnl_; }

 private:
  std::vector<orders_view_detail::SortKey> keys_;
  std::vector<orders_view_detail::FillFacts> facts_;
  std::vector<std::uint32_t> oldest_first_;
  std::vector<SessionOrder> newest_first_;
  std::vector<std::optional<double>> realized_pnl_;
};

}  // namespace ztx
