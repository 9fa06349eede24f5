// Fitting text into terminal columns: cutting one line to a width, and wrapping a message onto
// several lines at its blanks. Used by the footer (a long status) and the help popup (the whole
// status). Pure functions: safe anywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ztx {

// The longest start of `text` that fits in `width` columns (whole characters only).
std::string cut_to_width(std::string_view text, std::size_t width);

// `text` broken into lines of at most `width` columns, at blanks where it can, inside a word
// that alone is too wide. Nothing for empty text; a width of 0 is taken as 1.
std::vector<std::string> wrap_to_width(std::string_view text, std::size_t width);

}  // namespace ztx
