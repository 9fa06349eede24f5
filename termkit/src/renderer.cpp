/*
 * Turns frames into terminal escape sequences, sending just the cells that changed. Renderer::draw
 * has the caller fill next_, encode_diff compares it with previous_, and the bytes collect in out_
 * for a single write to the backend. The two buffers are swapped once a frame is through, so
 * previous_ mirrors the screen. After a failed write that no longer holds, and full_redraw_ makes
 * the next frame start from a cleared screen.
 */
#include "termkit/renderer.hpp"

#include <charconv>
#include <cstdlib>

namespace termkit {
namespace {

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kClearScreen = "\x1b[0m\x1b[2J";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kResetStyle = "\x1b[0m";
constexpr char kBell = '\a';

void append_number(std::string& out, unsigned n) {
  // Large enough for the callers here: the longest number is a coordinate of 65535 plus 1, five
  // digits.
  char digits[8];
  const auto r = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, r.ptr);
}

// CSI row ; col H, 1-based.
void append_move(std::string& out, uint16_t x, uint16_t y) {
  out.append("\x1b[");
  append_number(out, unsigned{y} + 1);
  out.push_back(';');
  append_number(out, unsigned{x} + 1);
  out.push_back('H');
}

// SGR parameter of a colour: 30–37 / 90–97 for the foreground, +10 for the background.
unsigned color_code(Color c, bool background) {
  const auto i = static_cast<unsigned>(c);
  const unsigned base = i < 8 ? 30 + i : 90 + (i - 8);
  return background ? base + 10 : base;
}

// One sequence that resets everything and sets the cell's attributes, so no attribute of the
// previous style can linger.
void append_style(std::string& out, const Cell& c, Colors colors) {
  out.append("\x1b[0");
  if (has(c.modifier, Modifier::Bold)) out.append(";1");
  if (has(c.modifier, Modifier::Dim)) out.append(";2");
  if (colors == Colors::None) {
    // Without colours a background is shown as reverse video, so highlighted cells still stand
    // out; the foreground colour is dropped.
    if (c.bg != Color::Reset) out.append(";7");
    out.push_back('m');
    return;
  }
  if (c.fg != Color::Reset) {
    out.push_back(';');
    append_number(out, color_code(c.fg, false));
  }
  if (c.bg != Color::Reset) {
    out.push_back(';');
    append_number(out, color_code(c.bg, true));
  }
  out.push_back('m');
}

bool same_style(const Cell& a, const Cell& b) {
  return a.fg == b.fg && a.bg == b.bg && a.modifier == b.modifier;
}

}  // namespace

bool no_color_requested() {
  // A variable that is set but empty counts as not set.
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && *value != '\0';
}

// Appends to `out` what turns `prev` into `next` and tells whether any cell was written. Both
// buffers must cover the same area, as one index walks both cell arrays; draw resizes them
// beforehand.
bool encode_diff(const Buffer& prev, const Buffer& next, std::string& out, Colors colors) {
  const Rect area = next.area();
  const std::vector<Cell>& before = prev.cells();
  const std::vector<Cell>& after = next.cells();
  const Cell plain;  // the style the terminal is in before the first cell
  // Points at the last cell whose style was sent, so a run of equally styled cells costs one style
  // sequence.
  const Cell* style = &plain;
  bool wrote = false;
  // Where the terminal's cursor stands after the last write; valid only when `wrote`.
  uint16_t cursor_x = 0;
  uint16_t cursor_y = 0;

  std::size_t i = 0;
  for (uint16_t row = 0; row < area.height; ++row) {
    for (uint16_t col = 0; col < area.width; ++col, ++i) {
      const Cell& cell = after[i];
      // A continuation cell is covered by the wide symbol to its left and has nothing of its own
      // to print.
      if (cell == before[i] || cell.is_continuation()) continue;
      const auto x = static_cast<uint16_t>(area.x + col);
      const auto y = static_cast<uint16_t>(area.y + row);
      // Printing moves the cursor along by itself, so neighbouring changes need one move: changes
      // at columns 4 and 5 of a row send a move to 4 and then both symbols.
      if (!wrote || cursor_x != x || cursor_y != y) append_move(out, x, y);
      if (!same_style(cell, *style)) {
        append_style(out, cell, colors);
        style = &cell;
      }
      out.append(cell.symbol());
      const bool wide = col + 1 < area.width && after[i + 1].is_continuation();
      cursor_x = static_cast<uint16_t>(x + (wide ? 2 : 1));
      cursor_y = y;
      wrote = true;
    }
  }
  // The next call assumes it starts from the plain style.
  if (!same_style(*style, plain)) out.append(kResetStyle);
  return wrote;
}

Result<void> Renderer::draw(const std::function<void(Frame&)>& draw) {
  const Result<Size> size = backend_->size();
  if (!size) return fail(size.error());
  const Rect area{0, 0, size->width, size->height};

  const bool clear = full_redraw_ || previous_.area() != area;
  if (clear) {
    previous_.resize(area);  // blank, which is what the screen shows after clearing
  }
  // After the swap next_ holds an older frame, so it has to be blanked before the caller draws.
  if (next_.area() != area) {
    next_.resize(area);
  } else {
    next_.reset();
  }

  Frame frame(next_);
  draw(frame);
  std::optional<Position> want = frame.cursor();
  // A cursor outside the screen is treated as no cursor, which hides it.
  if (want && !area.contains(*want)) want.reset();

  out_.clear();
  out_.append(kSyncBegin);
  if (clear) out_.append(kClearScreen);
  // Marks where the optional output begins; if nothing is added past it, the frame changed
  // nothing.
  const std::size_t body_start = out_.size();
  const bool wrote = encode_diff(previous_, next_, out_, colors_);
  if (want) {
    // Writing cells or clearing displaces the cursor, so it is put back even when its wanted
    // position is the same as before.
    if (wrote || clear || want != cursor_) append_move(out_, want->x, want->y);
    if (!cursor_) out_.append(kShowCursor);
  } else if (cursor_) {
    out_.append(kHideCursor);
  }

  // The sync start already in out_ is dropped unsent. Cells and cursor are unchanged here, so
  // cursor_ can stay as it is.
  if (out_.size() == body_start && !clear && frame.bells() == 0) {
    std::swap(previous_, next_);
    return {};
  }
  out_.append(kSyncEnd);
  out_.append(frame.bells(), kBell);
  if (Result<void> r = backend_->write(out_); !r) {
    full_redraw_ = true;  // what the screen shows is unknown now
    return r;
  }
  full_redraw_ = false;
  cursor_ = want;
  std::swap(previous_, next_);
  return {};
}

}  // namespace termkit
