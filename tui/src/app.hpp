// `App`: what the screen knows besides the broker session — configuration, selections, focus,
// forms, popups, the status line — and the session itself, which it owns. One loop turn's intake
// (`turn_intake`) takes the session's news, turns finished commands into statuses, clamps the
// selections and follows the active symbol. Owned by the main thread and never shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#include <vector>

#include "config.hpp"
#include "config_editor.hpp"
#include "hotkeys.hpp"
#include "order_entry.hpp"
#include "orders_view.hpp"
#include "price_format.hpp"
#include "repeat_guard.hpp"
#include "session.hpp"
#include "termkit/table.hpp"
#include "termkit/waker.hpp"

namespace ztx {

// Which handler gets keys and which popup is drawn.
enum class Mode : std::uint8_t { Normal, OrderEntryPopup, AccountPopup, ConfigPopup };

struct App;

// What the screen does once a command it gave has finished (sets a status, a form message…).
using OnFinished = std::function<void(App&, const SendOutcome&)>;

struct App {
  // `journal_path`: where a connected session journals its orders; empty for none.
  App(Config config, ConfigEditor editor, std::filesystem::path journal_path = {});

  Config config;
  ConfigEditor config_editor;
  // Poked by the broker and worker threads after each event so the loop wakes at once; may be
  // null. Declared before `session`, whose threads use it.
  std::shared_ptr<termkit::Waker> wake;
  Session session;

  termkit::TableState positions_table;
  termkit::TableState orders_table;
  OrderEntry order_entry;
  std::string status;
  // The orders table's rows as of the last frame: rebuilt by every frame that draws the table,
  // kept here only so its buffers are reused.
  mutable OrdersView orders_view;
  // Where each symbol's instrument sits in the state's instruments, for the prices every frame
  // draws; checked against the list at each look-up, so it needs no resetting.
  mutable PricePrecision price_precision;
  std::uint64_t refresh_ms = 100;
  std::size_t account_cursor = 0;
  bool orders_focused = false;
  Mode mode = Mode::Normal;
  // The help popup (`?`) is drawn over the screen of `mode` and takes the keys while open.
  bool help_open = false;
  // Fills and rejections noticed since the last frame: the next frame rings the bell once each.
  unsigned bells_due = 0;
  // Fill notices held back until the order command in flight has shown its outcome.
  std::vector<std::string> fills_waiting;
  // The last presses of order-placing keys, so a held key or a double Enter sends one order.
  RepeatGuard repeat_guard;
  // When a key press happened, for the repeat guard: the steady clock. Tests that step through a
  // repeat window put their own clock here, so the outcome does not hang on how fast they run.
  std::function<RepeatGuard::Clock::time_point()> press_clock = RepeatGuard::Clock::now;
  // `config.hotkeys` as read at start-up (and by `set_hotkeys`).
  std::vector<Hotkey> hotkeys;
  // What to do when each command in flight finishes.
  std::unordered_map<CommandId, OnFinished> on_finished;

  // The order and the position the trader selected, by identity (order key, position code):
  // rows move under the selection as orders arrive, finish and re-sort, and the selection
  // follows what was chosen, never a row number. Set by `remember_selections`.
  std::optional<std::string> selected_order_key;
  std::optional<std::string> selected_position_key;
  // The session's order generation the order selection was last placed for.
  std::optional<std::uint64_t> selection_followed_generation;

  // What the orders-table branch of `track_active_symbol` last looked at; finding the selected
  // row means sorting every session order, so an unchanged table is not looked at again.
  struct OrderSelectionSeen {
    std::optional<std::size_t> selected;
    std::size_t count = 0;
    std::uint64_t generation = 0;
    friend bool operator==(const OrderSelectionSeen&, const OrderSelectionSeen&) = default;
  };
  std::optional<OrderSelectionSeen> order_selection_seen;

  // Replaces the bindings in force; bindings that cannot be read are left out (start-up refuses a
  // file with any).
  void set_hotkeys(std::vector<HotkeyBinding> bindings);

  // Shorthands for what the screen reads most.
  const AppState& state() const { return session.state(); }
  bool connected() const { return session.connected(); }

  // One loop turn's intake: the session's news (connection result, events, finished commands,
  // each command's own status), then the selections clamped and the active symbol followed.
  // True when anything arrived, i.e. the screen may have changed.
  bool turn_intake();
  // After the trader moved a selection: remember which order and position it is on.
  void remember_selections();
  // After the rows changed: put each selection back on its order and position, or on nothing
  // when that one is gone (never on an unrelated row under the same number).
  void follow_selections();
  void clamp_selections();
  void track_active_symbol();
};

// The symbol of the focused table's selected row, if any.
std::optional<std::string> selected_symbol(const App& app);

// Gives `command` to the session; `finished` runs on the loop's thread once it has. The pending
// text goes on the status line at once; a refusal replaces it. True when it was sent.
bool give_command(App& app, Command command, OnFinished finished);

// Ends the session and returns the `App` to the disconnected state; a command in flight is given
// at most `command_wait` to finish first.
void do_disconnect(App& app, JournalStop journal = JournalStop::DontWait,
                   std::chrono::milliseconds command_wait = std::chrono::milliseconds(0));

}  // namespace ztx
