// Unicode helpers shared by the buffer and by callers that pad or cut text to a width:
// UTF-8 decoding that never fails (bad bytes become U+FFFD), control-character detection and
// a terminal column width per code point (0, 1 or 2). Pure functions: safe anywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace termkit {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// Decodes the code point starting at text[pos] and advances pos past it. Invalid, overlong,
// surrogate or truncated sequences yield U+FFFD and consume one byte. Precondition: pos < size.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// C0 (U+0000–U+001F), DEL (U+007F) and C1 (U+0080–U+009F).
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Invisible format characters — zero-width space and joiners, direction marks, bidi embedding,
// override and isolate controls, word joiner, byte-order mark, tag characters. The buffer drops
// them so outside text cannot reorder or hide what is shown.
constexpr bool is_invisible_format(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F);
}

// Columns the terminal gives `c`: 0 for combining marks and invisible format characters, 2 for East
// Asian wide and full-width characters and emoji, 1 otherwise (controls count 1: they are shown
// as U+FFFD).
int char_width(char32_t c);

// Columns of `text` as the Buffer would draw it.
std::size_t display_width(std::string_view text);

// Writes the UTF-8 form of `c` (at most 4 bytes) to `out`; returns the byte count.
std::size_t encode_utf8(char32_t c, char* out);

// Appends the UTF-8 form of `c` to `out`; nothing for a code point no UTF-8 text can hold (a
// surrogate, or beyond U+10FFFF), so typed text stays valid UTF-8.
inline void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return;
  char bytes[4];
  out.append(bytes, encode_utf8(c, bytes));
}

}  // namespace termkit
