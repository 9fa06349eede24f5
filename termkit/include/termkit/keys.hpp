// Key events as the program sees them: a key code and a modifier set. Only key presses exist:
// everything else the terminal reports (mouse, position reports, unknown sequences) is dropped
// before it gets here. Plain value types: safe anywhere.
#pragma once

#include <cstdint>
#include <variant>

namespace termkit {

enum class KeyMod : uint8_t {
  None = 0,
  Shift = 1 << 0,
  Ctrl = 1 << 1,
  Alt = 1 << 2,
};

constexpr KeyMod operator|(KeyMod a, KeyMod b) {
  return static_cast<KeyMod>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool has(KeyMod set, KeyMod m) {
  return (static_cast<uint8_t>(set) & static_cast<uint8_t>(m)) != 0;
}

// A bit set of KeyMod values.
struct Modifiers {
  KeyMod bits = KeyMod::None;

  constexpr Modifiers() = default;
  constexpr Modifiers(KeyMod b) : bits(b) {}  // NOLINT: implicit by design

  constexpr bool shift() const { return has(bits, KeyMod::Shift); }
  constexpr bool ctrl() const { return has(bits, KeyMod::Ctrl); }
  constexpr bool alt() const { return has(bits, KeyMod::Alt); }
  constexpr bool contains(Modifiers o) const {
    return (static_cast<uint8_t>(bits) & static_cast<uint8_t>(o.bits)) == static_cast<uint8_t>(o.bits);
  }
  constexpr Modifiers with(KeyMod m) const { return Modifiers{bits | m}; }
  constexpr Modifiers without(KeyMod m) const {
    return Modifiers{static_cast<KeyMod>(static_cast<uint8_t>(bits) & ~static_cast<uint8_t>(m))};
  }
  constexpr bool empty() const { return bits == KeyMod::None; }

  friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

// Keys without a character. BackTab exists for completeness: the terminals we read report
// Shift+Tab as Tab with Shift.
enum class NamedKey : uint8_t {
  Enter,
  Esc,
  Tab,
  BackTab,
  Backspace,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  Delete,
  Insert,
  PageUp,
  PageDown,
};

// Function key F(n).
struct FunctionKey {
  uint8_t number = 0;
  friend constexpr bool operator==(FunctionKey, FunctionKey) = default;
};

// A character key (space included), a named key or a function key.
// A named key converts implicitly: KeyEvent{NamedKey::Up, KeyMod::Shift}.
struct KeyCode {
  std::variant<char32_t, NamedKey, FunctionKey> value;

  constexpr KeyCode(NamedKey k) : value(k) {}     // NOLINT: implicit by design
  constexpr KeyCode(FunctionKey f) : value(f) {}  // NOLINT: implicit by design
  static constexpr KeyCode Char(char32_t c) { return KeyCode(c, 0); }
  static constexpr KeyCode F(uint8_t n) { return KeyCode(FunctionKey{n}); }

  // The character, when this is a character key.
  constexpr const char32_t* ch() const { return std::get_if<char32_t>(&value); }
  constexpr bool is(NamedKey k) const {
    const NamedKey* n = std::get_if<NamedKey>(&value);
    return n != nullptr && *n == k;
  }
  constexpr bool is_char(char32_t c) const {
    const char32_t* p = ch();
    return p != nullptr && *p == c;
  }

  friend constexpr bool operator==(const KeyCode&, const KeyCode&) = default;

 private:
  constexpr KeyCode(char32_t c, int) : value(c) {}
};

struct KeyEvent {
  KeyCode code;
  Modifiers mods;

  friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

}  // namespace termkit
