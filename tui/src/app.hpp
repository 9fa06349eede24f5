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
#include "history_view.hpp"
#include "hotkeys.hpp"
#include "order_entry.hpp"
#include "orders_view.hpp"
#include "price_format.hpp"
#include "selection.hpp"
#include "session.hpp"
#include "termkit/table.hpp"
#include "termkit/waker.hpp"
#include "watch_prompt.hpp"
#include "watchlist.hpp"

namespace ztx {

// Which handler gets keys and which popup is drawn.
enum class Mode : std::uint8_t { Normal, OrderEntryPopup, AccountPopup, ConfigPopup, WatchAddPopup, History };

struct App;

// What the screen does once a command it gave has finished (sets a status, a form message…).
using OnFinished = std::function<void(App&, const SendOutcome&)>;

struct App {
  // `journal_path`: where a connected session journals its orders; empty for none. `connector`:
  // what makes each connection attempt (main gives `connect_broker`); empty: none can be made.
  App(Config config, ConfigEditor editor, std::filesystem::path journal_path = {},
      Connector connector = {});

  Config config;
  ConfigEditor config_editor;
  // Poked by the broker and worker threads after each event so the loop wakes at once; may be
  // null. Declared before `session`, whose threads use it.
  std::shared_ptr<termkit::Waker> wake;
  Session session;

  // Focus and selected rows of the positions, orders and watchlist tables.
  Selection selection;
  // The watchlist as its file holds it; `watchlist_file` empty: edits are not written (tests).
  Watchlist watchlist;
  std::filesystem::path watchlist_file;
  // The configuration file beside it, whose permission bits a new watchlist file takes.
  std::filesystem::path config_file;
  // The `+` prompt: its text, the suggestions' cursor, the search in flight.
  WatchPrompt watch_prompt;
  OrderEntry order_entry;
  // The History view (`h`): the journal read back, off this thread.
  HistoryView history;
  std::string status;
  // The orders table's rows, sorted for the screen: rebuilt before each frame (`prepare_frame`),
  // kept here so its buffers are reused.
  OrdersView orders_view;
  // Where each symbol's instrument sits in the state's instruments, for the prices every frame
  // draws: a memo checked against the list at each look-up, so it never changes what is drawn
  // and needs no resetting.
  mutable PricePrecision price_precision;
  std::uint64_t refresh_ms = 100;
  std::size_t account_cursor = 0;
  Mode mode = Mode::Normal;
  // The help popup (`?`) is drawn over the screen of `mode` and takes the keys while open.
  bool help_open = false;
  // Fills and rejections noticed since the last frame: the next frame rings the bell once each.
  unsigned bells_due = 0;
  // Fill notices held back until the order command in flight has shown its outcome.
  std::vector<std::string> fills_waiting;
  // `config.hotkeys` as read at start-up (and by `set_hotkeys`).
  std::vector<Hotkey> hotkeys;
  // What to do when each command in flight finishes.
  std::unordered_map<CommandId, OnFinished> on_finished;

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
  // Makes the selected row's symbol the active one.
  void track_active_symbol();
  // The rows of the three tables as they are now, for the selection.
  SelectionRows rows() const;
  // Takes up a watchlist read from `file` and follows its symbols.
  void use_watchlist(Watchlist list, std::filesystem::path file, std::filesystem::path config);
};

// The symbol of the focused table's selected row, if any.
std::optional<std::string> selected_symbol(const App& app);

// Gives `command`, from the key press `press` (none: not from an order-placing key), to the
// session; `finished` runs on the loop's thread once it has. The pending text goes on the status
// line at once; a refusal replaces it (a repeated press leaves it as it is). True when it was
// sent.
bool give_command(App& app, Command command, std::optional<Press> press, OnFinished finished);

// Ends the session and returns the `App` to the disconnected state; a command in flight is given
// at most `command_wait` to finish first.
void do_disconnect(App& app, JournalStop journal = JournalStop::DontWait,
                   std::chrono::milliseconds command_wait = std::chrono::milliseconds(0));

}  // namespace ztx
