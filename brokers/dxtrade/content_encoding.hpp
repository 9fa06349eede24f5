// Decoding an HTTP answer's body as its Content-Encoding says: gzip and deflate with zlib. Used by
// the HTTPS client; anything else is refused rather than handed on still encoded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.hpp"

namespace ztx::dxtrade {

// The largest answer body the client reads, as sent and once decoded: no answer we expect comes
// near it, and a few kilobytes of gzip can otherwise unpack to gigabytes.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

// `Io` "Unsupported content encoding: X" for an encoding other than gzip, deflate or identity;
// `Io` with zlib's reason when the body does not decode or decodes to more than kMaxBodyBytes.
Result<std::string> decode_content(std::string_view content_encoding, std::string body);

}  // namespace ztx::dxtrade
