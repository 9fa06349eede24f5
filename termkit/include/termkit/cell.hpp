// Cell: one screen position — the text of one character (with any combining marks) and its
// resolved style. Symbols live inline (no heap) so a whole frame is one flat allocation.
// Plain value type: safe anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "termkit/style.hpp"

namespace termkit {

class Cell {
 public:
  // Bytes of UTF-8 a symbol can hold: a base character plus a few combining marks.
  static constexpr std::size_t kSymbolCapacity = 14;

  Cell() { reset(); }

  // The character shown here; " " when blank, "" for the right half of a wide character.
  std::string_view symbol() const { return {bytes_.data(), len_}; }
  // Stores `s` as given (callers pass already sanitised text); cut at kSymbolCapacity on a
  // character boundary.
  void set_symbol(std::string_view s);
  // Appends a combining mark to the symbol when it fits; drops it otherwise.
  void append_symbol(std::string_view s);
  // True for the right half of a wide character: the terminal draws nothing of its own here.
  bool is_continuation() const { return len_ == 0; }

  Color fg = Color::Reset;
  Color bg = Color::Reset;
  Modifier modifier = Modifier::None;

  // This cell's style with every colour present.
  Style style() const { return Style{fg, bg, modifier, Modifier::None}; }
  // Lays `s` over the cell's current style.
  void set_style(const Style& s);
  // Blank symbol, default colours, no modifier.
  void reset();

  friend bool operator==(const Cell& a, const Cell& b) {
    return a.len_ == b.len_ && a.fg == b.fg && a.bg == b.bg && a.modifier == b.modifier &&
           a.symbol() == b.symbol();
  }

 private:
  std::array<char, kSymbolCapacity> bytes_{};
  uint8_t len_ = 0;
};

}  // namespace termkit
