/*
 * Draws a panel with optional borders and title, and works out the space left inside it. inner()
 * is arithmetic only, while render() clips to the buffer, lays the style and writes the edges;
 * render_frame() runs both for widgets whose block is optional.
 */
#include "termkit/block.hpp"

namespace termkit {

Rect Block::inner(Rect area) const {
  const uint16_t left = has(borders, Borders::Left) ? 1 : 0;
  const uint16_t right = has(borders, Borders::Right) ? 1 : 0;
  // A title needs the top row even without a top border.
  const uint16_t top = (has(borders, Borders::Top) || title) ? 1 : 0;
  const uint16_t bottom = has(borders, Borders::Bottom) ? 1 : 0;
  // One column with both side borders fails 1 > 2 and gets width 0; a bare subtraction would give
  // -1, which wraps to 65535.
  const uint16_t w = area.width > left + right ? static_cast<uint16_t>(area.width - left - right) : 0;
  const uint16_t h = area.height > top + bottom ? static_cast<uint16_t>(area.height - top - bottom) : 0;
  return Rect{static_cast<uint16_t>(area.x + std::min(left, area.width)),
              static_cast<uint16_t>(area.y + std::min(top, area.height)), w, h};
}

void Block::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style);

  const uint16_t x0 = area.x;
  const uint16_t y0 = area.y;
  const auto x1 = static_cast<uint16_t>(area.right() - 1);
  const auto y1 = static_cast<uint16_t>(area.bottom() - 1);
  const bool top = has(borders, Borders::Top);
  const bool bottom = has(borders, Borders::Bottom);
  const bool left = has(borders, Borders::Left);
  const bool right = has(borders, Borders::Right);

  if (top || bottom) {
    for (uint16_t x = x0; x <= x1; ++x) {
      if (top) buf.set_string(x, y0, "─", border_style);
      if (bottom) buf.set_string(x, y1, "─", border_style);
    }
  }
  if (left || right) {
    for (uint16_t y = y0; y <= y1; ++y) {
      if (left) buf.set_string(x0, y, "│", border_style);
      if (right) buf.set_string(x1, y, "│", border_style);
    }
  }
  // Corners come after the edges because they replace the edge glyphs where two borders meet.
  if (top && left) buf.set_string(x0, y0, "┌", border_style);
  if (top && right) buf.set_string(x1, y0, "┐", border_style);
  if (bottom && left) buf.set_string(x0, y1, "└", border_style);
  if (bottom && right) buf.set_string(x1, y1, "┘", border_style);

  if (title) {
    const uint16_t tx = left ? static_cast<uint16_t>(x0 + 1) : x0;
    // Side borders keep their columns: of ten columns with both sides the title gets eight, of two
    // none.
    const uint16_t edge = (left ? 1 : 0) + (right ? 1 : 0);
    if (area.width > edge) buf.set_line(tx, y0, *title, static_cast<uint16_t>(area.width - edge));
  }
}

// The result derives from `area` as passed, not from render()'s clipped copy, so a caller that
// needs it inside the buffer clips first.
Rect render_frame(const std::optional<Block>& block, Rect area, Buffer& buf) {
  if (!block) return area;
  block->render(area, buf);
  return block->inner(area);
}

}  // namespace termkit
