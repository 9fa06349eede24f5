/*
 * Checks the exact bytes the renderer writes for a frame, drawing through a TestBackend that
 * starts at 10x3. What a frame writes depends on the one before it, so apart from the first-frame
 * test, each test starts from Screen, which draws one frame, drops its output and then returns
 * only what later draws add. Buffer calls take column and row from 0, while the escape sequences
 * give row and column from 1, so set_string(3, 1, ...) shows up as "2;4H".
 */
#include <gtest/gtest.h>

#include <string>

#include "termkit/renderer.hpp"

namespace termkit {
namespace {

// Private mode 2026 is synchronized output: a terminal that supports it shows the frame in one
// step at the closing sequence.
constexpr std::string_view kBegin = "\x1b[?2026h";
constexpr std::string_view kEnd = "\x1b[?2026l";

// An empty body still gives the begin and end pair, which differs from the empty string expected
// when a draw writes nothing at all.
std::string framed(std::string_view body) {
  return std::string(kBegin) + std::string(body) + std::string(kEnd);
}

// A renderer over a test backend that has already flushed its first (clearing) frame.
struct Screen {
  TestBackend backend{Size{10, 3}};
  // Declared after the backend it is built from, because members are initialised in declaration
  // order.
  Renderer renderer{backend};

  explicit Screen(const std::function<void(Frame&)>& first = [](Frame&) {}) {
    EXPECT_TRUE(renderer.draw(first));
    // Without this the first draw() would also return the clearing frame's bytes.
    backend.take_output();
  }
  std::string draw(const std::function<void(Frame&)>& f) {
    EXPECT_TRUE(renderer.draw(f));
    return backend.take_output();
  }
};

// The text at column 2, row 1 is reached with "2;3H", and the blank cells are left to the erase.
// The style reset goes first because many terminals erase with the current background colour.
TEST(Renderer, FirstFrameClearsTheScreenAndWritesOnlyNonBlankCells) {
  TestBackend backend(Size{10, 3});
  Renderer renderer(backend);
  ASSERT_TRUE(renderer.draw([](Frame& f) { f.buffer().set_string(2, 1, "hi", Style{}); }));
  EXPECT_EQ(backend.output(), framed("\x1b[0m\x1b[2J\x1b[2;3Hhi"));
  EXPECT_EQ(backend.writes(), 1u);
}

TEST(Renderer, UnchangedFrameWritesNothing) {
  const auto draw = [](Frame& f) { f.buffer().set_string(0, 0, "same", fg(Color::Red)); };
  Screen screen(draw);
  // The write count catches an empty write, which the output string alone could not show.
  const std::size_t writes = screen.backend.writes();
  EXPECT_EQ(screen.draw(draw), "");
  EXPECT_EQ(screen.backend.writes(), writes);
}

// Every style sequence starts with 0, so nothing carries over from the style before it: bold black
// on cyan after red is "0;1;30;46". A run that ends styled is closed with a reset. The wide
// character fills columns 0 and 1, so the x in column 2 needs no move.
TEST(Renderer, WritesChangedCellsWithMovesOnlyWhereNotAdjacentAndStylesOnlyOnChange) {
  struct Case {
    const char* name;
    std::function<void(Frame&)> draw;
    std::string body;
  };
  const Case cases[] = {
      {"one cell, default style", [](Frame& f) { f.buffer().set_string(3, 1, "x", Style{}); },
       "\x1b[2;4Hx"},
      {"one cell, styled", [](Frame& f) { f.buffer().set_string(3, 1, "x", fg(Color::Red)); },
       "\x1b[2;4H\x1b[0;31mx\x1b[0m"},
      {"adjacent cells: one move", [](Frame& f) { f.buffer().set_string(0, 0, "abc", Style{}); },
       "\x1b[1;1Habc"},
      {"a gap: a second move",
       [](Frame& f) {
         f.buffer().set_string(0, 0, "a", Style{});
         f.buffer().set_string(2, 0, "b", Style{});
       },
       "\x1b[1;1Ha\x1b[1;3Hb"},
      {"next row: a second move",
       [](Frame& f) {
         f.buffer().set_string(9, 0, "a", Style{});
         f.buffer().set_string(0, 1, "b", Style{});
       },
       "\x1b[1;10Ha\x1b[2;1Hb"},
      {"style written once per run",
       [](Frame& f) {
         f.buffer().set_string(0, 0, "ab", fg(Color::Red));
         f.buffer().set_string(2, 0, "c", fg_bg(Color::Black, Color::Cyan).bold());
         f.buffer().set_string(3, 0, "d", Style{});
         f.buffer().set_string(4, 0, "e", fg(Color::White).dim());
       },
       "\x1b[1;1H\x1b[0;31mab\x1b[0;1;30;46mc\x1b[0md\x1b[0;2;97me\x1b[0m"},
      {"after a wide character the next cell is adjacent",
       [](Frame& f) { f.buffer().set_string(0, 2, "中x", fg(Color::DarkGray)); },
       "\x1b[3;1H\x1b[0;90m中x\x1b[0m"},
  };
  for (const Case& c : cases) {
    // A new Screen for each case, so that each is compared with a blank frame and not with the
    // previous case.
    Screen screen;
    EXPECT_EQ(screen.draw(c.draw), framed(c.body)) << c.name;
  }
}

// The first eight characters, "price 1.", stay the same, so writing starts at column 8, sent as
// "1;9H". In the last frame column 5 is a space both before and after, so only columns 6 to 9 are
// blanked, from "1;7H".
TEST(Renderer, OnlyCellsThatChangedSinceTheLastFrameAreWritten) {
  Screen screen([](Frame& f) { f.buffer().set_string(0, 0, "price 1.00", Style{}); });
  EXPECT_EQ(screen.draw([](Frame& f) { f.buffer().set_string(0, 0, "price 1.25", Style{}); }),
            framed("\x1b[1;9H25"));
  // Text that disappears is blanked.
  EXPECT_EQ(screen.draw([](Frame& f) { f.buffer().set_string(0, 0, "price", Style{}); }),
            framed("\x1b[1;7H    "));
}

TEST(Renderer, SizeChangeClearsAndRedrawsEverything) {
  const auto draw = [](Frame& f) {
    f.buffer().set_string(0, 0, "ab", Style{});
    // Tied to the height, so the z moves from row 2 to row 1 when the screen shrinks to two rows.
    f.buffer().set_string(0, f.area().height - 1, "z", Style{});
  };
  Screen screen(draw);
  screen.backend.set_size(Size{4, 2});
  EXPECT_EQ(screen.draw(draw), framed("\x1b[0m\x1b[2J\x1b[1;1Hab\x1b[2;1Hz"));
  EXPECT_EQ(screen.renderer.current().area(), (Rect{0, 0, 4, 2}));
  // The redrawn frame is the new basis for comparison, so the clear happens once per size change.
  EXPECT_EQ(screen.draw(draw), "");
}

TEST(Renderer, CursorIsShownOnlyWhileAFrameAsksForIt) {
  Screen screen;
  EXPECT_EQ(screen.draw([](Frame& f) { f.set_cursor({4, 1}); }), framed("\x1b[2;5H\x1b[?25h"));
  EXPECT_EQ(screen.draw([](Frame& f) { f.set_cursor({4, 1}); }), "");
  // Writing the "a" moves the terminal's cursor, so it has to be put back at "2;5H", but it is
  // already visible and is not shown again.
  EXPECT_EQ(screen.draw([](Frame& f) {
              f.buffer().set_string(0, 0, "a", Style{});
              f.set_cursor({4, 1});
            }),
            framed("\x1b[1;1Ha\x1b[2;5H"));
  EXPECT_EQ(screen.draw([](Frame& f) { f.buffer().set_string(0, 0, "a", Style{}); }),
            framed("\x1b[?25l"));
}

// Bells come after the closing sequence. A bell on an unchanged frame still sends the empty begin
// and end pair.
TEST(Renderer, BellsFollowTheFrameOnceEachEvenWhenNoCellChanged) {
  const auto draw = [](Frame& f) { f.buffer().set_string(0, 0, "same", Style{}); };
  Screen screen(draw);
  EXPECT_EQ(screen.draw([&](Frame& f) {
    draw(f);
    f.ring_bell();
  }), framed("") + "\a");
  const auto draw_more = [&](Frame& f) {
    draw(f);
    f.buffer().set_string(0, 1, "x", Style{});
  };
  EXPECT_EQ(screen.draw([&](Frame& f) {
    draw_more(f);
    f.ring_bell(2);
  }), framed("\x1b[2;1Hx") + "\a\a");
  EXPECT_EQ(screen.draw(draw_more), "") << "a bell rings with one frame only";
}

// Bold survives without colours; a foreground is dropped, and a background turns into attribute 7,
// so highlighted text still stands out.
TEST(Renderer, WithoutColoursNoColourIsSetAndBackgroundsBecomeReverseVideo) {
  struct Case {
    const char* name;
    Style style;
    std::string body;
  };
  const Case cases[] = {
      {"foreground only", fg(Color::Red).bold(), "\x1b[1;1H\x1b[0;1mx\x1b[0m"},
      {"background", fg_bg(Color::White, Color::Blue), "\x1b[1;1H\x1b[0;7mx\x1b[0m"},
      {"plain", Style{}, "\x1b[1;1Hx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    // Set after Screen has drawn its first frame, so the clear expected below can only come from
    // the switch.
    screen.renderer.set_colors(Colors::None);
    const std::string out = screen.draw([&](Frame& f) { f.buffer().set_string(0, 0, "x", c.style); });
    EXPECT_EQ(out, framed("\x1b[0m\x1b[2J" + c.body)) << "switching colours off redraws everything";
  }
}

}  // namespace
}  // namespace termkit
