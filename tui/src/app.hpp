// `App`: what the screen shows and edits — configuration, selections, focus, forms, popups —
// with the trading desk (the session, its status line and the commands in flight) and the watchlist as
// pieces of their own, so each key handler takes the piece it works on. One loop turn's intake
// (`turn_intake`) takes the session's news, clamps the selections and follows the active symbol.
// Owned by the main thread and never shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chart_panel.hpp"
#include "config.hpp"
#include "config_editor.hpp"
#include "desk.hpp"
#include "history_view.hpp"
#include "hotkeys.hpp"
#include "mode.hpp"
#include "order_entry.hpp"
#include "orders_view.hpp"
#include "price_format.hpp"
#include "selection.hpp"
#include "termkit/table.hpp"
#include "termkit/waker.hpp"
#include "watch_prompt.hpp"

namespace ztx {

struct App {
  // `journal_path`: where a connected session journals its orders; empty for none. `connector`:
  // what makes each connection attempt (main gives `connect_broker`); empty: none can be made.
  App(Config config, ConfigEditor editor, std::filesystem::path journal_path = {},
      Connector connector = {});

  Config config;
  ConfigEditor config_editor;
  // Poked by the broker and worker threads after each event so the loop wakes at once; may be
  // null. Declared before `desk`, whose session's threads use it.
  std::shared_ptr<termkit::Waker> wake;
  Desk desk;

  // Focus and selected rows of the positions, orders and watchlist tables.
  Selection selection;
  Watching watching;
  OrderEntry order_entry;
  // The active symbol's chart (`g`) and what its next frame draws.
  ChartPanel chart;
  // The History view (`h`): the journal read back, off this thread.
  HistoryView history;
  // The orders table's rows, sorted for the screen: rebuilt before each frame (`prepare_frame`),
  // kept here so its buffers are reused.
  OrdersView orders_view;
  // Where each symbol's instrument sits in the state's instruments, for the prices every frame
  // draws: learned before each frame and checked against the list at each look-up, so it never
  // changes what is drawn.
  PricePrecision price_precision;
  std::uint64_t refresh_ms = 100;
  std::size_t account_cursor = 0;
  Mode mode = Mode::Normal;
  // The help popup (`?`) is drawn over the screen of `mode` and takes the keys while open.
  bool help_open = false;
  // `config.hotkeys` as read at start-up (and by `set_hotkeys`).
  std::vector<Hotkey> hotkeys;

  // Replaces the bindings in force; bindings that cannot be read are left out (start-up refuses a
  // file with any).
  void set_hotkeys(std::vector<HotkeyBinding> bindings);

  // Shorthands for what the screen reads most.
  const AppState& state() const { return desk.state(); }
  bool connected() const { return desk.connected(); }

  // One loop turn's intake: the session's news (connection result, events, finished commands,
  // each command's own status), then the selections clamped and the active symbol followed.
  // True when anything arrived, i.e. the screen may have changed.
  bool turn_intake();
  // Makes the selected row's symbol the active one.
  void track_active_symbol();
  // The rows of the three tables as they are now, for the selection.
  SelectionRows rows() const;
  // Takes up a watchlist read from `file` and follows its symbols.
  void use_watchlist(Watchlist list, std::filesystem::path file, std::filesystem::path config);
};

// The symbol of the focused table's selected row, if any.
std::optional<std::string> selected_symbol(const App& app);

// Ends the session and returns the `App` to the disconnected state; a command in flight is given
// at most `command_wait` to finish first.
void do_disconnect(App& app, JournalStop journal = JournalStop::DontWait,
                   std::chrono::milliseconds command_wait = std::chrono::milliseconds(0));

}  // namespace ztx
