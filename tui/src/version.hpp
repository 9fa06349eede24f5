// The program's release number and version text ("0.5.27 (1a2b3c4d)"), fixed at build time.
// Used by the command line (-V) and the footer. Constant data: safe anywhere.
#pragma once

#include <string_view>

namespace ztx {

// "0.5.27".
std::string_view release_number();
// The release number, a blank and the build's eight-hex-digit revision in parentheses.
std::string_view version_text();

}  // namespace ztx
