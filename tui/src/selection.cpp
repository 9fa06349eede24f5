#include "selection.hpp"

#include <algorithm>

#include "orders_view.hpp"
#include "state.hpp"

namespace ztx {

namespace {

// What identifies a position row for the selection: its code, else its symbol.
std::string position_identity(const Position& position) {
  std::string code = position_code(position);
  return code.empty() ? position_symbol(position) : code;
}

void clamp_table(termkit::TableState& table, std::size_t rows) {
  if (rows == 0) {
    table.selected.reset();
    table.offset = 0;
  } else if (table.selected && *table.selected >= rows) {
    table.selected = rows - 1;
  }
}

}  // namespace

void Selection::step(int direction, std::size_t rows) {
  if (rows == 0) return;
  termkit::TableState& table = focused();
  const std::size_t row = table.selected.value_or(0);
  if (direction > 0) {
    table.selected = (row + 1) % rows;
  } else {
    table.selected = row == 0 ? rows - 1 : row - 1;
  }
}

void Selection::switch_focus(std::size_t rows) {
  orders_focused = !orders_focused;
  termkit::TableState& table = focused();
  if (rows > 0 && !table.selected) table.selected = 0;
}

void Selection::remember(const SessionOrders& session_orders, std::uint64_t generation,
                         const std::vector<Position>& held) {
  order_key.reset();
  if (orders.selected) {
    const auto rows = sorted_order_refs(session_orders);
    if (*orders.selected < rows.size()) order_key = std::string(rows[*orders.selected].key());
  }
  followed_generation = generation;
  position_key.reset();
  if (positions.selected && *positions.selected < held.size()) {
    position_key = position_identity(held[*positions.selected]);
  }
}

void Selection::follow(const SessionOrders& session_orders, std::uint64_t generation,
                       const std::vector<Position>& held) {
  if (followed_generation != generation) {
    followed_generation = generation;
    if (order_key) {
      const auto rows = sorted_order_refs(session_orders);
      const auto at = std::find_if(rows.begin(), rows.end(), [&](const SessionOrder& order) {
        return order.key() == *order_key;
      });  // keys are unique
      if (at == rows.end()) {
        orders.selected.reset();
        order_key.reset();
      } else {
        orders.selected = static_cast<std::size_t>(at - rows.begin());
      }
    }
  }
  if (position_key) {
    const auto same = [&](const Position& p) { return position_identity(p) == *position_key; };
    // Rows that look alike (no code, one symbol) keep their place rather than jump to the first.
    const std::size_t now = positions.selected.value_or(held.size());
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
}

void Selection::clamp(std::size_t position_rows, std::size_t order_rows) {
  clamp_table(positions, position_rows);
  clamp_table(orders, order_rows);
}

std::optional<std::string> Selection::symbol(const SessionOrders& session_orders,
                                             const std::vector<Position>& held) const {
  if (orders_focused) {
    if (orders.selected && *orders.selected < session_orders.size()) {
      const std::optional<std::string_view> found =
          sorted_order_refs(session_orders)[*orders.selected].instrument();
      return found ? std::optional<std::string>(*found) : std::nullopt;
    }
    return std::nullopt;
  }
  if (positions.selected && *positions.selected < held.size()) {
    std::string found = position_symbol(held[*positions.selected]);
    return found.empty() ? std::nullopt : std::optional<std::string>(std::move(found));
  }
  return std::nullopt;
}

}  // namespace ztx
