// The home directory as the program's file paths use it, and the UTF-8 check they need.
// Reads the environment only: safe anywhere the environment is not being changed.
#pragma once

#include <string>
#include <string_view>

namespace ztx {

// True when `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// $HOME, or "." when HOME is unset or not valid UTF-8.
std::string home_dir_or_dot();

}  // namespace ztx
