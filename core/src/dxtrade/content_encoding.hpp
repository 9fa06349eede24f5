// Decoding an HTTP answer's body as its Content-Encoding says: gzip and deflate with zlib. Used by
// the HTTPS client; anything else is refused rather than handed on still encoded.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace ztx::dxtrade {

// `Io` "Unsupported content encoding: X" for an encoding other than gzip, deflate or identity;
// `Io` with zlib's reason when the body does not decode.
Result<std::string> decode_content(std::string_view content_encoding, std::string body);

}  // namespace ztx::dxtrade
