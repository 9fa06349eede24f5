/*
 * Measures text in terminal columns rather than bytes. wrap_to_width gathers words greedily into a
 * line, starts a new line when the next word does not fit, and uses cut_to_width to split a word
 * wider than a full line. Runs of blanks between words shrink to one.
 */
#include "text_fit.hpp"

#include <algorithm>
#include <utility>

#include "termkit/unicode.hpp"

namespace ztx {

std::string cut_to_width(std::string_view text, std::size_t width) {
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const auto columns = static_cast<std::size_t>(termkit::char_width(termkit::next_code_point(text, next)));
    // A two-column character with one column left ends the cut, so the result can be narrower than
    // width.
    if (used + columns > width) break;
    used += columns;
    pos = next;
  }
  return std::string(text.substr(0, pos));
}

std::vector<std::string> wrap_to_width(std::string_view text, std::size_t width) {
  width = std::max<std::size_t>(width, 1);
  std::vector<std::string> lines;
  std::string line;
  std::size_t line_width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // One word and the blanks before it.
    const std::size_t word_start = text.find_first_not_of(' ', pos);
    if (word_start == std::string_view::npos) break;
    const std::size_t word_end = std::min(text.find(' ', word_start), text.size());
    std::string_view word = text.substr(word_start, word_end - word_start);
    pos = word_end;
    const std::size_t gap = line.empty() ? 0 : 1;
    std::size_t word_width = termkit::display_width(word);
    if (line_width + gap + word_width <= width) {
      if (gap != 0) line.push_back(' ');
      line.append(word);
      line_width += gap + word_width;
      continue;
    }
    if (!line.empty()) lines.push_back(std::exchange(line, {}));
    line_width = 0;
    // A word wider than a whole line is cut where the line ends.
    while (word_width > width) {
      std::string piece = cut_to_width(word, width);
      // An empty piece would leave the word unchanged and the loop endless.
      if (piece.empty()) piece = std::string(word.substr(0, 1));
      word.remove_prefix(piece.size());
      lines.push_back(std::move(piece));
      word_width = termkit::display_width(word);
    }
    // The rest of a cut word stays open for later words: at width 4, "abcdef g" gives "abcd" and
    // "ef g".
    line = std::string(word);
    line_width = word_width;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace ztx
