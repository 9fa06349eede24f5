// How the session's orders are ordered and judged for the orders table: newest first by time
// key, terminal statuses, and the realized P&L of closing orders matched first-in-first-out
// against opening orders. The loop uses the same order to map the table selection to an order.
// Pure functions over the caller's data: safe anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types.hpp"

namespace ztx {

// The session's orders by key (chain id, else order id).
using SessionOrders = std::map<std::string, Order>;

// `transaction_time`, else `issue_time`, else "".
std::string_view time_key(const Order& order);


// FILLED, COMPLETED, CANCELLED, CANCELED, REJECTED, EXPIRED, exactly as written.
bool is_terminal_status(const std::optional<std::string>& status);

// Newest first: time keys compared byte-wise, descending; equal time keys by order key.
std::vector<const Order*> sorted_order_refs(const SessionOrders& orders);
// The same as copies.
std::vector<Order> sorted_orders(const SessionOrders& orders);

namespace orders_view_detail {

enum class Effect : std::uint8_t { Other, Opening, Closing };

// An order's time key as sorting needs it: its first 24 bytes as big-endian words (zero-padded),
// so comparing the words is comparing the keys byte-wise unless a key is longer or two differ
// only in trailing NULs; the order itself settles those.
struct SortKey {
  std::array<std::uint64_t, 3> prefix;
  std::uint32_t key_size;
  std::uint32_t rank;  // position in key order: settles equal time keys, indexes the facts
  const Order* order;
};

// What matching closing fills against opening fills needs of one order.
struct FillFacts {
  std::string_view instrument;
  double average_price = 0.0;
  double filled_quantity = 0.0;
  bool has_average_price = false;
  bool has_filled_quantity = false;
  bool terminal = false;
  bool buy = false;
  bool has_key = false;
  Effect effect = Effect::Other;
};

}  // namespace orders_view_detail

// The orders table's rows: the orders newest first (as `sorted_order_refs`) and, at the same
// index, the realized P&L of every closing order that could be matched first-in-first-out
// against the opening fills of its symbol (empty for every other order).
//
// A frame with thousands of orders is dominated by reaching each order (map node, time stamp,
// legs) and by fresh memory, not by arithmetic: each order is read once into a compact sort key
// and its fill facts, sorting moves only the keys, and the buffers are kept from one rebuild to
// the next. The pointers stay valid until `orders` changes.
class OrdersView {
 public:
  void rebuild(const SessionOrders& orders);
  const std::vector<const Order*>& newest_first() const { return newest_first_; }
  const std::vector<std::optional<double>>& realized_pnl() const { return realized_pnl_; }

 private:
  std::vector<orders_view_detail::SortKey> keys_;
  std::vector<orders_view_detail::FillFacts> facts_;
  std::vector<std::uint32_t> oldest_first_;
  std::vector<const Order*> newest_first_;
  std::vector<std::optional<double>> realized_pnl_;
};

}  // namespace ztx
