/*
 * Turns a stream of terminal output into a grid of code points that can be searched as text. Each
 * feed joins new bytes to the unfinished tail of the last one, then moves the cursor, clears, or
 * fills cells in stream order. The frame callback therefore runs in mid-feed and sees the grid
 * exactly as it stood at that frame's end.
 */
#include "screen.hpp"

#include <charconv>

namespace ztx::probe {

Screen::Screen(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(rows), std::u32string(static_cast<std::size_t>(columns), U' ')) {}

void Screen::feed(std::string_view bytes, const std::function<void()>& on_frame) {
  pending_.append(bytes);
  std::size_t i = 0;
  // This view points into pending_, so the callback may read the screen but must not feed it.
  const std::string_view in = pending_;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == 0x1b) {
      if (i + 1 >= in.size()) break;
      if (in[i + 1] != '[') {  // two-byte sequences (keypad modes and the like)
        i += 2;
        continue;
      }
      std::size_t j = i + 2;
      while (j < in.size() && !(in[j] >= 0x40 && in[j] <= 0x7e)) ++j;
      // `i` still points at the escape byte, so the whole sequence is parsed again when more
      // arrives.
      if (j >= in.size()) break;
      control_sequence(in.substr(i + 2, j - i - 2), in[j], on_frame);
      i = j + 1;
      continue;
    }
    if (c < 0x20) {
      if (c == '\r') cursor_col_ = 0;
      // A line feed keeps the column, and on the bottom row it does nothing: the grid doesn't
      // scroll.
      if (c == '\n' && cursor_row_ + 1 < rows_) ++cursor_row_;
      ++i;
      continue;
    }
    std::size_t length = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    if (i + length > in.size()) break;
    // The mask strips the lead byte's length bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9 (é).
    char32_t code_point = length == 1 ? c : (c & (0xff >> (length + 1)));
    for (std::size_t k = 1; k < length; ++k) code_point = (code_point << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3f);
    put(code_point);
    i += length;
  }
  pending_.erase(0, i);
}

// Text past the right edge is dropped, not wrapped, until the cursor is moved back.
void Screen::put(char32_t code_point) {
  if (cursor_row_ < rows_ && cursor_col_ < columns_) {
    cells_[static_cast<std::size_t>(cursor_row_)][static_cast<std::size_t>(cursor_col_)] = code_point;
  }
  ++cursor_col_;
}

void Screen::control_sequence(std::string_view params, char final_byte, const std::function<void()>& on_frame) {
  if (final_byte == 'H') {
    // Positions count from 1 and a missing one stays 1: "5;10" goes to row 4, column 9, and empty
    // parameters go to the top left.
    int row = 1, col = 1;
    const auto semicolon = params.find(';');
    const std::string_view r = params.substr(0, semicolon);
    if (!r.empty()) std::from_chars(r.data(), r.data() + r.size(), row);
    if (semicolon != std::string_view::npos) {
      const std::string_view c = params.substr(semicolon + 1);
      std::from_chars(c.data(), c.data() + c.size(), col);
    }
    cursor_row_ = row - 1;
    cursor_col_ = col - 1;
  } else if (final_byte == 'J' && params == "2") {
    for (auto& line : cells_) line.assign(static_cast<std::size_t>(columns_), U' ');
  } else if (final_byte == 'l' && params == "?2026" && on_frame) {
    on_frame();
  }
}

std::string Screen::row(int index) const {
  std::string out;
  for (char32_t c : cells_.at(static_cast<std::size_t>(index))) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// Rows are compared as UTF-8 bytes one at a time, so text running over two rows is not found.
int Screen::find_row(std::string_view text) const {
  for (int r = 0; r < rows_; ++r) {
    if (row(r).find(text) != std::string::npos) return r;
  }
  return -1;
}

}  // namespace ztx::probe
