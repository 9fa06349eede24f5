/*
 * Draws rows of styled cells in columns, under an optional header that stays put while the rows
 * scroll. Rendering clips the area, draws the frame and turns the inner width into offset and
 * width pairs shared by header and rows, which keeps them lined up. The caller's state carries
 * selection and scroll offset between frames: the offset moves just far enough to show the
 * selected row and is written back.
 */
#include "termkit/table.hpp"

#include <algorithm>
#include <cstdint>

#include "draw_line.hpp"

namespace termkit {
namespace {

void render_row(const Row& row, Rect rect,
                const std::vector<std::pair<uint16_t, uint16_t>>& columns, Buffer& buf) {
  buf.set_style(rect, row.style);
  const std::size_t n = std::min(columns.size(), row.cells.size());
  for (std::size_t j = 0; j < n; ++j) {
    const auto [offset, width] = columns[j];
    if (width == 0) continue;
    const Rect cell_rect{static_cast<uint16_t>(rect.x + offset), rect.y, width, 1};
    buf.set_style(cell_rect, row.cells[j].style);
    render_aligned_line(row.cells[j].content, cell_rect, buf);
  }
}

}  // namespace

std::vector<std::pair<uint16_t, uint16_t>> Table::column_spans(uint16_t width) const {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  out.reserve(widths.size());
  const uint32_t gaps = widths.empty() ? 0 : uint32_t{column_spacing} * (widths.size() - 1);
  const uint32_t avail = width > gaps ? width - gaps : 0;
  uint32_t x = 0;
  for (const Constraint& c : widths) {
    // Percentages share what the gaps leave. With width 20, spacing 1 and columns 6, 50% and 10:
    // avail is 18, so the spans are (0, 6), (7, 9) and (17, 3), the last one cut at the edge.
    uint32_t w = c.kind == Constraint::Kind::Percentage
                     ? avail * std::min<uint16_t>(c.value, 100) / 100
                     : c.value;
    const uint32_t start = std::min<uint32_t>(x, width);
    w = std::min<uint32_t>(w, width - start);
    out.emplace_back(static_cast<uint16_t>(start), static_cast<uint16_t>(w));
    x = start + w + column_spacing;
  }
  return out;
}

void Table::render(Rect area, Buffer& buf, TableState& state) const {
  area = area.intersection(buf.area());
  buf.set_style(area, style);
  const Rect inner = render_frame(block, area, buf);

  // SIZE_MAX for none: plainer than an optional for gcc's flow analysis.
  const std::size_t selected =
      state.selected && *state.selected < rows.size() ? *state.selected : SIZE_MAX;
  std::size_t offset = std::min(state.offset, rows.empty() ? 0 : rows.size() - 1);
  uint16_t y = inner.y;
  const auto columns = column_spans(inner.width);
  if (header && inner.height > 0) {
    render_row(*header, inner.row(0), columns, buf);
    ++y;
  }
  const uint32_t visible = inner.bottom() > y ? inner.bottom() - y : 0;
  if (selected != SIZE_MAX && visible > 0) {
    if (selected < offset) offset = selected;
    // With 5 visible rows, offset 0 and row 7 selected, the offset becomes 3, which puts row 7 on
    // the bottom line.
    if (selected >= offset + visible) offset = selected + 1 - visible;
  }
  state.offset = offset;
  if (inner.is_empty()) return;

  for (std::size_t i = offset; i < rows.size() && y < inner.bottom(); ++i, ++y) {
    const Rect row_rect{inner.x, y, inner.width, 1};
    render_row(rows[i], row_rect, columns, buf);
    // Must follow render_row, whose row and cell styles would otherwise land on top of the
    // highlight.
    if (selected == i) buf.set_style(row_rect, highlight_style);
  }
}

void Table::render(Rect area, Buffer& buf) const {
  TableState state;
  render(area, buf, state);
}

}  // namespace termkit
