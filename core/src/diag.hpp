// Diagnostic lines of the core library ("[state] …", "[order] …") on standard error.
// Each line goes out in one write(2), so lines from different threads never interleave.
// The "[x] Debug form" helpers print values the way the diagnostics show them:
// None / Some(…), quoted texts, floats in shortest round-trip form with ".0" on whole numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ztx {

void diag_line(std::string_view line);

// The diagnostic switch of the whole core: `ZTX_DEBUG` set (to any text) means on. Read once per
// process; a value that is not UTF-8 counts as unset, like any other unreadable variable.
// Thread-safe.
bool debug_enabled();

std::string debug_str(std::string_view text);  // "\"text\"" with quotes and backslashes escaped
std::string debug_f64(double value);           // 1.0 → "1.0", 0.1 → "0.1"
std::string debug_opt(const std::optional<std::string>& value);
std::string debug_opt(const std::optional<double>& value);
std::string debug_opt(const std::optional<bool>& value);
std::string debug_list(const std::vector<std::string>& values);

}  // namespace ztx
