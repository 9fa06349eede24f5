/*
 * Turns the configured key bindings into chords with actions, finds the one a key press picks and
 * carries it out as an order. read_hotkeys does the checking up front and stops at the first bad
 * binding, so run_hotkey takes a hotkey's chord and action as settled, though not its quantity.
 * From there buying, selling and closing half work out a price from the stored quote and meet in
 * send_limit_order, while a full close goes to close_position_now. No state is kept here between
 * calls: orders go out through the Desk passed in, and refusals made here are written to its
 * status.
 */
#include "hotkeys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <limits>
#include <utility>

#include "desk.hpp"
#include "debug_log.hpp"
#include "limit_price.hpp"
#include "order_gate.hpp"
#include "order_send.hpp"
#include "price_format.hpp"

namespace ztx {

namespace {

using termkit::KeyCode;
using termkit::KeyMod;
using termkit::NamedKey;

struct NamedChordKey {
  std::string_view name;
  KeyCode code;
};

// Names are matched exactly, so "enter" is unknown. Space is stored as the character it types,
// which makes "Space" and a single blank the same key.
constexpr std::array<NamedChordKey, 9> kNamedKeys = {{
    {"Enter", NamedKey::Enter},
    {"Esc", NamedKey::Esc},
    {"Tab", NamedKey::Tab},
    {"Backspace", NamedKey::Backspace},
    {"Up", NamedKey::Up},
    {"Down", NamedKey::Down},
    {"Left", NamedKey::Left},
    {"Right", NamedKey::Right},
    {"Space", KeyCode::Char(U' ')},
}};

// Tries a single ASCII character first, then the named keys, then the function keys. A lone "F" is
// therefore the letter, and a name that fits none of them gives nothing.
std::optional<KeyCode> chord_key(std::string_view name) {
  // A single byte above 0x7f is part of a longer UTF-8 character, never a key of its own.
  if (name.size() == 1 && static_cast<unsigned char>(name[0]) < 0x80) {
    return KeyCode::Char(static_cast<char32_t>(name[0]));
  }
  for (const NamedChordKey& named : kNamedKeys) {
    if (named.name == name) return named.code;
  }
  // Function keys, "F1" to "F12".
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] != '0') {
    // At most two characters follow the F and the first is not 0, so the number cannot overflow
    // and "F01" is refused. "F12" goes 0, 1, 12 and passes; "F13" reaches 13 and ends as nothing.
    int number = 0;
    for (char digit : name.substr(1)) {
      if (digit < '0' || digit > '9') return std::nullopt;
      number = number * 10 + (digit - '0');
    }
    if (number >= 1 && number <= 12) return KeyCode::F(static_cast<std::uint8_t>(number));
  }
  return std::nullopt;
}

// None stands for a word that is no modifier, a wrong case such as "ctrl" included. The two
// callers treat it differently: parse_chord adds it without effect, read_hotkeys reports it as an
// error.
KeyMod modifier_word(std::string_view word) {
  if (word == "Shift") return KeyMod::Shift;
  if (word == "Alt") return KeyMod::Alt;
  if (word == "Ctrl") return KeyMod::Ctrl;
  return KeyMod::None;
}

// What the status line says for one order-placing action.
struct LimitOrderTexts {
  std::string_view debug_action;  // "limit_buy"
  std::string_view pending;       // "Buying"
  std::string_view done;          // "Buy"
  std::string_view failed;        // "Buy error"
};

// A full close has no texts here, since that action does not pass through send_limit_order.
constexpr LimitOrderTexts kBuyTexts{"limit_buy", "Buying", "Buy", "Buy error"};
constexpr LimitOrderTexts kSellTexts{"limit_sell", "Selling", "Sell", "Sell error"};
constexpr LimitOrderTexts kCloseHalfTexts{"close_half", "Closing ½", "Close ½", "Close ½ error"};

// The common end of the limit-order hotkeys: builds a day order and gives it to the desk with the
// texts for its pending and answered states. Price and quantity go in as they are, so any rounding
// has to happen before the call.
void send_limit_order(Desk& desk, const Hotkey& binding, const std::string& symbol, OrderSide side,
                      double quantity, double price, OrderPurpose purpose,
                      const LimitOrderTexts& texts) {
  const OrderRequest order{.symbol = symbol,
                           .side = side,
                           .kind = OrderKind::Limit,
                           .tif = TimeInForce::Day,
                           .quantity = quantity,
                           .limit_price = price,
                           .purpose = purpose};
  debug_log("hotkey {} {} x{} @ {:.2f}", texts.debug_action, symbol, plain_number(quantity), price);
  // Made once, so the pending message and the final one show the same figure even if the state has
  // moved on by the time the outcome arrives.
  const std::string price_text = price_text_for(desk.state(), symbol, price);
  const std::string label = fmt::format("{} {} ×{}", texts.done, symbol, quantity_text(quantity));
  (void)desk.give(
      Command{.action = command::PlaceOrder{order},
              .pending = fmt::format("{} {} ×{} @ {}…", texts.pending, symbol,
                                     quantity_text(quantity), price_text),
              .label = label,
              .may_have = "the order may have been placed"},
      hotkey_press(binding.key),
      [label, price_text, failed = std::string(texts.failed)](Desk& done,
                                                              const SendOutcome& outcome) {
        // The texts used here were captured by value, because the function's locals are gone if
        // the outcome arrives after it has returned. The desk comes in as a parameter for the same
        // reason.
        done.status = outcome_status(
            outcome, fmt::format("{} @ {} → {}", label, price_text, outcome.text), failed);
      });
}

// Prices an opening order from the stored quote and the binding's offset. A binding without a
// quantity trades 1; without a price nothing is sent.
void limit_order_hotkey(Desk& desk, const std::string& symbol, const Hotkey& binding,
                        OrderSide side) {
  // The file may say 0, -1 or nan: the order gate refuses what no trader means.
  const double quantity = binding.quantity.value_or(1.0);
  const auto price = get_limit_price(desk.state(), symbol, side, binding.offset);
  if (!price) {
    desk.status = fmt::format("No quote for {} — press r", symbol);
    return;
  }
  send_limit_order(desk, binding, symbol, side, quantity, *price, OrderPurpose::Open,
                   side == OrderSide::Buy ? kBuyTexts : kSellTexts);
}

// Needs an open position but looks up no price: close_position_now gets the position's code, the
// symbol and the key press. The binding's quantity and offset are not used.
void close_position_hotkey(Desk& desk, const Hotkey& binding, const std::string& symbol) {
  const Position* position = desk.state().position(symbol);
  if (position == nullptr) {
    desk.status = fmt::format("No open position in {}", symbol);
    return;
  }
  const std::string code = position_code(*position);
  debug_log("hotkey close_position {}", symbol);
  close_position_now(desk, code, symbol, hotkey_press(binding.key));
}

// Side and quantity come from close_half_order, worked out from the held quantity and the
// instrument; the binding's own quantity and offset are ignored. The price is therefore asked for
// with no offset, and the order is marked as a closing one.
void close_half_hotkey(Desk& desk, const Hotkey& binding, const std::string& symbol) {
  const Position* position = desk.state().position(symbol);
  const auto close = close_half_order(position ? position->quantity : std::nullopt,
                                      desk.state().instrument(symbol));
  if (!close) {
    desk.status = fmt::format("No open position in {}", symbol);
    return;
  }
  const auto price = get_limit_price(desk.state(), symbol, close->side, std::nullopt);
  if (!price) {
    desk.status = fmt::format("No quote for {} — press r", symbol);
    return;
  }
  send_limit_order(desk, binding, symbol, close->side, close->quantity, *price, OrderPurpose::Close,
                   kCloseHalfTexts);
}

}  // namespace

// Each "+" ends a modifier word, and what follows the last one is the key. "Ctrl+Shift+F5" is cut
// at 4 and 10, leaving "F5" from 11 on. "Ctrl+" leaves an empty key name and gives nothing, so "+"
// itself cannot be bound.
std::optional<Chord> parse_chord(std::string_view text) {
  termkit::Modifiers mods;
  std::size_t start = 0;
  for (std::size_t plus = text.find('+'); plus != std::string_view::npos;
       plus = text.find('+', start)) {
    mods = mods.with(modifier_word(text.substr(start, plus - start)));
    start = plus + 1;
  }
  const auto code = chord_key(text.substr(start));
  if (!code) return std::nullopt;
  return Chord{*code, mods};
}

std::optional<HotkeyAction> hotkey_action(std::string_view name) {
  if (name == "limit_buy") return HotkeyAction::LimitBuy;
  if (name == "limit_sell") return HotkeyAction::LimitSell;
  if (name == "close_half") return HotkeyAction::CloseHalf;
  if (name == "close_position") return HotkeyAction::ClosePosition;
  return std::nullopt;
}

// Goes through the bindings in order and returns the whole list or the first problem, never a
// partial list. Positions in the messages count from 0. The modifier words are walked here before
// parse_chord runs, because parse_chord passes over an unknown one in silence.
std::expected<std::vector<Hotkey>, std::string> read_hotkeys(
    const std::vector<HotkeyBinding>& bindings) {
  std::vector<Hotkey> hotkeys;
  hotkeys.reserve(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const HotkeyBinding& binding = bindings[i];
    const std::string_view key = binding.key;
    // A file is better told about a word it does not know at once than left with a binding that
    // fires on the bare key or never.
    std::size_t start = 0;
    for (std::size_t plus = key.find('+'); plus != std::string_view::npos;
         plus = key.find('+', start)) {
      if (modifier_word(key.substr(start, plus - start)) == KeyMod::None) {
        return std::unexpected(
            fmt::format("hotkeys[{}]: unknown modifier \"{}\" in key \"{}\" (Shift, Alt, Ctrl)", i,
                        key.substr(start, plus - start), key));
      }
      start = plus + 1;
    }
    const auto chord = parse_chord(key);
    if (!chord) {
      return std::unexpected(
          fmt::format("hotkeys[{}]: unknown key \"{}\" (a character, F1–F12, Enter, Esc, "
                      "Tab, Backspace, Up, Down, Left, Right or Space)",
                      i, key));
    }
    const auto action = hotkey_action(binding.action);
    if (!action) {
      return std::unexpected(fmt::format(
          "hotkeys[{}]: unknown action \"{}\" (limit_buy, limit_sell, close_half, "
          "close_position)",
          i, binding.action));
    }
    if (binding.price_offset && binding.offset_ticks) {
      return std::unexpected(fmt::format(
          "hotkeys[{}]: price_offset and offset_ticks are both set — keep one", i));
    }
    // The answer depends on the modifiers too: "Ctrl+a" gets through, "Alt+a" does not.
    if (const auto fixed = fixed_key_answering(*chord)) {
      return std::unexpected(fmt::format(
          "hotkeys[{}]: \"{}\" is the fixed key {} — the binding would never fire", i, key,
          *fixed));
    }
    // Since the first problem ends the read, each earlier binding is already in hotkeys, so j is
    // also its position in the configuration.
    for (std::size_t j = 0; j < hotkeys.size(); ++j) {
      if (hotkeys[j].chord == *chord) {
        return std::unexpected(fmt::format(
            "hotkeys[{}] and hotkeys[{}] are both \"{}\" — only the first would act", j, i, key));
      }
    }
    hotkeys.push_back(Hotkey{*chord, *action, binding.key, binding.quantity,
                             QuoteOffset{binding.price_offset, binding.offset_ticks}});
  }
  return hotkeys;
}

// Runs the complete read and throws the hotkeys away, so this check and the real read cannot
// disagree.
std::optional<std::string> hotkey_problem(const std::vector<HotkeyBinding>& bindings) {
  auto read = read_hotkeys(bindings);
  if (read) return std::nullopt;
  return std::move(read.error());
}

// A "Shift+B" chord also answers a B reported without Shift, since adding Shift to the pressed
// modifiers makes them equal.
bool chord_matches(const Chord& chord, const termkit::KeyEvent& key) {
  if (chord.code != key.code) return false;
  return chord.mods == key.mods || chord.mods == key.mods.with(KeyMod::Shift);
}

bool chord_matches(std::string_view text, const termkit::KeyEvent& key) {
  const auto chord = parse_chord(text);
  return chord && chord_matches(*chord, key);
}

// List order decides when more than one chord matches the press. The pointer leads into `hotkeys`,
// so it holds only while that vector is alive and unchanged.
const Hotkey* find_hotkey(const std::vector<Hotkey>& hotkeys, const termkit::KeyEvent& key) {
  const auto found = std::find_if(hotkeys.begin(), hotkeys.end(),
                                  [&](const Hotkey& h) { return chord_matches(h.chord, key); });
  return found == hotkeys.end() ? nullptr : &*found;
}

double round_price(const AppState& state, std::string_view symbol, double price) {
  return round_to_instrument(price, find_instrument(state.instruments, symbol));
}

// Only turns the binding's offset into a price offset; the overload further down looks up the
// quote.
std::optional<double> get_limit_price(const AppState& state, std::string_view symbol,
                                      OrderSide side, const QuoteOffset& offset) {
  return get_limit_price(state, symbol, side, offset.in_price(state.instrument(symbol)));
}

// Has to stay in step with the main screen's fixed keys: one missing here lets read_hotkeys accept
// a binding on it. Upper-case letters are not in the list and stay free for hotkeys.
std::optional<std::string_view> fixed_key_answering(const Chord& chord) {
  using termkit::NamedKey;
  for (auto [key, name] : {std::pair{NamedKey::Up, "Up"}, std::pair{NamedKey::Down, "Down"},
                           std::pair{NamedKey::Tab, "Tab"}, std::pair{NamedKey::Esc, "Esc"}}) {
    if (chord.code.is(key)) return name;  // whatever the modifiers
  }
  const char32_t* ch = chord.code.ch();
  if (ch == nullptr) return std::nullopt;
  // Static, because the returned view points into this text and must outlive the call. The range
  // check before the cast keeps a character such as U+0161 from shrinking to 0x61 and passing for
  // "a".
  static constexpr std::string_view kLetters = "abcdghjkqrsx";
  // j and k move the selection with any modifier; the other letters unless with Ctrl.
  if (*ch < 0x80 && kLetters.find(static_cast<char>(*ch)) != std::string_view::npos) {
    const auto at = kLetters.find(static_cast<char>(*ch));
    const std::string_view letter = kLetters.substr(at, 1);
    if (*ch == U'j' || *ch == U'k' || !chord.mods.ctrl()) return letter;
  }
  if (*ch == U'?' && !chord.mods.ctrl() && !chord.mods.alt()) return "?";
  // The watchlist's add and remove, as `watch_key` takes them (a chord cannot name "+").
  if (*ch == U'-' && !chord.mods.ctrl() && !chord.mods.alt()) return "-";
  return std::nullopt;
}

// A symbol without a stored quote gives nothing; otherwise the result of limit_price_from_quote is
// passed on unchanged, an empty one included.
std::optional<double> get_limit_price(const AppState& state, std::string_view symbol,
                                      OrderSide side, std::optional<double> offset) {
  const auto quote = state.quotes.find(std::string(symbol));
  if (quote == state.quotes.end()) return std::nullopt;
  return limit_price_from_quote(quote->second, state.instrument(symbol),
                                side, offset);
}

// Stops at once without an active symbol, so the handlers can rely on having one.
void run_hotkey(Desk& desk, const Hotkey& hotkey) {
  if (!desk.session.active_symbol()) {
    desk.status = "No active symbol — navigate to a position or order first";
    return;
  }
  // A copy, so the whole action works on one symbol even if the session's active one changes
  // meanwhile.
  const std::string symbol = *desk.session.active_symbol();
  switch (hotkey.action) {
    case HotkeyAction::LimitBuy:
      limit_order_hotkey(desk, symbol, hotkey, OrderSide::Buy);
      break;
    case HotkeyAction::LimitSell:
      limit_order_hotkey(desk, symbol, hotkey, OrderSide::Sell);
      break;
    case HotkeyAction::ClosePosition:
      close_position_hotkey(desk, hotkey, symbol);
      break;
    case HotkeyAction::CloseHalf:
      close_half_hotkey(desk, hotkey, symbol);
      break;
  }
}

}  // namespace ztx
