// Test helpers for screens drawn into a Buffer: readable names for colours and styles, and a
// per-cell diff that says what differs where. For tests only; pure functions, safe anywhere.
#pragma once

#include <string>
#include <string_view>

#include "termkit/buffer.hpp"
#include "termkit/style.hpp"

namespace termkit {

std::string_view to_string(Color c);
// "fg=Black bg=Cyan +Bold" ("default" for the default style).
std::string describe(const Cell& cell);

// Empty when the buffers are equal. Otherwise a report: area differences, the expected and
// actual text rows side by side where they differ, and up to `max_cells` differing cells with
// their symbols and styles.
std::string diff(const Buffer& expected, const Buffer& actual, std::size_t max_cells = 20);

}  // namespace termkit
