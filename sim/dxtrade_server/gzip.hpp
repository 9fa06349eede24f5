// gzip_encode: gzip-compresses a response body for the test server's encoded replies.
// Pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace ztx::sim {

std::string gzip_encode(std::string_view data);

}  // namespace ztx::sim
