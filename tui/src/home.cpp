#include "home.hpp"

#include <cstdlib>

#include "termkit/unicode.hpp"

namespace ztx {

bool is_utf8(std::string_view text) {
  constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // The decoder turns every malformed sequence into U+FFFD; only a literal one is allowed.
    if (termkit::next_code_point(text, pos) == termkit::kReplacementChar &&
        text.substr(start, pos - start) != kEncodedReplacement) {
      return false;
    }
  }
  return true;
}

std::string home_dir_or_dot() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_utf8(home)) return ".";
  return home;
}

}  // namespace ztx
