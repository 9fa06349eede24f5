/*
 * Renders widgets into an in-memory Buffer and compares the resulting text and cell styles, with
 * no terminal involved. The areas are small, so that borders, gaps and cuts decide the result and
 * can be worked out by hand. The table drawing tests share numbers_table and pass in a TableState,
 * whose scroll offset render updates in place.
 */
#include <gtest/gtest.h>

#include "termkit/block.hpp"
#include "termkit/clear.hpp"
#include "termkit/paragraph.hpp"
#include "termkit/table.hpp"
#include "termkit/testing.hpp"

namespace termkit {
namespace {

using C = Constraint;

TEST(Block, DrawsBordersAndTitleAndShrinksInner) {
  Buffer buf(Rect{0, 0, 12, 4});
  const Block block = Block::bordered().with_title(" Box ").with_border_style(fg(Color::Cyan));
  block.render(buf.area(), buf);
  const Buffer expected = Buffer::with_lines({
      "┌ Box ─────┐",
      "│          │",
      "│          │",
      "└──────────┘",
  });
  // Colours the whole area and then resets the inside, which leaves only the frame and its title
  // cyan, as the border style should.
  Buffer styled = expected;
  styled.set_style(Rect{0, 0, 12, 4}, fg(Color::Cyan));
  styled.reset(Rect{1, 1, 10, 2});
  EXPECT_EQ(diff(styled, buf), "");
  EXPECT_EQ(block.inner(Rect{0, 0, 12, 4}), (Rect{1, 1, 10, 2}));
  // Both borders need two columns and rows; with only one of each, the inner size stops at 0.
  EXPECT_EQ(block.inner(Rect{5, 5, 1, 1}), (Rect{6, 6, 0, 0}));
  EXPECT_EQ(Block{}.inner(Rect{1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
}

// Six columns less two corners leave four for the title.
TEST(Block, LongTitleIsCutInsideTheCorners) {
  Buffer buf(Rect{0, 0, 6, 2});
  Block::bordered().with_title("abcdefgh").render(buf.area(), buf);
  EXPECT_EQ(buf.line_text(0), "┌abcd┐");
}

// In eight columns "right" gets three spaces before it. "mid" leaves five over, two before and
// three after, so the odd one goes to the right.
TEST(Paragraph, AlignsEachLineAndCutsLongOnes) {
  Buffer buf(Rect{0, 0, 8, 4});
  Paragraph({
                Line("left"),
                Line("right").aligned(Alignment::Right),
                Line("mid").aligned(Alignment::Center),
                Line("far too long"),
            })
      .render(buf.area(), buf);
  EXPECT_EQ(diff(Buffer::with_lines({"left    ", "   right", "  mid   ", "far too "}), buf), "");
}

// The trailing space counts towards the width: three columns in an inner width of four put the "v"
// at column 2.
TEST(Paragraph, DrawsInsideItsBlock) {
  Buffer buf(Rect{0, 0, 6, 3});
  Paragraph(Line("v1 ", fg(Color::DarkGray)).aligned(Alignment::Right))
      .with_block(Block::bordered())
      .render(buf.area(), buf);
  EXPECT_EQ(buf.to_lines(), (std::vector<std::string>{"┌────┐", "│ v1 │", "└────┘"}));
  EXPECT_EQ(buf.at(2, 1).fg, Color::DarkGray);
}

TEST(Clear, BlanksTheArea) {
  Buffer buf = Buffer::with_lines({"xxxx", "xxxx"});
  buf.set_style(buf.area(), fg_bg(Color::Red, Color::Blue));
  // The height of 5 runs past the two-row buffer, so the area has to be clipped. Clearing also
  // removes the style, while the columns on either side keep theirs.
  Clear{}.render(Rect{1, 0, 2, 5}, buf);
  EXPECT_EQ(buf.to_lines(), (std::vector<std::string>{"x  x", "x  x"}));
  EXPECT_EQ(buf.at(1, 1), Cell{});
  EXPECT_EQ(buf.at(0, 1).bg, Color::Blue);
}

// Row i holds i and its square, so the text in the first column tells which row is drawn where.
Table numbers_table(std::size_t rows) {
  Table t;
  t.header = Row({"#", "sq"}, fg(Color::Yellow).bold());
  for (std::size_t i = 0; i < rows; ++i) t.rows.push_back(Row({std::to_string(i), std::to_string(i * i)}));
  t.widths = {C::Percentage(50), C::Percentage(50)};
  t.block = Block::bordered().with_title("T");
  t.highlight_style = fg_bg(Color::White, Color::Blue).bold();
  return t;
}

// Percentages are rounded down. At width 10 the four gaps leave 6 columns: 28% is 1.68 and gives
// 1, 15% is 0.9 and gives 0. A column of width 0 still takes its gap, which is why the third
// starts at 3.
TEST(Table, ColumnWidthsArePercentagesOfTheWidthLeftAfterGaps) {
  Table t;
  t.widths = {C::Percentage(28), C::Percentage(15), C::Percentage(20), C::Percentage(22),
              C::Percentage(15)};
  using Spans = std::vector<std::pair<uint16_t, uint16_t>>;
  // 104 - 4 gaps = 100 columns to share.
  EXPECT_EQ(t.column_spans(104), (Spans{{0, 28}, {29, 15}, {45, 20}, {66, 22}, {89, 15}}));
  // Too narrow: later columns are cut to what is left.
  EXPECT_EQ(t.column_spans(10), (Spans{{0, 1}, {2, 0}, {3, 1}, {5, 1}, {7, 0}}));
  // One gap leaves 4 columns. The fixed column takes 3, so the other gets 1 although its half
  // would be 2.
  t.widths = {C::Length(3), C::Percentage(50)};
  EXPECT_EQ(t.column_spans(5), (Spans{{0, 3}, {4, 1}}));
}

// Inside the border are 9 columns and 3 rows: the header and two table rows. One gap leaves 8
// columns, 4 for each, so the cells start at x 1 and 6.
TEST(Table, DrawsHeaderCellsInColumnsAndStylesTheSelectedRow) {
  Buffer buf(Rect{0, 0, 11, 5});
  Table t = numbers_table(3);
  t.rows[2].cells[1].style = fg(Color::Green);
  t.rows[0].style = fg(Color::Gray);
  TableState state{1, 0};
  t.render(buf.area(), buf, state);
  EXPECT_EQ(buf.to_lines(), (std::vector<std::string>{
                               "┌T────────┐",
                               "│#    sq  │",
                               "│0    0   │",
                               "│1    1   │",
                               "└─────────┘",
                           }));
  EXPECT_EQ(buf.at(1, 1).style(), fg(Color::Yellow).bold().with_bg(Color::Reset));
  EXPECT_EQ(buf.at(6, 1).style(), fg(Color::Yellow).bold().with_bg(Color::Reset));
  EXPECT_EQ(buf.at(1, 2).fg, Color::Gray);  // per-row style
  // The highlight covers the full inner width, including the gap and the blank ends of the cells.
  for (uint16_t x = 1; x < 10; ++x) {
    EXPECT_EQ(buf.at(x, 3).style(), fg_bg(Color::White, Color::Blue).bold()) << "x=" << x;
  }
  EXPECT_EQ(state.offset, 0u);
}

// The offset moves only as far as needed to show the selected row. With three rows visible,
// selecting 9 gives offset 7, which shows rows 7 to 9.
TEST(Table, OffsetFollowsTheSelection) {
  struct Case {
    std::optional<std::size_t> selected;
    std::size_t offset_before;
    std::size_t rows;
    std::size_t offset_after;
    std::string first_row;
  };
  // Box height 6: border 2 + header 1 leave 3 visible rows.
  const Case cases[] = {
      {0, 0, 10, 0, "0"},
      {2, 0, 10, 0, "0"},
      {3, 0, 10, 1, "1"},   // one past the bottom: scroll by one
      {9, 0, 10, 7, "7"},   // far below: last row at the bottom
      {4, 8, 10, 4, "4"},   // above the view: it becomes the top row
      {std::nullopt, 5, 10, 5, "5"},
      {std::nullopt, 20, 10, 9, "9"},  // offset past the rows is pulled back
      {12, 0, 10, 0, "0"},             // selection past the rows selects nothing
      {std::nullopt, 3, 0, 0, ""},
  };
  for (const Case& c : cases) {
    Buffer buf(Rect{0, 0, 10, 6});
    TableState state{c.selected, c.offset_before};
    // The state goes in with the old offset and comes back with the corrected one.
    numbers_table(c.rows).render(buf.area(), buf, state);
    EXPECT_EQ(state.offset, c.offset_after) << "selected " << c.selected.value_or(99);
    EXPECT_EQ(buf.line_text(2).substr(3, c.first_row.size()), c.first_row);
    if (c.selected && *c.selected < c.rows) {
      // Selected row 9 at offset 7 is drawn at y = 2 + 9 - 7 = 4.
      const uint16_t y = static_cast<uint16_t>(2 + *c.selected - c.offset_after);
      EXPECT_EQ(buf.at(1, y).bg, Color::Blue);
    }
  }
}

}  // namespace
}  // namespace termkit
