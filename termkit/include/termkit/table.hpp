// Table: a header row and data rows in columns sized by constraints (Percentage of the inner
// width left after the column gaps, Length, or Min as a fixed size); an optional block; per-row
// and per-cell styles; a highlight style for the selected row (no highlight symbol, no column
// reserved for one). The selection lives in a caller-owned TableState whose offset render moves
// so the selected row stays visible. Values: safe anywhere; render draws into the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "termkit/block.hpp"
#include "termkit/buffer.hpp"
#include "termkit/layout.hpp"
#include "termkit/text.hpp"

namespace termkit {

struct TableCell {
  Line content;
  Style style;  // laid over the row style, under the content's own styles

  TableCell() = default;
  TableCell(std::string text) : content(std::move(text)) {}  // NOLINT: implicit by design
  TableCell(const char* text) : content(text) {}             // NOLINT: implicit by design
  TableCell(Line l) : content(std::move(l)) {}               // NOLINT: implicit by design
  TableCell(std::string text, Style s) : content(std::move(text)), style(s) {}
};

struct Row {
  std::vector<TableCell> cells;
  Style style;  // laid over the whole row, under the cells

  Row() = default;
  Row(std::vector<TableCell> c) : cells(std::move(c)) {}  // NOLINT: implicit by design
  Row(std::vector<TableCell> c, Style s) : cells(std::move(c)), style(s) {}
};

// Owned by the caller so it survives between frames.
struct TableState {
  std::optional<std::size_t> selected;
  std::size_t offset = 0;  // index of the first row shown
};

struct Table {
  std::vector<Row> rows;
  std::optional<Row> header;
  std::vector<Constraint> widths;
  std::optional<Block> block;
  Style style;            // laid over the whole area first
  Style highlight_style;  // laid over the selected row last
  uint16_t column_spacing = 1;

  // Draws the table; `state.offset` is clamped to the rows and moved so the selected row is
  // visible (a selection past the last row selects nothing this frame).
  void render(Rect area, Buffer& buf, TableState& state) const;
  // Without a selection, from the first row.
  void render(Rect area, Buffer& buf) const;

  // Columns' x offsets and widths inside a row of width `width` (exposed for tests).
  std::vector<std::pair<uint16_t, uint16_t>> column_spans(uint16_t width) const;
};

}  // namespace termkit
