// Small text operations the two forms share: trimming, and appending or erasing whole UTF-8
// characters in a typed field. Pure functions: safe anywhere.
#pragma once

#include <string>
#include <string_view>

namespace ztx {

// `text` without leading and trailing white space (space, tab, CR, LF, FF, VT).
std::string_view trim(std::string_view text);

// Appends the UTF-8 form of `ch` (nothing for a code point no UTF-8 text can hold).
void append_utf8(std::string& text, char32_t ch);

// Removes the last character of `text`, all of its UTF-8 bytes; nothing when empty.
void pop_utf8(std::string& text);

}  // namespace ztx
