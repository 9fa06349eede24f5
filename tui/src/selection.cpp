/*
 * Keeps each table's selection on the record the trader chose while rows come, go and re-sort. The
 * tables work with row numbers, so `remember` turns the selected numbers into identities, and
 * `follow` looks those identities up in the newer rows and turns them back into numbers. `clamp`
 * belongs after `follow`: it pulls in a number left beyond the end, such as that of a watched
 * symbol that is gone. Order rows are numbered as `sorted_order_refs` yields them, not as the
 * container holds them, so a lookup by order row sorts first.
 */
#include "selection.hpp"

#include <algorithm>

#include "orders_view.hpp"
#include "state.hpp"

namespace ztx {

namespace {

// What identifies a position row for the selection: its code, else its symbol.
std::string position_identity(const Position& position) {
  // Positions without a code share one identity when their symbols are equal, so an identity need
  // not be unique; `follow` allows for that.
  std::string code = position_code(position);
  return code.empty() ? position_symbol(position) : code;
}

// Pulls a row number past the end back to the last row: 5 in a table of 3 rows becomes 2. A table
// without a selection stays without one.
void clamp_table(termkit::TableState& table, std::size_t rows) {
  if (rows == 0) {
    table.selected.reset();
    table.offset = 0;
  } else if (table.selected && *table.selected >= rows) {
    table.selected = rows - 1;
  }
}

}  // namespace

termkit::TableState& Selection::focused() {
  switch (focus) {
    case Focus::Positions: return positions;
    case Focus::Orders: return orders;
    case Focus::Watchlist: return watchlist;
  }
  return positions;
}

std::size_t Selection::rows_of(Focus table, const SelectionRows& rows) {
  switch (table) {
    case Focus::Positions: return rows.positions.size();
    case Focus::Orders: return rows.orders.size();
    case Focus::Watchlist: return rows.watched.size();
  }
  return 0;
}

// Changes the row number only. The identity keys still name the old row, so `remember` has to run
// before the next `follow`, which would otherwise move the selection back.
void Selection::step(int direction, const SelectionRows& rows) {
  const std::size_t count = rows_of(focus, rows);
  if (count == 0) return;
  termkit::TableState& table = focused();
  // No selection counts as row 0: in a table of 4 rows, down then selects row 1 and up wraps to
  // row 3.
  const std::size_t row = table.selected.value_or(0);
  if (direction > 0) {
    table.selected = (row + 1) % count;
  } else {
    table.selected = row == 0 ? count - 1 : row - 1;
  }
}

void Selection::switch_focus(const SelectionRows& rows) {
  switch (focus) {
    case Focus::Positions: focus = Focus::Orders; break;
    // An empty watchlist has nothing to select: Tab goes round the two other tables.
    case Focus::Orders: focus = rows.watched.empty() ? Focus::Positions : Focus::Watchlist; break;
    case Focus::Watchlist: focus = Focus::Positions; break;
  }
  termkit::TableState& table = focused();
  if (rows_of(focus, rows) > 0 && !table.selected) table.selected = 0;
}

void Selection::remember(const SelectionRows& rows, std::uint64_t generation) {
  // Each key is cleared before its row is looked at, so a table with no valid selection leaves no
  // stale key for `follow` to chase.
  order_key.reset();
  if (orders.selected) {
    const auto sorted = sorted_order_refs(rows.orders);
    if (*orders.selected < sorted.size()) order_key = std::string(sorted[*orders.selected].key());
  }
  // The order row was just read from these rows, so `follow` with the same generation can skip the
  // sort.
  followed_generation = generation;
  position_key.reset();
  if (positions.selected && *positions.selected < rows.positions.size()) {
    position_key = position_identity(rows.positions[*positions.selected]);
  }
  watch_key.reset();
  if (watchlist.selected && *watchlist.selected < rows.watched.size()) {
    watch_key = rows.watched[*watchlist.selected];
  }
}

void Selection::follow(const SelectionRows& rows, std::uint64_t generation) {
  const SessionOrders& session_orders = rows.orders;
  const std::vector<Position>& held = rows.positions;
  // Sorting the orders is the costly part, so it is done once per generation. Positions and
  // watched symbols are searched on each call.
  if (followed_generation != generation) {
    followed_generation = generation;
    if (order_key) {
      const auto sorted = sorted_order_refs(session_orders);
      const auto at = std::find_if(sorted.begin(), sorted.end(), [&](const SessionOrder& order) {
        return order.key() == *order_key;
      });  // keys are unique
      if (at == sorted.end()) {
        // Row and key go together: with the row empty, `clamp` does not put the selection on an
        // unrelated order.
        orders.selected.reset();
        order_key.reset();
      } else {
        orders.selected = static_cast<std::size_t>(at - sorted.begin());
      }
    }
  }
  if (position_key) {
    const auto same = [&](const Position& p) { return position_identity(p) == *position_key; };
    // Rows that look alike (no code, one symbol) keep their place rather than jump to the first.
    const std::size_t now = positions.selected.value_or(held.size());
    // With rows 2 and 5 alike and 5 selected, row 5 matches itself and stays; the search alone
    // would give 2. Without a selection, `now` equals the row count, fails the bound test, and the
    // search decides.
    const auto at = now < held.size() && same(held[now])
                        ? held.begin() + static_cast<std::ptrdiff_t>(now)
                        : std::find_if(held.begin(), held.end(), same);
    if (at == held.end()) {
      positions.selected.reset();
      position_key.reset();
    } else {
      positions.selected = static_cast<std::size_t>(at - held.begin());
    }
  }
  if (watch_key) {
    const auto at = std::find(rows.watched.begin(), rows.watched.end(), *watch_key);
    if (at == rows.watched.end()) {
      watch_key.reset();  // removed: the row under it now is selected by `clamp`
    } else {
      watchlist.selected = static_cast<std::size_t>(at - rows.watched.begin());
    }
  }
}

void Selection::clamp(const SelectionRows& rows) {
  clamp_table(positions, rows.positions.size());
  clamp_table(orders, rows.orders.size());
  clamp_table(watchlist, rows.watched.size());
  // `switch_focus` does not enter an empty watchlist, but the list can also become empty while it
  // has the focus.
  if (focus == Focus::Watchlist && rows.watched.empty()) focus = Focus::Positions;
}

std::optional<std::string> Selection::symbol(const SelectionRows& rows) const {
  switch (focus) {
    case Focus::Orders:
      if (orders.selected && *orders.selected < rows.orders.size()) {
        const std::optional<std::string_view> found =
            sorted_order_refs(rows.orders)[*orders.selected].instrument();
        // The view is copied into a string of its own, so the result does not depend on the order
        // staying alive.
        return found ? std::optional<std::string>(*found) : std::nullopt;
      }
      return std::nullopt;
    case Focus::Watchlist:
      if (watchlist.selected && *watchlist.selected < rows.watched.size()) {
        return rows.watched[*watchlist.selected];
      }
      return std::nullopt;
    case Focus::Positions:
      break;
  }
  if (positions.selected && *positions.selected < rows.positions.size()) {
    std::string found = position_symbol(rows.positions[*positions.selected]);
    // A position with an empty symbol counts as no symbol, so callers need not test for an empty
    // string.
    return found.empty() ? std::nullopt : std::optional<std::string>(std::move(found));
  }
  return std::nullopt;
}

}  // namespace ztx
