// termkit's result type: a value or the text of what went wrong (errno text included).
// Used by every fallible termkit call (terminal set-up, drawing, reading keys).
// Plain value types: safe to move between threads.
#pragma once

#include <expected>
#include <string>

namespace termkit {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace termkit
