// The keys of the main screen (`normal_key`: selection, focus, connect, refresh, cancel, close,
// the popups, then the hotkeys) and of the account popup (`account_popup_key`, with the
// live-account guard). Called by the event loop for each key press in `Normal` / `AccountPopup`
// mode. Main thread only; whatever reaches the broker is given to the session as a command, and
// its outcome lands on the status line when it has run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "termkit/keys.hpp"
#include "records.hpp"

namespace ztx {

struct App;

enum class KeyOutcome : std::uint8_t { Continue, Quit };

// Performs the key's action in normal mode; `Quit` ends the program.
KeyOutcome normal_key(App& app, const termkit::KeyEvent& key);

// Handles one key press while the account popup is open.
void account_popup_key(App& app, const termkit::KeyEvent& key);

// The pieces of `normal_key`, each with its own preconditions and status texts.
void move_selection_down(App& app);
void move_selection_up(App& app);
void switch_focus(App& app);
void open_account_popup(App& app);
void refresh(App& app);
void cancel_selected_order(App& app);
void close_selected_position(App& app);
// Enter in the account popup.
void switch_to_highlighted_account(App& app);


}  // namespace ztx
