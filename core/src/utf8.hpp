// The one UTF-8 well-formedness check of the core (configuration text, paths taken from the
// environment), and text made fit for a one-line status. Pure functions: safe anywhere.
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

}  // namespace ztx
