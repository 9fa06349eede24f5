// The one UTF-8 well-formedness check of the core (configuration text, paths taken from the
// environment), text made fit for a one-line status, and the first characters of a text for a
// log line. Pure functions: safe anywhere.
#pragma once

#include <string>
#include <string_view>

namespace ztx {

// True when `text` is well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` on one line: each run of white space and control characters (line breaks included)
// becomes one space, none at either end; a byte that is not UTF-8 becomes U+FFFD.
std::string one_line(std::string_view text);

// The first `max_chars` characters (code points) of UTF-8 text, as "{:.N}" cuts them: never in
// the middle of a character.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

}  // namespace ztx
