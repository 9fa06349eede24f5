// Screen: just enough of a terminal to read what ztx-tui shows — cursor positioning, clearing,
// text (one cell per code point) — fed with the program's output as it arrives, and told where
// each flushed frame ends (the end of synchronized output). Styles and modes are read and
// dropped. One thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ztx::probe {

class Screen {
 public:
  Screen(int columns, int rows);

  // Feeds output bytes (sequences may be split across calls); `on_frame` runs at each frame end.
  void feed(std::string_view bytes, const std::function<void()>& on_frame = {});

  std::string row(int index) const;  // UTF-8, trailing blanks kept
  // The first row containing `text`, or -1.
  int find_row(std::string_view text) const;
  bool contains(std::string_view text) const { return find_row(text) >= 0; }

 private:
  void put(char32_t code_point);
  void control_sequence(std::string_view params, char final_byte, const std::function<void()>& on_frame);

  int columns_;
  int rows_;
  int cursor_row_ = 0;
  int cursor_col_ = 0;
  std::vector<std::u32string> cells_;
  std::string pending_;  // an unfinished escape sequence or UTF-8 character
};

}  // namespace ztx::probe
