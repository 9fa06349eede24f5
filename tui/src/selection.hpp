// `Selection`: which table has the focus and which row of each is selected. The selection stays
// on the order, the position and the watched symbol the trader chose — by order key, position
// code and symbol, never by row number — as rows arrive, finish and re-sort. A plain value owned
// by the App; main thread only.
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

// The tables `Tab` moves between, in its order.
enum class Focus : std::uint8_t { Positions, Orders, Watchlist };

// What the selection looks at: the rows of each table as they are now.
struct SelectionRows {
  const SessionOrders& orders;
  const std::vector<Position>& positions;
  const std::vector<std::string>& watched;
};

struct Selection {
  termkit::TableState positions;
  termkit::TableState orders;
  termkit::TableState watchlist;
  Focus focus = Focus::Positions;
  // The order, the position and the watched symbol chosen, by identity (order key, position code
  // or symbol, the symbol).
  std::optional<std::string> order_key;
  std::optional<std::string> position_key;
  std::optional<std::string> watch_key;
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

  termkit::TableState& focused();
  // The number of rows of a table.
  static std::size_t rows_of(Focus table, const SelectionRows& rows);

  // Moves the focused table's selection one row down (+1) or up (-1), wrapping.
  void step(int direction, const SelectionRows& rows);
  // Gives the focus to the next table (the watchlist only while it has rows), selecting its first
  // row when none is.
  void switch_focus(const SelectionRows& rows);
  // After the trader moved a selection: remember which order, position and symbol it is on.
  void remember(const SelectionRows& rows, std::uint64_t generation);
  // After the rows changed: put each selection back on its order, position and symbol, or on
  // nothing when that one is gone (never on an unrelated row under the same number).
  void follow(const SelectionRows& rows, std::uint64_t generation);
  // Keeps the selections inside the tables as they are.
  void clamp(const SelectionRows& rows);
  // The symbol of the focused table's selected row, if any.
  std::optional<std::string> symbol(const SelectionRows& rows) const;
};

}  // namespace ztx
