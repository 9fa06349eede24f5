#include "keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "app.hpp"
#include "config_editor.hpp"
#include "debug_log.hpp"
#include "hotkeys.hpp"
#include "order_entry.hpp"
#include "order_send.hpp"
#include "orders_view.hpp"
#include "watch_prompt.hpp"

namespace ztx {

namespace {

using termkit::NamedKey;

void remember(App& app) { app.selection.remember(app.rows(), app.session.orders_generation()); }

void start_connect(App& app) {
  app.status = app.config.broker.broker_type == BrokerType::Ibkr ? "Connecting to IBKR…"
                                                                 : "Connecting to dxTrade…";
  app.session.connect(app.config);
}

// The fixed letters besides j and k. Pressed with Ctrl they are not the fixed key: Ctrl+C is the
// terminal's stop key (it quits) and Ctrl+X is a habit from other programs, never a cancel.
bool is_fixed_letter(char32_t ch) {
  return std::u32string_view(U"abcdhqrsx").find(ch) != std::u32string_view::npos;
}

const char32_t* fixed_letter(const termkit::KeyEvent& key) {
  const char32_t* ch = key.code.ch();
  return ch != nullptr && !key.mods.ctrl() && is_fixed_letter(*ch) ? ch : nullptr;
}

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
      if (app.session.reconnecting()) {
        app.session.reconnect_now();
        app.status = "Reconnecting now…";
      } else if (app.connected() || app.session.connecting()) {
        app.status = "Already connected — press d to disconnect";
      } else {
        start_connect(app);
      }
      break;
    case U'd':
      if (app.connected() || app.session.connecting() || app.session.reconnecting()) {
        do_disconnect(app);
      } else {
        app.status = "Not connected";
      }
      break;
    case U'h':
      open_history(app.history, app.wake);
      app.mode = Mode::History;
      break;
    case U'q':
      return KeyOutcome::Quit;
    case U'r':
      if (!app.connected()) {
        app.status = "Not connected";
      } else {
        refresh(app);
      }
      break;
    case U'x':
      // The order gate answers a held x, or a second one before the screen caught up: one
      // cancel or close is enough.
      if (auto refusal = app.session.orders_refusal()) {
        app.status = std::move(*refusal);
      } else if (app.selection.focus == Focus::Orders) {
        cancel_selected_order(app);
      } else if (app.selection.focus == Focus::Positions) {
        close_selected_position(app);
      } else {
        app.status = "x cancels an order or closes a position — Tab to their table";
      }
      break;
    default:
      break;
  }
  return KeyOutcome::Continue;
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
  } else if (const auto edit = watch_key(key)) {
    if (*edit == WatchKey::Add) {
      open_watch_prompt(app);
    } else if (app.selection.focus == Focus::Watchlist) {
      remove_selected_watch(app);
    }
  } else if (code.is(NamedKey::Esc)) {
    app.config_editor = ConfigEditor::from_config(app.config, app.config_editor.keyring);
    app.mode = Mode::ConfigPopup;
  } else if (app.connected() || app.session.orders_off()) {
    // A held hotkey auto-repeats: the order gate lets only its first press trade.
    if (const Hotkey* binding = find_hotkey(app.hotkeys, key)) run_hotkey(app, *binding);
  }
  return KeyOutcome::Continue;
}

void move_selection_down(App& app) {
  app.selection.step(+1, app.rows());
  remember(app);
}

void move_selection_up(App& app) {
  app.selection.step(-1, app.rows());
  remember(app);
}

void switch_focus(App& app) {
  app.selection.switch_focus(app.rows());
  remember(app);
}

void open_account_popup(App& app) {
  if (!app.connected()) {
    app.status = "Not connected";
    return;
  }
  const auto& accounts = app.state().accounts;
  if (accounts.empty()) {
    app.status = "No accounts available";
    return;
  }
  if (const auto current = app.state().current_account_id()) {
    const Account* found = app.state().account(*current);
    app.account_cursor = found == nullptr ? 0 : static_cast<std::size_t>(found - accounts.data());
  }
  app.mode = Mode::AccountPopup;
}

void refresh(App& app) {
  (void)give_command(app, Command{.action = command::Refresh{}, .pending = "Refreshing…"},
                     std::nullopt, [](App& done, const SendOutcome& outcome) {
                       done.status = outcome_status(outcome, "Refreshed", "Refresh error");
                     });
}

void cancel_selected_order(App& app) {
  const auto rows = sorted_order_refs(app.session.orders());
  // Nothing selected is nothing to cancel: never the first row by default.
  const std::size_t row = app.selection.orders.selected.value_or(rows.size());
  if (row >= rows.size()) {
    app.status = "No order selected — use ↑↓ to select";
    return;
  }
  const SessionOrder& order = rows[row];
  if (order.terminal()) {
    app.status = fmt::format("Order already {}", *order.status());
    return;
  }
  const std::string id(order.key());
  if (id.empty()) {
    app.status = "No order ID";
    return;
  }
  const std::string account = app.state().current_account_id().value_or("");
  (void)give_command(
      app,
      Command{.action = command::CancelOrder{account, id},
              .pending = fmt::format("Cancelling {}…", id),
              .label = fmt::format("Cancel {}", id),
              .may_have = "the order may have been cancelled"},
      cancel_key_press(), [id](App& done, const SendOutcome& outcome) {
        done.status = outcome_status(outcome, fmt::format("Cancelled {}", id), "Cancel error");
      });
}

void close_selected_position(App& app) {
  const std::size_t row = app.selection.positions.selected.value_or(app.state().positions.size());
  if (row >= app.state().positions.size()) {
    app.status = "No position selected — use ↑↓ to select";
    return;
  }
  const Position& position = app.state().positions[row];
  const std::string symbol = position_symbol(position);
  if (symbol.empty()) {
    app.status = "No symbol for position";
    return;
  }
  close_position_now(app, position_code(position), symbol, cancel_key_press());
}

void account_popup_key(App& app, const termkit::KeyEvent& key) {
  const termkit::KeyCode& code = key.code;
  const std::size_t count = app.state().accounts.size();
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
  if (!app.connected() || app.account_cursor >= app.state().accounts.size()) return;
  const std::string id = app.state().accounts[app.account_cursor].id;
  // A refused switch (a live account without allow_live) leaves the popup open.
  if (give_command(app,
                   Command{.action = command::SwitchAccount{id},
                           .pending = fmt::format("Switching to {}…", id)},
                   std::nullopt, [id](App& done, const SendOutcome& outcome) {
                     done.status =
                         outcome_status(outcome, fmt::format("Switched to {}", id), "Switch error");
                   })) {
    app.mode = Mode::Normal;
  }
}

}  // namespace ztx
