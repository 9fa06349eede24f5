// Block: an optional border (single-line box drawing) with an optional title on the top border,
// starting one cell after the left corner. Other widgets draw inside `inner(area)`.
// Plain value type: safe anywhere; render draws into the caller's buffer.
#pragma once

#include <cstdint>
#include <optional>

#include "termkit/buffer.hpp"
#include "termkit/rect.hpp"
#include "termkit/style.hpp"
#include "termkit/text.hpp"

namespace termkit {

// Which sides carry a border; combine with |.
enum class Borders : uint8_t {
  None = 0,
  Top = 1 << 0,
  Right = 1 << 1,
  Bottom = 1 << 2,
  Left = 1 << 3,
  All = 0xF,
};

constexpr Borders operator|(Borders a, Borders b) {
  return static_cast<Borders>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool has(Borders set, Borders side) {
  return (static_cast<uint8_t>(set) & static_cast<uint8_t>(side)) != 0;
}

struct Block {
  Borders borders = Borders::None;
  Style border_style;         // the border characters only
  Style style;                // laid over the whole area first (background, default text)
  std::optional<Line> title;  // drawn on the top border: its own styles over the border style

  // A block with borders on all four sides.
  static Block bordered() { Block b; b.borders = Borders::All; return b; }
  Block with_title(Line t) && { title = std::move(t); return std::move(*this); }
  Block with_border_style(Style s) && { border_style = s; return std::move(*this); }
  Block with_style(Style s) && { style = s; return std::move(*this); }

  // The area left inside the borders (never negative).
  Rect inner(Rect area) const;
  void render(Rect area, Buffer& buf) const;
};

// Draws the widget's frame, if it has one, over `area` and returns the area left for its content:
// what every widget with an optional block does first.
Rect render_frame(const std::optional<Block>& block, Rect area, Buffer& buf);

}  // namespace termkit
