// The process-wide debug log `DEBUG_LOG`: one optional file behind a lock, opened by start-up and
// by the configuration editor, written one whole line per write. Safe to call from any thread;
// lines never interleave.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace ztx {

// Opens `path` for appending ("~/" expands to $HOME, or "." without a usable HOME), creating
// missing parent directories. On success it replaces the open log; on failure nothing changes
// and nothing is reported.
void init_debug_log(std::string_view path);

// Writes `line` and a line feed to the debug log in one write, when one is open.
void debug_line(std::string_view line);

template <class... Args>
void debug_log(fmt::format_string<Args...> format, Args&&... args) {
  debug_line(fmt::format(format, std::forward<Args>(args)...));
}

// A quantity as the debug lines print it: shortest round-trip digits in plain decimal notation,
// no fraction for whole numbers (1.0 → "1", 1.5 → "1.5", 1e20 → "100000000000000000000").
std::string plain_number(double value);

// "~/x" → "$HOME/x" (HOME unset or not UTF-8: "./x"); any other text unchanged.
std::string expand_home(std::string_view path);

}  // namespace ztx
