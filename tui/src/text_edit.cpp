#include "text_edit.hpp"

namespace ztx {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

void pop_utf8(std::string& text) {
  if (text.empty()) return;
  // For the bytes 61 C3 A9, end moves from 2 to 1, and only 61 stays.
  std::size_t end = text.size() - 1;
  // Step back over continuation bytes (10xxxxxx) to the character's first byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.erase(end);
}

}  // namespace ztx
