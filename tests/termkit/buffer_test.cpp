/*
 * Writes strings, styles and styled lines into small in-memory grids, then reads them back as row
 * text or single cells, so no terminal is needed. The cases fix how text is clipped, how styles
 * combine and how characters map to columns. They also keep control bytes in the input out of the
 * cells.
 */
#include <gtest/gtest.h>

#include "termkit/buffer.hpp"
#include "termkit/testing.hpp"
#include "termkit/text.hpp"
#include "termkit/unicode.hpp"

namespace termkit {
namespace {

TEST(Buffer, SetStringClipsToBufferAndMaxWidth) {
  Buffer buf(Rect{0, 0, 6, 2});
  // The result is the column after the last one written, not a count: "abc" fits in columns 3 to
  // 5, giving 6. Below, the last argument caps the width at 2 columns.
  EXPECT_EQ(buf.set_string(3, 0, "abcdef", fg(Color::Red)), 6);
  EXPECT_EQ(buf.set_string(0, 1, "abcdef", Style{}, 2), 2);
  // A start past the right edge or below the last row must leave the grid untouched.
  buf.set_string(9, 0, "outside", Style{});
  buf.set_string(0, 5, "outside", Style{});
  EXPECT_EQ(buf.to_lines(), (std::vector<std::string>{"   abc", "ab    "}));
  EXPECT_EQ(buf.at(3, 0).fg, Color::Red);
  EXPECT_EQ(buf.at(2, 0).fg, Color::Reset);
}

TEST(Buffer, StyleIsLaidOverWhatIsThere) {
  Buffer buf(Rect{0, 0, 3, 1});
  buf.set_style(Rect{0, 0, 3, 1}, fg_bg(Color::White, Color::Blue));
  // This style sets no background, so the blue already in the cells stays.
  buf.set_string(0, 0, "ab", fg(Color::Green).bold());
  EXPECT_EQ(buf.at(0, 0).style(), fg_bg(Color::Green, Color::Blue).bold());
  EXPECT_EQ(buf.at(2, 0).style(), fg_bg(Color::White, Color::Blue));
}

TEST(Buffer, WideCharactersTakeTwoCells) {
  Buffer buf(Rect{0, 0, 5, 1});
  EXPECT_EQ(buf.set_string(0, 0, "中文x", Style{}), 5);
  EXPECT_EQ(buf.at(0, 0).symbol(), "中");
  EXPECT_TRUE(buf.at(1, 0).is_continuation());
  EXPECT_EQ(buf.at(2, 0).symbol(), "文");
  EXPECT_EQ(buf.at(4, 0).symbol(), "x");
  EXPECT_EQ(buf.line_text(0), "中文x");
  EXPECT_EQ(display_width("中文x"), 5u);
}

TEST(Buffer, WideCharacterThatDoesNotFitIsNotWritten) {
  Buffer buf(Rect{0, 0, 3, 1});
  EXPECT_EQ(buf.set_string(0, 0, "a中文", Style{}), 3);
  EXPECT_EQ(buf.line_text(0), "a中");
  Buffer narrow(Rect{0, 0, 3, 1});
  // One column is left after "ab" but 中 needs two, so column 2 stays blank and the result is 2.
  EXPECT_EQ(narrow.set_string(0, 0, "ab中", Style{}), 2);
  EXPECT_EQ(narrow.line_text(0), "ab ");
}

TEST(Buffer, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  Buffer buf(Rect{0, 0, 4, 1});
  buf.set_string(0, 0, "中文", Style{});
  buf.set_string(1, 0, "x", Style{});  // right half of 中
  EXPECT_EQ(buf.line_text(0), " x文");
  buf.set_string(2, 0, "y", Style{});  // left half of 文
  EXPECT_EQ(buf.line_text(0), " xy ");
  EXPECT_FALSE(buf.at(3, 0).is_continuation());
}

TEST(Buffer, ControlCharactersAndBadUtf8BecomeReplacementCharacters) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // A malformed sequence shows one U+FFFD per byte in these rows. The "\xc2\x9b" literal is split
  // because a hex escape would otherwise take in the digits 31.
  const Case cases[] = {
      {"a\x1b[2Jb", "a\uFFFD[2Jb"},      // ESC: C0
      {"\t\r\n", "\uFFFD\uFFFD\uFFFD"},  // more C0
      {"x\x7fy", "x\uFFFDy"},            // DEL
      {"\xc2\x9b" "31m", "\uFFFD31m"},   // C1 CSI, as UTF-8
      {"\x9b", "\uFFFD"},                // C1 CSI as a raw byte: invalid UTF-8
      {"\xe4\xb8", "\uFFFD\uFFFD"},      // truncated sequence
      {"\xc0\xaf", "\uFFFD\uFFFD"},      // overlong
      {"a\u202Eb", "ab"},                // bidi override is dropped
  };
  for (const Case& c : cases) {
    Buffer buf(Rect{0, 0, 12, 1});
    buf.set_string(0, 0, c.text, Style{});
    std::string shown = buf.line_text(0);
    // Rows come back padded to the full 12 columns, so the padding is cut before comparing.
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, c.shown) << "input: " << testing::PrintToString(c.text);
    for (const Cell& cell : buf.cells()) {
      for (char ch : cell.symbol()) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes
        // without the cast.
        const auto b = static_cast<unsigned char>(ch);
        EXPECT_FALSE(b < 0x20 || b == 0x7f) << "control byte in a cell";
      }
    }
  }
}

TEST(Buffer, CombiningMarksJoinTheirBaseCharacter) {
  Buffer buf(Rect{0, 0, 3, 1});
  // Three code points fill two columns, since the accent shares the cell of its base.
  EXPECT_EQ(buf.set_string(0, 0, "e\u0301x", Style{}), 2);
  EXPECT_EQ(buf.at(0, 0).symbol(), "e\u0301");
  EXPECT_EQ(buf.at(1, 0).symbol(), "x");
}

TEST(Buffer, SetLineLaysSpanStylesOverTheLineStyle) {
  Buffer buf(Rect{0, 0, 8, 1});
  const Line line = Line({Span("ab", fg(Color::Red)), Span("cd")}).styled(Style{}.bold());
  // The limit of 3 spans the whole line, not each span: "abc" fills columns 1 to 3 and "d" is cut.
  EXPECT_EQ(buf.set_line(1, 0, line, 3), 4);
  EXPECT_EQ(buf.line_text(0), " abc    ");
  EXPECT_EQ(buf.at(1, 0).style(), fg(Color::Red).bold().with_bg(Color::Reset));
  EXPECT_EQ(buf.at(3, 0).modifier, Modifier::Bold);
  EXPECT_EQ(buf.at(3, 0).fg, Color::Reset);
}

TEST(Buffer, DiffNamesTheCellsThatDiffer) {
  Buffer expected = Buffer::with_lines({"ab", "cd"});
  Buffer actual = expected;
  EXPECT_EQ(diff(expected, actual), "");
  actual.set_string(1, 1, "x", fg(Color::Red));
  EXPECT_EQ(diff(expected, actual),
            "row   1 expected |cd|\n        actual   |cx|\n"
            "cell (1,1): expected \"d\" default, actual \"x\" fg=Red\n");
}

}  // namespace
}  // namespace termkit
