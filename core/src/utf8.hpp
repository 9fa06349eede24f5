// The one UTF-8 well-formedness check of the core: configuration text, paths taken from the
// environment. Pure function: safe anywhere.
#pragma once

#include <string_view>

namespace ztx {

// True when `text` is well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace ztx
