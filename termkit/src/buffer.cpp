/*
 * Keeps a rectangle of styled cells and writes text into it by terminal columns. set_line() and
 * with_lines() both go through set_string(), which clips and keeps wide characters whole. Such a
 * character fills two cells: the left holds its symbol, the right an empty one. Reading a row back
 * relies on this, since the empty cell adds nothing to the text.
 */
#include "termkit/buffer.hpp"

#include <algorithm>

#include "termkit/text.hpp"
#include "termkit/unicode.hpp"

namespace termkit {

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

// The widest line sets the width, so cells past the end of a shorter line keep their initial
// state.
Buffer Buffer::with_lines(const std::vector<std::string>& lines) {
  std::size_t width = 0;
  for (const std::string& l : lines) width = std::max(width, display_width(l));
  Buffer buf(Rect{0, 0, static_cast<uint16_t>(std::min<std::size_t>(width, UINT16_MAX)),
                  static_cast<uint16_t>(std::min<std::size_t>(lines.size(), UINT16_MAX))});
  for (std::size_t y = 0; y < lines.size() && y < UINT16_MAX; ++y) {
    buf.set_string(0, static_cast<uint16_t>(y), lines[y], Style{});
  }
  return buf;
}

uint16_t Buffer::set_string(uint16_t x, uint16_t y, std::string_view text, const Style& style,
                            uint16_t max_width) {
  if (y < area_.y || y >= area_.bottom() || x < area_.x || x >= area_.right()) return x;
  // Added in 32 bits because a large max_width would wrap in 16: 10 + 65535 gives 65545, which the
  // right edge then cuts.
  const uint32_t limit = std::min<uint32_t>(area_.right(), uint32_t{x} + max_width);
  uint32_t col = x;
  Cell* last = nullptr;  // the cell that takes combining marks that follow
  char utf8[4];

  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = next_code_point(text, pos);
    if (is_control(c)) c = kReplacementChar;
    const int w = char_width(c);
    if (w == 0) {
      // A combining mark joins the character written before it in this call; with none before it,
      // the mark is dropped.
      if (last != nullptr && !is_invisible_format(c)) {
        last->append_symbol(std::string_view(utf8, encode_utf8(c, utf8)));
      }
      continue;
    }
    // A wide character is never split: with one column left it ends the text and that column stays
    // as it was.
    if (col + static_cast<uint32_t>(w) > limit) break;
    const std::size_t n = encode_utf8(c, utf8);
    Cell& cell = at(static_cast<uint16_t>(col), y);
    // Writing over the right half of a wide character leaves its left half alone on screen.
    if (col == x && x > area_.x && cell.is_continuation()) at(x - 1, y).set_symbol(" ");
    cell.set_symbol(std::string_view(utf8, n));
    cell.set_style(style);
    last = &cell;
    if (w == 2) {
      Cell& right = at(static_cast<uint16_t>(col + 1), y);
      right.set_symbol({});
      right.set_style(style);
    }
    col += static_cast<uint32_t>(w);
  }
  // Writing over the left half of a wide character leaves its right half orphaned.
  if (col < area_.right() && col > x && at(static_cast<uint16_t>(col), y).is_continuation()) {
    at(static_cast<uint16_t>(col), y).set_symbol(" ");
  }
  // The column after the last one drawn, from which set_line() continues with its next span.
  return static_cast<uint16_t>(col);
}

uint16_t Buffer::set_line(uint16_t x, uint16_t y, const Line& line, uint16_t max_width) {
  uint16_t col = x;
  for (const Span& span : line.spans) {
    const uint32_t used = static_cast<uint32_t>(col - x);
    if (used >= max_width) break;
    // Each span gets the columns that earlier ones left: with max_width 10, a span of 4 leaves 6.
    col = set_string(col, y, span.content, line.style.patch(span.style),
                     static_cast<uint16_t>(max_width - used));
  }
  return col;
}

void Buffer::set_style(Rect area, const Style& style) {
  const Rect r = area.intersection(area_);
  for (uint16_t y = r.y; y < r.bottom(); ++y) {
    for (uint16_t x = r.x; x < r.right(); ++x) at(x, y).set_style(style);
  }
}

void Buffer::reset() {
  for (Cell& c : cells_) c.reset();
}

void Buffer::reset(Rect area) {
  const Rect r = area.intersection(area_);
  for (uint16_t y = r.y; y < r.bottom(); ++y) {
    for (uint16_t x = r.x; x < r.right(); ++x) at(x, y).reset();
  }
}

// Drops all content, even when the size stays the same.
void Buffer::resize(Rect area) {
  area_ = area;
  cells_.assign(area.area(), Cell{});
}

std::string Buffer::line_text(uint16_t y) const {
  std::string out;
  if (y < area_.y || y >= area_.bottom()) return out;
  for (uint16_t x = area_.x; x < area_.right(); ++x) out.append(at(x, y).symbol());
  return out;
}

std::vector<std::string> Buffer::to_lines() const {
  std::vector<std::string> out;
  out.reserve(area_.height);
  for (uint16_t y = area_.y; y < area_.bottom(); ++y) out.push_back(line_text(y));
  return out;
}

}  // namespace termkit
