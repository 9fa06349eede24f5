// JSON texts built for tests of the readers' limits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ztx::test {

// `depth` arrays, one inside the other, around `inner`.
inline std::string nested_arrays(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

}  // namespace ztx::test
