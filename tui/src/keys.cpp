/*
 * Turns a key press into an action on the main screen or in the account popup. A key on the main
 * screen is tried first as a fixed letter, then as movement, focus, watchlist or Esc, and last as
 * a hotkey, so an earlier match hides a later one. Refresh, cancel and account switch go to the
 * desk as a command with a callback, which writes the status line when the outcome is known.
 * Checks that fail before that write the status line at once or simply return.
 */
#include "keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "app.hpp"
#include "chart_panel.hpp"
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

// Called after both kinds of selection change, movement and focus, with the rows and the orders
// generation of that moment, so the record matches what the key has just selected.
void remember(App& app) {
  app.selection.remember(app.rows(), app.desk.session.orders_generation());
}

// Every broker type but Ibkr gets the dxTrade text, so a further type would need its own case
// here.
void start_connect(Desk& desk, const Config& config) {
  desk.status = config.broker.broker_type == BrokerType::Ibkr ? "Connecting to IBKR…"
                                                              : "Connecting to dxTrade…";
  desk.session.connect(config);
}

void move_selection(App& app, int direction) {
  app.selection.step(direction, app.rows());
  remember(app);
}

void switch_focus(App& app) {
  app.selection.switch_focus(app.rows());
  remember(app);
}

// The popup opens only with a connection and at least one account; otherwise the mode stays as it
// was and the status line says why.
void open_account_popup(App& app) {
  Desk& desk = app.desk;
  if (!desk.connected()) {
    desk.status = "Not connected";
    return;
  }
  const auto& accounts = desk.state().accounts;
  if (accounts.empty()) {
    desk.status = "No accounts available";
    return;
  }
  if (const auto current = desk.state().current_account_id()) {
    const Account* found = desk.state().account(*current);
    // The subtraction turns the pointer into a row number, which holds only while account() points
    // into this same vector: the third account gives 2. A current id that is not in the list puts
    // the cursor on row 0.
    app.account_cursor = found == nullptr ? 0 : static_cast<std::size_t>(found - accounts.data());
  }
  app.mode = Mode::AccountPopup;
}

// The fixed letters besides j and k. Pressed with Ctrl they are not the fixed key: Ctrl+C is the
// terminal's stop key (it quits) and Ctrl+X is a habit from other programs, never a cancel.
bool is_fixed_letter(char32_t ch) {
  return std::u32string_view(U"abcdghqrsx").find(ch) != std::u32string_view::npos;
}

// Null sends the key on to the other tests in normal_key. The match is on the exact character, so
// a capital A is not the fixed key a.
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
      open_order_entry(app.order_entry, app.desk, app.mode, selected_symbol(app),
                       letter == U'b' ? OrderSide::Buy : OrderSide::Sell);
      break;
    case U'c':
      // Tested before the other states, so that c during a wait to reconnect hurries that attempt
      // instead of starting a second connection.
      if (app.desk.session.reconnecting()) {
        app.desk.session.reconnect_now();
        app.desk.status = "Reconnecting now…";
      } else if (app.connected() || app.desk.session.connecting()) {
        app.desk.status = "Already connected — press d to disconnect";
      } else {
        start_connect(app.desk, app.config);
      }
      break;
    case U'd':
      // An attempt still under way, first or repeated, can be stopped with d just like a finished
      // connection.
      if (app.connected() || app.desk.session.connecting() || app.desk.session.reconnecting()) {
        do_disconnect(app);
      } else {
        app.desk.status = "Not connected";
      }
      break;
    case U'g':
      toggle_chart(app.chart, app.desk.session);
      break;
    case U'h':
      open_history(app.history, app.wake);
      app.mode = Mode::History;
      break;
    case U'q':
      return KeyOutcome::Quit;
    case U'r':
      if (!app.connected()) {
        app.desk.status = "Not connected";
      } else {
        refresh(app.desk);
      }
      break;
    // A refusal is looked for before the focus, so it is the answer whichever table is focused.
    case U'x':
      // The order gate answers a held x, or a second one before the screen caught up: one
      // cancel or close is enough.
      if (auto refusal = app.desk.session.orders_refusal()) {
        app.desk.status = std::move(*refusal);
      } else if (app.selection.focus == Focus::Orders) {
        cancel_selected_order(app.desk, app.selection);
      } else if (app.selection.focus == Focus::Positions) {
        close_selected_position(app.desk, app.selection);
      } else {
        app.desk.status = "x cancels an order or closes a position — Tab to their table";
      }
      break;
    // Reached only if is_fixed_letter lists a letter that has no case above. Such a key would be
    // swallowed, because normal_key returns from here without trying the hotkeys.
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
    move_selection(app, -1);
  } else if (code.is(NamedKey::Down) || code.is_char(U'j')) {
    move_selection(app, +1);
  } else if (code.is(NamedKey::Tab)) {
    switch_focus(app);
  } else if (const auto edit = watch_key(key)) {
    // Adding works from any table. The remove key acts only on the watchlist, but elsewhere it is
    // still used up here and never reaches the hotkeys.
    if (*edit == WatchKey::Add) {
      open_watch_prompt(app.watching, app.mode);
    } else if (app.selection.focus == Focus::Watchlist) {
      remove_selected_watch(app.watching, app.desk, app.selection);
    }
  } else if (code.is(NamedKey::Esc)) {
    // The editor is rebuilt from the configuration in force on each opening, so edits left over
    // from an earlier visit are dropped; only its keyring is carried over.
    app.config_editor = ConfigEditor::from_config(app.config, app.config_editor.keyring);
    app.mode = Mode::ConfigPopup;
  } else if (app.connected() || app.desk.session.orders_off()) {
    // A held hotkey auto-repeats: the order gate lets only its first press trade.
    if (const Hotkey* binding = find_hotkey(app.hotkeys, key)) run_hotkey(app.desk, *binding);
  }
  return KeyOutcome::Continue;
}

void refresh(Desk& desk) {
  (void)desk.give(Command{.action = command::Refresh{}, .pending = "Refreshing…"}, std::nullopt,
                  [](Desk& done, const SendOutcome& outcome) {
                    done.status = outcome_status(outcome, "Refreshed", "Refresh error");
                  });
}

void cancel_selected_order(Desk& desk, const Selection& selection) {
  // The selection is a row number, so it has to be looked up in this sorted list and not in the
  // session's own sequence, or another order would be cancelled.
  const auto rows = sorted_order_refs(desk.session.orders());
  // Nothing selected is nothing to cancel: never the first row by default.
  const std::size_t row = selection.orders.selected.value_or(rows.size());
  // Catches both no selection and a row beyond the end. With 3 orders and nothing selected, row
  // becomes 3, and 3 >= 3 stops here.
  if (row >= rows.size()) {
    desk.status = "No order selected — use ↑↓ to select";
    return;
  }
  const SessionOrder& order = rows[row];
  if (order.terminal()) {
    desk.status = fmt::format("Order already {}", *order.status());
    return;
  }
  // A copy of its own, because the callback below still needs the id when the outcome arrives, by
  // which time this row list may be gone.
  const std::string id(order.key());
  if (id.empty()) {
    desk.status = "No order ID";
    return;
  }
  const std::string account = desk.state().current_account_id().value_or("");
  (void)desk.give(Command{.action = command::CancelOrder{account, id},
                          .pending = fmt::format("Cancelling {}…", id),
                          .label = fmt::format("Cancel {}", id),
                          .may_have = "the order may have been cancelled"},
                  cancel_key_press(), [id](Desk& done, const SendOutcome& outcome) {
                    done.status =
                        outcome_status(outcome, fmt::format("Cancelled {}", id), "Cancel error");
                  });
}

void close_selected_position(Desk& desk, const Selection& selection) {
  const auto& positions = desk.state().positions;
  // Unlike orders, positions are indexed directly in the state's own sequence, with no sorting.
  // The size again stands for no selection.
  const std::size_t row = selection.positions.selected.value_or(positions.size());
  if (row >= positions.size()) {
    desk.status = "No position selected — use ↑↓ to select";
    return;
  }
  const Position& position = positions[row];
  const std::string symbol = position_symbol(position);
  if (symbol.empty()) {
    desk.status = "No symbol for position";
    return;
  }
  close_position_now(desk, position_code(position), symbol, cancel_key_press());
}

void account_popup_key(Desk& desk, std::size_t& cursor, Mode& mode, const termkit::KeyEvent& key) {
  const termkit::KeyCode& code = key.code;
  const std::size_t count = desk.state().accounts.size();
  if (code.is(NamedKey::Up) || code.is_char(U'k')) {
    // The cursor wraps at both ends: with 3 accounts, Up from row 0 gives 2 and Down from row 2
    // gives (2 + 1) % 3 = 0. The count check keeps an empty list from underflowing here and from a
    // division by zero below.
    if (count > 0) cursor = cursor == 0 ? count - 1 : cursor - 1;
  } else if (code.is(NamedKey::Down) || code.is_char(U'j')) {
    if (count > 0) cursor = (cursor + 1) % count;
  } else if (code.is(NamedKey::Enter)) {
    // A refused switch (a live account without allow_live) leaves the popup open.
    if (switch_to_account(desk, cursor)) mode = Mode::Normal;
  } else if (code.is(NamedKey::Esc) || code.is_char(U'q')) {
    mode = Mode::Normal;
  }
}

bool switch_to_account(Desk& desk, std::size_t index) {
  // Connection and list can change while the popup is open, so the cursor is checked again before
  // it is used as an index.
  if (!desk.connected() || index >= desk.state().accounts.size()) return false;
  const std::string id = desk.state().accounts[index].id;
  return desk.give(Command{.action = command::SwitchAccount{id},
                           .pending = fmt::format("Switching to {}…", id)},
                   std::nullopt, [id](Desk& done, const SendOutcome& outcome) {
                     done.status =
                         outcome_status(outcome, fmt::format("Switched to {}", id), "Switch error");
                   });
}

}  // namespace ztx
