// The keys of the main screen (`normal_key`: selection, focus, connect, refresh, cancel, close,
// the popups, then the hotkeys) and of the account popup (`account_popup_key`, with the
// live-account guard). Called by the event loop for each key press in `Normal` / `AccountPopup`
// mode. Main thread only; whatever reaches the broker is given to the session as a command, and
// its outcome lands on the status line when it has run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mode.hpp"
#include "termkit/keys.hpp"

namespace ztx {

struct App;
struct Desk;
struct Selection;

enum class KeyOutcome : std::uint8_t { Continue, Quit };

// Performs the key's action in normal mode; `Quit` ends the program. It reads the whole screen to
// find which piece the key is for; each piece below takes only what it works on.
KeyOutcome normal_key(App& app, const termkit::KeyEvent& key);

// One key press while the account popup is open: `cursor` is its highlighted row; Enter gives the
// switch (the popup stays open when it is refused), Esc and q close it.
void account_popup_key(Desk& desk, std::size_t& cursor, Mode& mode, const termkit::KeyEvent& key);

// The pieces of `normal_key`, each with its own preconditions and status texts.
void refresh(Desk& desk);
void cancel_selected_order(Desk& desk, const Selection& selection);
void close_selected_position(Desk& desk, const Selection& selection);
// Enter in the account popup: asks for the switch to the `index`th account; true when it was
// given (not refused).
bool switch_to_account(Desk& desk, std::size_t index);

}  // namespace ztx
