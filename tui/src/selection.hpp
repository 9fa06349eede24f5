// `Selection`: which table has the focus and which row of each is selected. The selection stays
// on the order and the position the trader chose — by order key and position code, never by row
// number — as rows arrive, finish and re-sort. A plain value owned by the App; main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session_orders.hpp"
#include "termkit/table.hpp"
#include "records.hpp"

namespace ztx {

struct Selection {
  termkit::TableState positions;
  termkit::TableState orders;
  bool orders_focused = false;
  // The order and the position chosen, by identity (order key, position code or symbol).
  std::optional<std::string> order_key;
  std::optional<std::string> position_key;
  // The session's order generation the order selection was last placed for.
  std::optional<std::uint64_t> followed_generation;

  // What the active-symbol tracking last looked at in the orders table; finding the selected row
  // means sorting every session order, so an unchanged table is not looked at again.
  struct OrdersSeen {
    std::optional<std::size_t> selected;
    std::size_t count = 0;
    std::uint64_t generation = 0;
    friend bool operator==(const OrdersSeen&, const OrdersSeen&) = default;
  };
  std::optional<OrdersSeen> orders_seen;

  termkit::TableState& focused() { return orders_focused ? orders : positions; }

  // Moves the focused table's selection one row down (+1) or up (-1), wrapping, in a table of
  // `rows` rows.
  void step(int direction, std::size_t rows);
  // Gives the focus to the other table, selecting its first row when none is and it has `rows`.
  void switch_focus(std::size_t rows);
  // After the trader moved a selection: remember which order and position it is on.
  void remember(const SessionOrders& session_orders, std::uint64_t generation,
                const std::vector<Position>& held);
  // After the rows changed: put each selection back on its order and position, or on nothing
  // when that one is gone (never on an unrelated row under the same number).
  void follow(const SessionOrders& session_orders, std::uint64_t generation,
              const std::vector<Position>& held);
  // Keeps the selections inside tables of these sizes.
  void clamp(std::size_t position_rows, std::size_t order_rows);
  // The symbol of the focused table's selected row, if any.
  std::optional<std::string> symbol(const SessionOrders& session_orders,
                                    const std::vector<Position>& held) const;
};

}  // namespace ztx
