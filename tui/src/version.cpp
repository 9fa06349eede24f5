/*
 * Both views refer to string literals, so they never dangle.
 */
#include "version.hpp"

#include "revision.hpp"

namespace ztx {

std::string_view release_number() { return ZTX_RELEASE; }

std::string_view version_text() { return ZTX_RELEASE " (" ZTX_REVISION ")"; }

}  // namespace ztx
