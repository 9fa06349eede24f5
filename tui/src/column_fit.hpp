// Column widths of the screen's tables, fitted to the rows they show: a number column is given
// the width of its widest number first, text columns (symbol, status, time…) give way, and a
// number that still has no room is drawn as "###" rather than cut into another number. Called
// by the positions and orders tables each frame; pure, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "termkit/table.hpp"

namespace ztx {

enum class ColumnKind : std::uint8_t { Text, Number };

struct TableColumn {
  const char* title;
  ColumnKind kind;
  std::uint16_t percent;  // its share of the row while every cell fits
};

// The widths of `columns` in a row `width` cells wide with `spacing` between columns, given the
// widest body cell of each (`widest`, one per column). Each column starts at its percentage;
// a number column narrower than its widest number takes the room the percentages leave over,
// then what other columns hold beyond their widest cell or title, then text columns' room. Room
// still left goes to columns whose cells or title are cut.
std::vector<std::uint16_t> fit_column_widths(std::span<const TableColumn> columns,
                                             std::span<const std::size_t> widest,
                                             std::uint16_t width, std::uint16_t spacing);

// Gives `table` the header of `columns` in `header_style` and widths fitted to its rows for a
// row `width` cells wide; each number too wide for its column becomes "#"s filling it.
void fit_columns(termkit::Table& table, std::span<const TableColumn> columns, std::uint16_t width,
                 termkit::Style header_style);

}  // namespace ztx
