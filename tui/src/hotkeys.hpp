// Hotkeys: reading a binding's chord text, matching it against a key press, the limit price a
// hotkey trades at, and running a binding's action against the active symbol. Called by
// `normal_key` for every key that is not a fixed key. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "order_entry.hpp"
#include "state.hpp"
#include "termkit/keys.hpp"

namespace ztx {

struct App;

// A binding's key text read as a key press: modifier words joined to one key name by "+".
struct Chord {
  termkit::KeyCode code;
  termkit::Modifiers mods;

  friend bool operator==(const Chord&, const Chord&) = default;
};

// The chord `text` names, or nothing when its key name is unusable (empty, unknown, or one
// character of more than one byte). Unknown modifier words add nothing.
std::optional<Chord> parse_chord(std::string_view text);

// The first binding that cannot work, as a configuration error names it ("hotkeys[2]: unknown key
// \"F13\" …"): an unknown modifier word or key name, or an unknown action. Nothing when all can.
std::optional<std::string> hotkey_problem(const std::vector<HotkeyBinding>& bindings);

// Whether the chord text matches the key press: same key, and the chord's modifiers equal the
// pressed ones or the pressed ones with Shift added (terminals differ in reporting Shift).
bool chord_matches(std::string_view text, const termkit::KeyEvent& key);

// The first binding whose chord matches, read afresh from the texts; null when none does.
const HotkeyBinding* find_hotkey(const std::vector<HotkeyBinding>& bindings,
                                 const termkit::KeyEvent& key);

// `price` on the instrument's price grid when the state knows its increment, else to 8 decimals,
// so no order carries float residue such as 10.550000000000001.
double round_price(const AppState& state, std::string_view symbol, double price);

// The quote's ask (buy) or bid (sell), else its last price, plus `offset`, rounded with
// `round_price`; nothing without a usable quote.
std::optional<double> get_limit_price(const App& app, std::string_view symbol, OrderSide side,
                                      std::optional<double> offset);

// Runs `binding`'s action on the active symbol; reports through the status line.
void run_hotkey(App& app, const HotkeyBinding& binding);

}  // namespace ztx
