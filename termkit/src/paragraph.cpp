/*
 * Draws lines of text into a buffer, one line per row. The area is clipped to the buffer first,
 * the frame takes its share, and the lines fill what is left from the top; those past the bottom
 * are left out.
 */
#include "termkit/paragraph.hpp"

#include "draw_line.hpp"

namespace termkit {

void render_aligned_line(const Line& line, Rect row, Buffer& buf) {
  if (row.is_empty()) return;
  buf.set_style(row, line.style);
  const std::size_t w = line.width();
  uint16_t x = row.x;
  if (w < row.width) {
    // At least 1 here, so nothing wraps: 4 cells centred in 9 leave slack 5 and shift by 2, the
    // odd cell staying on the right.
    const auto slack = static_cast<uint16_t>(row.width - w);
    if (line.alignment == Alignment::Right) x = static_cast<uint16_t>(x + slack);
    if (line.alignment == Alignment::Center) x = static_cast<uint16_t>(x + slack / 2);
  }
  buf.set_line(x, row.y, line, static_cast<uint16_t>(row.right() - x));
}

void Paragraph::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  const Rect inner = render_frame(block, area, buf);
  buf.set_style(inner, style);
  for (std::size_t i = 0; i < lines.size() && i < inner.height; ++i) {
    render_aligned_line(lines[i], inner.row(static_cast<uint16_t>(i)), buf);
  }
}

}  // namespace termkit
