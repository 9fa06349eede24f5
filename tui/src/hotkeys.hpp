// Hotkeys: the configured bindings read once into chords and actions (`read_hotkeys`, at
// start-up), matching a key press against them, and running a binding's action against the
// active symbol. Called by `normal_key` for every key that is not a fixed key. Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "limit_price.hpp"
#include "order_entry.hpp"
#include "state.hpp"
#include "termkit/keys.hpp"

namespace ztx {

struct Desk;

// A binding's key text read as a key press: modifier words joined to one key name by "+".
struct Chord {
  termkit::KeyCode code;
  termkit::Modifiers mods;

  friend bool operator==(const Chord&, const Chord&) = default;
};

enum class HotkeyAction : std::uint8_t { LimitBuy, LimitSell, ClosePosition, CloseHalf };

// One binding as read: what to match, what to do.
struct Hotkey {
  Chord chord;
  HotkeyAction action;
  std::string key;  // the chord as the file wrote it, for messages
  std::optional<double> quantity;
  QuoteOffset offset;
};

// The bindings read into hotkeys, or the first problem as a configuration error names it
// ("hotkeys[2]: unknown key \"F13\" …"): an unknown modifier word or key name, or an unknown
// action.
std::expected<std::vector<Hotkey>, std::string> read_hotkeys(
    const std::vector<HotkeyBinding>& bindings);

// The chord `text` names, or nothing when its key name is unusable (empty, unknown, or one
// character of more than one byte). Unknown modifier words add nothing.
std::optional<Chord> parse_chord(std::string_view text);

// `read_hotkeys`' problem, if any.
std::optional<std::string> hotkey_problem(const std::vector<HotkeyBinding>& bindings);

// Whether the chord matches the key press: same key, and the chord's modifiers equal the
// pressed ones or the pressed ones with Shift added (terminals differ in reporting Shift).
bool chord_matches(const Chord& chord, const termkit::KeyEvent& key);
// The same for a chord text; an unusable text matches nothing.
bool chord_matches(std::string_view text, const termkit::KeyEvent& key);

// The first hotkey whose chord matches; null when none does.
const Hotkey* find_hotkey(const std::vector<Hotkey>& hotkeys, const termkit::KeyEvent& key);

// `price` on the instrument's price grid when the state knows its increment, else to 8 decimals,
// so no order carries float residue such as 10.550000000000001.
double round_price(const AppState& state, std::string_view symbol, double price);

// The quote's ask (buy) or bid (sell), else its last price, plus `offset`, rounded with
// `round_price`; nothing without a usable quote.
std::optional<double> get_limit_price(const AppState& state, std::string_view symbol,
                                      OrderSide side, std::optional<double> offset);
// The same with a binding's offset, in price or in ticks of the symbol's instrument.
std::optional<double> get_limit_price(const AppState& state, std::string_view symbol,
                                      OrderSide side, const QuoteOffset& offset);

// What a fixed key of the main screen answers this chord with ("a", "Tab"), if any: a hotkey on
// such a chord would be shown but never fire.
std::optional<std::string_view> fixed_key_answering(const Chord& chord);

// Runs the hotkey's action on the active symbol; reports through the status line.
void run_hotkey(Desk& desk, const Hotkey& hotkey);

}  // namespace ztx
