// The keys of the main screen (`normal_key`) and of the account popup (`account_popup_key`).
// Called by the event loop for each key press in `Normal` / `AccountPopup` mode. Main thread only.
#pragma once

#include <cstdint>

#include "termkit/keys.hpp"

namespace ztx {

struct App;

enum class KeyOutcome : std::uint8_t { Continue, Quit };

// Performs the key's action in normal mode; `Quit` ends the program.
KeyOutcome normal_key(App& app, const termkit::KeyEvent& key);

// Handles one key press while the account popup is open.
void account_popup_key(App& app, const termkit::KeyEvent& key);

}  // namespace ztx
