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

// Columns the terminal gives `c`: 0 for combining marks and zero-width characters, 2 for East
// Asian wide and full-width characters and emoji, 1 otherwise (controls count 1: they are shown
// as U+FFFD).
int char_width(char32_t c);

// Columns of `text` as the Buffer would draw it.
std::size_t display_width(std::string_view text);

// Appends the UTF-8 form of `c` to `out`.
void append_utf8(std::string& out, char32_t c);

}  // namespace termkit
