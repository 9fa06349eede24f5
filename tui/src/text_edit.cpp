/*
 * Trims by finding the first and last non-blank bytes, and edits UTF-8 by whole code points, so
 * pop_utf8 undoes one append_utf8 that added a character.
 */
#include "text_edit.hpp"

namespace ztx {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

void append_utf8(std::string& text, char32_t ch) {
  const auto byte = [&](char32_t bits) { text.push_back(static_cast<char>(bits)); };
  if (ch < 0x80) {
    byte(ch);
  } else if (ch < 0x800) {
    // U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    byte(0xC0 | (ch >> 6));
    byte(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    if (ch >= 0xD800 && ch <= 0xDFFF) return;  // surrogates are not characters
    byte(0xE0 | (ch >> 12));
    byte(0x80 | ((ch >> 6) & 0x3F));
    byte(0x80 | (ch & 0x3F));
  } else if (ch < 0x110000) {
    byte(0xF0 | (ch >> 18));
    byte(0x80 | ((ch >> 12) & 0x3F));
    byte(0x80 | ((ch >> 6) & 0x3F));
    byte(0x80 | (ch & 0x3F));
  }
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
