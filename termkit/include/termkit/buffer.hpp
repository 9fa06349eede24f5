// Buffer: a width × height grid of Cells that widgets draw into and the Renderer diffs.
// Text written through it is sanitised: control characters (C0, DEL, C1) and invalid UTF-8
// become U+FFFD, so outside text can never drive the terminal; wide (East Asian) characters
// take two cells. Not thread-safe: one thread draws into a buffer at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "termkit/cell.hpp"
#include "termkit/rect.hpp"
#include "termkit/style.hpp"

namespace termkit {

struct Line;

class Buffer {
 public:
  Buffer() = default;
  // A blank buffer covering `area` (its x/y may be non-zero; cells are addressed absolutely).
  explicit Buffer(Rect area);
  // Test helper: a buffer as wide as the widest line, one row per line, default style.
  static Buffer with_lines(const std::vector<std::string>& lines);

  Rect area() const { return area_; }
  // The cell at absolute (x, y); precondition: inside area().
  Cell& at(uint16_t x, uint16_t y) { return cells_[index(x, y)]; }
  const Cell& at(uint16_t x, uint16_t y) const { return cells_[index(x, y)]; }
  const std::vector<Cell>& cells() const { return cells_; }

  // Writes `text` from (x, y) rightwards, clipped to the buffer and to `max_width` columns,
  // laying `style` over each written cell. Returns the column after the last cell written.
  // Does nothing when (x, y) lies outside the buffer.
  uint16_t set_string(uint16_t x, uint16_t y, std::string_view text, const Style& style,
                      uint16_t max_width = UINT16_MAX);
  // Writes the spans of `line` in order (each span's style laid over `line.style`), clipped
  // to `max_width`; alignment is the caller's business. Returns the column after the last cell.
  uint16_t set_line(uint16_t x, uint16_t y, const Line& line, uint16_t max_width = UINT16_MAX);
  // Lays `style` over every cell of `area` (clipped to the buffer); symbols stay.
  void set_style(Rect area, const Style& style);
  // Every cell blank with the default style.
  void reset();
  // Every cell of `area` (clipped) blank with the default style.
  void reset(Rect area);
  // New size; all cells blank.
  void resize(Rect area);

  // Test helpers: the symbols of row y (continuation cells contribute nothing, so a row of
  // wide characters reads naturally), and all rows.
  std::string line_text(uint16_t y) const;
  std::vector<std::string> to_lines() const;

  friend bool operator==(const Buffer&, const Buffer&) = default;

 private:
  std::size_t index(uint16_t x, uint16_t y) const {
    return std::size_t{static_cast<uint16_t>(y - area_.y)} * area_.width + static_cast<uint16_t>(x - area_.x);
  }

  Rect area_{};
  std::vector<Cell> cells_;
};

}  // namespace termkit
