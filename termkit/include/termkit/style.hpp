// Colours and styles: the sixteen-colour ANSI palette plus the terminal default, bold and dim.
// A Style is a patch: an absent colour leaves the colour underneath unchanged, so a row
// highlight can recolour cells that already carry their own style. Plain values: safe anywhere.
#pragma once

#include <cstdint>
#include <optional>

namespace termkit {

// Palette order (Black = palette 0 … White = palette 15), Reset = the terminal's default colour.
enum class Color : uint8_t {
  Black,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  Gray,
  DarkGray,
  LightRed,
  LightGreen,
  LightYellow,
  LightBlue,
  LightMagenta,
  LightCyan,
  White,
  Reset,
};

// Bit set of text attributes.
enum class Modifier : uint8_t {
  None = 0,
  Bold = 1 << 0,
  Dim = 1 << 1,
};

constexpr Modifier operator|(Modifier a, Modifier b) {
  return static_cast<Modifier>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr Modifier operator&(Modifier a, Modifier b) {
  return static_cast<Modifier>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr Modifier operator~(Modifier a) {
  return static_cast<Modifier>(~static_cast<uint8_t>(a) & 0x3);
}
constexpr bool has(Modifier set, Modifier m) { return (set & m) != Modifier::None; }

struct Style {
  std::optional<Color> fg;  // absent: keep what is underneath
  std::optional<Color> bg;
  Modifier add_modifier = Modifier::None;  // attributes switched on
  Modifier sub_modifier = Modifier::None;  // attributes switched off

  // Builders: Style{}.with_fg(Color::Black).with_bg(Color::Cyan).bold()
  constexpr Style with_fg(Color c) const { Style s = *this; s.fg = c; return s; }
  constexpr Style with_bg(Color c) const { Style s = *this; s.bg = c; return s; }
  constexpr Style add(Modifier m) const {
    Style s = *this;
    s.add_modifier = s.add_modifier | m;
    s.sub_modifier = s.sub_modifier & ~m;
    return s;
  }
  constexpr Style remove(Modifier m) const {
    Style s = *this;
    s.sub_modifier = s.sub_modifier | m;
    s.add_modifier = s.add_modifier & ~m;
    return s;
  }
  constexpr Style bold() const { return add(Modifier::Bold); }
  constexpr Style dim() const { return add(Modifier::Dim); }

  // `other` laid over this style: its colours win where present, its modifiers apply last.
  constexpr Style patch(const Style& other) const {
    Style s = *this;
    if (other.fg) s.fg = other.fg;
    if (other.bg) s.bg = other.bg;
    s.add_modifier = (s.add_modifier & ~other.sub_modifier) | other.add_modifier;
    s.sub_modifier = (s.sub_modifier & ~other.add_modifier) | other.sub_modifier;
    return s;
  }

  friend constexpr bool operator==(const Style&, const Style&) = default;
};

// Shorthands for the common "fg on bg" and "fg only" styles.
constexpr Style fg(Color c) { return Style{}.with_fg(c); }
constexpr Style fg_bg(Color f, Color b) { return Style{}.with_fg(f).with_bg(b); }

}  // namespace termkit
