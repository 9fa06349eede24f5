// The help popup: `?` on the main screen or in the account popup lists every key of that screen,
// the hotkeys as the configuration gave them (key, action, quantity, offset) and the last status
// message in full; Esc or `?` closes it. Content, keys and drawing; called by the key dispatch
// and by `render`. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config.hpp"
#include "mode.hpp"
#include "termkit/buffer.hpp"
#include "termkit/keys.hpp"
#include "termkit/rect.hpp"

namespace ztx {

struct App;
struct Desk;

struct HelpEntry {
  std::string key;   // "Tab", "Shift+!"
  std::string what;  // "switch between positions and orders"
};

struct HelpSection {
  std::string title;
  std::vector<HelpEntry> entries;
};

// The keys of `mode`, then one entry per hotkey binding, in words ("sell ×1 @ bid + 5 ticks"),
// with the limit it would send on the active symbol now when `desk` is given and has a quote
// ("… = 1.08643").
std::vector<HelpSection> help_sections(Mode mode, const std::vector<HotkeyBinding>& hotkeys,
                                       const Desk* desk = nullptr);

// Whether the key belongs to the help: any key while it is open, `?` where it can open (`mode`).
bool help_wants_key(bool help_open, Mode mode, const termkit::KeyEvent& key);
// Opens or closes the help; other keys are ignored while it is open.
void help_key(bool& help_open, const termkit::KeyEvent& key);

// The popup over `area` (the whole screen; it takes what it needs).
void render_help_popup(const App& app, termkit::Rect area, termkit::Buffer& buf);

}  // namespace ztx
