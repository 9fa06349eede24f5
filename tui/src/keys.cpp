#include "keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "app.hpp"
#include "broker_call.hpp"
#include "config_editor.hpp"
#include "connect.hpp"
#include "debug_log.hpp"
#include "hotkeys.hpp"
#include "order_entry.hpp"
#include "order_send.hpp"
#include "orders_view.hpp"

namespace ztx {

namespace {

using termkit::NamedKey;

termkit::TableState& focused_table(App& app) {
  return app.orders_focused ? app.orders_table : app.positions_table;
}

std::size_t focused_rows(const App& app) {
  return app.orders_focused ? app.session_orders.size() : app.state.positions.size();
}

std::string current_account_or_empty(const App& app) {
  return app.state.current_account_id().value_or("");
}

// The fixed letters besides j and k. Pressed with Ctrl they are not the fixed key: Ctrl+C is the
// terminal's stop key (it quits) and Ctrl+X is a habit from other programs, never a cancel.
bool is_fixed_letter(char32_t ch) {
  return std::u32string_view(U"abcdqrsx").find(ch) != std::u32string_view::npos;
}

const char32_t* fixed_letter(const termkit::KeyEvent& key) {
  const char32_t* ch = key.code.ch();
  return ch != nullptr && !key.mods.ctrl() && is_fixed_letter(*ch) ? ch : nullptr;
}

std::string hotkey_press_id(const HotkeyBinding& binding) { return "hotkey " + binding.key; }

KeyOutcome letter_key(App& app, char32_t letter) {
  switch (letter) {
    case U'a':
      open_account_popup(app);
      break;
    case U'b':
    case U's':
      // The form checks the connection itself.
      open_order_entry(app, letter == U'b' ? OrderSide::Buy : OrderSide::Sell);
      break;
    case U'c':
      if (app.handle || app.connecting) {
        app.status = "Already connected — press d to disconnect";
      } else {
        start_connect(app);
      }
      break;
    case U'd':
      if (app.handle || app.connecting) {
        do_disconnect(app);
      } else {
        app.status = "Not connected";
      }
      break;
    case U'q':
      return KeyOutcome::Quit;
    case U'r':
      if (!app.handle) {
        app.status = "Not connected";
      } else {
        refresh(app);
      }
      break;
    case U'x':
      if (!app.handle) {
        app.status = "Not connected";
      } else if (repeated_press(app, "x")) {
        // A held x, or a second one before the screen caught up: one cancel or close is enough.
      } else if (app.orders_focused) {
        cancel_selected_order(app);
      } else {
        close_selected_position(app);
      }
      break;
    default:
      break;
  }
  return KeyOutcome::Continue;
}

void request_history(App& app, std::string_view failure_line) {
  const auto [from, to] = today_order_range_ms();
  if (auto requested = app.handle->request_order_history(from, to); !requested) {
    debug_log("{}: {}", failure_line, requested.error().display());
  }
}

}  // namespace

KeyOutcome normal_key(App& app, const termkit::KeyEvent& key) {
  const termkit::KeyCode& code = key.code;
  if (const char32_t* ch = fixed_letter(key)) return letter_key(app, *ch);
  if (code.is(NamedKey::Up) || code.is_char(U'k')) {
    move_selection_up(app);
  } else if (code.is(NamedKey::Down) || code.is_char(U'j')) {
    move_selection_down(app);
  } else if (code.is(NamedKey::Tab)) {
    switch_focus(app);
  } else if (code.is(NamedKey::Esc)) {
    app.config_editor = ConfigEditor::from_config(app.config, app.config_editor.keyring);
    app.mode = Mode::ConfigPopup;
  } else if (app.handle) {
    const HotkeyBinding* binding = find_hotkey(app.config.hotkeys, key);
    // A held hotkey auto-repeats: only its first press trades.
    if (binding != nullptr && !repeated_press(app, hotkey_press_id(*binding))) {
      run_hotkey(app, *binding);
    }
  }
  return KeyOutcome::Continue;
}

std::optional<std::string> order_key_press_id(const App& app, const termkit::KeyEvent& key) {
  if (const char32_t* ch = fixed_letter(key)) {
    if (*ch == U'x') return "x";
    return std::nullopt;
  }
  if (const HotkeyBinding* binding = find_hotkey(app.config.hotkeys, key)) {
    return hotkey_press_id(*binding);
  }
  return std::nullopt;
}

void move_selection_down(App& app) {
  const std::size_t rows = focused_rows(app);
  if (rows == 0) return;
  termkit::TableState& table = focused_table(app);
  table.selected = (table.selected.value_or(0) + 1) % rows;
}

void move_selection_up(App& app) {
  const std::size_t rows = focused_rows(app);
  if (rows == 0) return;
  termkit::TableState& table = focused_table(app);
  const std::size_t row = table.selected.value_or(0);
  table.selected = row == 0 ? rows - 1 : row - 1;
}

void switch_focus(App& app) {
  app.orders_focused = !app.orders_focused;
  termkit::TableState& table = focused_table(app);
  if (focused_rows(app) > 0 && !table.selected) table.selected = 0;
}

void open_account_popup(App& app) {
  if (!app.handle) {
    app.status = "Not connected";
    return;
  }
  const auto& accounts = app.state.accounts;
  if (accounts.empty()) {
    app.status = "No accounts available";
    return;
  }
  if (const auto current = app.state.current_account_id()) {
    const auto found = std::find_if(accounts.begin(), accounts.end(),
                                    [&](const Account& a) { return a.id == *current; });
    app.account_cursor =
        found == accounts.end() ? 0 : static_cast<std::size_t>(found - accounts.begin());
  }
  app.mode = Mode::AccountPopup;
}

std::optional<std::string> refresh_state(App& app) {
  const std::string account = current_account_or_empty(app);
  // A connector whose data only arrives by push answers a fetch with nothing; applying that
  // would wipe the positions and orders on screen.
  if (app.handle->fetches_positions()) {
    auto positions = app.handle->get_positions();
    if (!positions) return positions.error().display();
    app.state.apply(event::Positions{account, std::move(*positions)});
  }
  if (app.handle->fetches_orders()) {
    auto orders = app.handle->get_orders();
    if (!orders) return orders.error().display();
    if (app.order_logger) app.order_logger->log_orders(account, *orders);
    app.state.apply(event::Orders{account, std::move(*orders)});
    app.sync_session_orders();
  }
  request_history(app, "request_order_history failed");
  return std::nullopt;
}

void refresh(App& app) {
  const auto failure = refresh_state(app);
  app.status = failure ? "Refresh error: " + *failure : "Refreshed";
}

void cancel_selected_order(App& app) {
  const auto rows = sorted_order_refs(app.session_orders);
  const std::size_t row = app.orders_table.selected.value_or(0);
  if (row >= rows.size()) {
    app.status = "No order selected — use ↑↓ to select";
    return;
  }
  const Order& order = *rows[row];
  if (is_terminal_status(order.status)) {
    app.status = fmt::format("Order already {}", *order.status);
    return;
  }
  const std::string id(order_key(order));
  if (id.empty()) {
    app.status = "No order ID";
    return;
  }
  const std::string account = current_account_or_empty(app);
  app.status = fmt::format("Cancelling {}…", id);
  const auto cancelled = blocking_call(app, [&] { return app.handle->cancel_order(account, id); });
  const SendOutcome outcome = outcome_of(app, cancelled, fmt::format("Cancel {}", id),
                                         "the order may have been cancelled");
  app.status = outcome_status(outcome, fmt::format("Cancelling {}", id), "Cancel error");
}

std::string position_code(const Position& position) {
  if (position.uid) return *position.uid;
  if (position.position_key && position.position_key->position_code) {
    return *position.position_key->position_code;
  }
  return {};
}

void close_position_now(App& app, const std::string& code, const std::string& symbol) {
  app.status = fmt::format("Closing {}…", symbol);
  const auto closed = blocking_call(app, [&] { return app.handle->close_position(code, symbol); });
  const SendOutcome outcome = outcome_of(app, closed, fmt::format("Close {}", symbol),
                                         "the position may have been closed");
  app.status = outcome_status(outcome, fmt::format("Closing {}", symbol), "Close error");
}

void close_selected_position(App& app) {
  const std::size_t row = app.positions_table.selected.value_or(0);
  if (row >= app.state.positions.size()) {
    app.status = "No position selected — use ↑↓ to select";
    return;
  }
  const Position& position = app.state.positions[row];
  std::string symbol;
  if (position.symbol) {
    symbol = *position.symbol;
  } else if (position.position_key && position.position_key->position_code) {
    symbol = *position.position_key->position_code;
  }
  if (symbol.empty()) {
    app.status = "No symbol for position";
    return;
  }
  const std::string code = position_code(position);
  close_position_now(app, code, symbol);
}

void account_popup_key(App& app, const termkit::KeyEvent& key) {
  const termkit::KeyCode& code = key.code;
  const std::size_t count = app.state.accounts.size();
  if (code.is(NamedKey::Up) || code.is_char(U'k')) {
    if (count > 0)
      app.account_cursor = app.account_cursor == 0 ? count - 1 : app.account_cursor - 1;
  } else if (code.is(NamedKey::Down) || code.is_char(U'j')) {
    if (count > 0) app.account_cursor = (app.account_cursor + 1) % count;
  } else if (code.is(NamedKey::Enter)) {
    switch_to_highlighted_account(app);
  } else if (code.is(NamedKey::Esc) || code.is_char(U'q')) {
    app.mode = Mode::Normal;
  }
}

void switch_to_highlighted_account(App& app) {
  if (!app.handle || app.account_cursor >= app.state.accounts.size()) return;
  // A copy: the call below may run long, and the id is needed after it.
  const Account account = app.state.accounts[app.account_cursor];
  if (!app.config.account.allow_live && account.paper_money != true) {
    app.status =
        fmt::format("Blocked: {} is a live account (enable allow_live to trade live)", account.id);
    return;
  }
  app.status = fmt::format("Switching to {}…", account.id);
  const auto switched = blocking_call(app, [&] { return app.handle->switch_account(account.id); });
  if (switched) {
    app.session_orders.clear();
    app.status = fmt::format("Switching to {}", account.id);
    request_history(app, "request_order_history after switch failed");
  } else {
    app.status = "Switch error: " + switched.error().display();
  }
  app.mode = Mode::Normal;
}

}  // namespace ztx
