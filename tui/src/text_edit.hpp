// Small text operations the two forms share: trimming, and erasing whole UTF-8 characters in a
// typed field (appending one is termkit's `append_utf8`). Pure functions: safe anywhere.
#pragma once

#include <string>
#include <string_view>

namespace ztx {

// `text` without leading and trailing white space (space, tab, CR, LF, FF, VT).
std::string_view trim(std::string_view text);

// Removes the last character of `text`, all of its UTF-8 bytes; nothing when empty.
void pop_utf8(std::string& text);

}  // namespace ztx
