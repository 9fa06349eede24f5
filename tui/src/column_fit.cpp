#include "column_fit.hpp"

#include <algorithm>
#include <string>

#include "termkit/unicode.hpp"

namespace ztx {

namespace {

// Room is counted with each shown column followed by its gap (the last gap may hang off the
// row's edge), so a column cut to no width gives its gap back too.
std::uint32_t cost(std::uint32_t width, std::uint32_t spacing) { return width > 0 ? width + spacing : 0; }

// Frees at least `wanted` cells of room (one gap more at most) from the columns other than
// `taker`, never below `floors`, one cell at a time from the column with the most to spare (the
// rightmost on a tie, so the symbol keeps its width longest). Returns the room freed.
std::uint32_t take_room(std::vector<std::uint32_t>& widths, const std::vector<std::uint32_t>& floors,
                        std::size_t taker, std::uint32_t wanted, std::uint32_t spacing) {
  std::uint32_t freed = 0;
  while (freed < wanted) {
    std::size_t donor = widths.size();
    std::uint32_t most = 0;
    for (std::size_t j = 0; j < widths.size(); ++j) {
      if (j == taker || widths[j] <= floors[j]) continue;
      if (widths[j] - floors[j] >= most) {
        most = widths[j] - floors[j];
        donor = j;
      }
    }
    if (donor == widths.size()) break;
    freed += cost(widths[donor], spacing) - cost(widths[donor] - 1, spacing);
    --widths[donor];
  }
  return freed;
}

}  // namespace

std::vector<std::uint16_t> fit_column_widths(std::span<const TableColumn> columns,
                                             std::span<const std::size_t> widest,
                                             std::uint16_t width, std::uint16_t spacing) {
  const std::size_t n = columns.size();
  const std::uint32_t gaps = n == 0 ? 0 : std::uint32_t{spacing} * static_cast<std::uint32_t>(n - 1);
  const std::uint32_t shared = width > gaps ? width - gaps : 0;  // what the percentages share

  std::vector<std::uint32_t> widths(n);
  std::vector<std::uint32_t> wants(n);  // the widest cell or the title
  std::vector<std::uint32_t> musts(n);  // the widest number; nothing for text
  std::uint32_t used = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const auto cell =
        static_cast<std::uint32_t>(std::min<std::size_t>(j < widest.size() ? widest[j] : 0, width));
    const auto title = static_cast<std::uint32_t>(termkit::display_width(columns[j].title));
    widths[j] = shared * std::min<std::uint16_t>(columns[j].percent, 100) / 100;
    wants[j] = std::max(cell, title);
    musts[j] = columns[j].kind == ColumnKind::Number ? cell : 0;
    used += cost(widths[j], spacing);
  }
  const std::uint32_t room = std::uint32_t{width} + spacing;
  std::uint32_t spare = room > used ? room - used : 0;

  for (std::size_t j = 0; j < n; ++j) {
    if (widths[j] >= musts[j]) continue;
    const std::uint32_t needed = cost(musts[j], spacing) - cost(widths[j], spacing);
    std::uint32_t got = std::min(spare, needed);
    spare -= got;
    if (got < needed) got += take_room(widths, wants, j, needed - got, spacing);
    if (got < needed) got += take_room(widths, musts, j, needed - got, spacing);
    if (got > needed) {
      spare += got - needed;
      got = needed;
    }
    // A column not shown yet spends the first of its room on its gap.
    const std::uint32_t gap = widths[j] == 0 ? spacing : 0;
    if (got <= gap) {
      spare += got;
      continue;
    }
    widths[j] += got - gap;
  }

  // Room still left goes, a cell at a time, to the column most short of its widest cell or title.
  for (;;) {
    std::size_t neediest = n;
    std::uint32_t most = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint32_t step = cost(widths[j] + 1, spacing) - cost(widths[j], spacing);
      if (wants[j] > widths[j] && wants[j] - widths[j] > most && step <= spare) {
        most = wants[j] - widths[j];
        neediest = j;
      }
    }
    if (neediest == n) break;
    spare -= cost(widths[neediest] + 1, spacing) - cost(widths[neediest], spacing);
    ++widths[neediest];
  }
  return {widths.begin(), widths.end()};
}

void fit_columns(termkit::Table& table, std::span<const TableColumn> columns, std::uint16_t width,
                 termkit::Style header_style) {
  std::vector<std::size_t> widest(columns.size(), 0);
  for (const termkit::Row& row : table.rows) {
    for (std::size_t j = 0; j < std::min(row.cells.size(), widest.size()); ++j) {
      widest[j] = std::max(widest[j], row.cells[j].content.width());
    }
  }
  const auto widths = fit_column_widths(columns, widest, width, table.column_spacing);

  // Columns left without width are dropped, so that no gap is drawn for them.
  const auto keep = [&](termkit::Row& row) {
    std::vector<termkit::TableCell> kept;
    kept.reserve(widths.size());
    for (std::size_t j = 0; j < std::min(row.cells.size(), widths.size()); ++j) {
      if (widths[j] == 0) continue;
      termkit::TableCell& cell = row.cells[j];
      if (columns[j].kind == ColumnKind::Number && cell.content.width() > widths[j]) {
        const termkit::Style style =
            cell.content.spans.empty() ? termkit::Style{} : cell.content.spans.front().style;
        cell.content.spans = {termkit::Span(std::string(widths[j], '#'), style)};
      }
      kept.push_back(std::move(cell));
    }
    row.cells = std::move(kept);
  };
  for (termkit::Row& row : table.rows) keep(row);

  termkit::Row header;
  header.style = header_style;
  table.widths.clear();
  for (std::size_t j = 0; j < columns.size(); ++j) {
    if (widths[j] == 0) continue;
    header.cells.emplace_back(columns[j].title);
    table.widths.push_back(termkit::Constraint::Length(widths[j]));
  }
  table.header = std::move(header);
}

}  // namespace ztx
