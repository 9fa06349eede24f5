// The home directory and the program's base directories as its file paths use them, and the
// UTF-8 check they need.
// Reads the environment only: safe anywhere the environment is not being changed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base_dirs.hpp"

namespace ztx {

// $HOME, or "." when HOME is unset, empty or not valid UTF-8.
std::string home_dir_or_dot();

// `program_dir(which)`, or its default place under "." when neither its variable nor HOME is
// usable ("./.local/share/ztx").
std::filesystem::path program_dir_or_dot(BaseDir which);

// `path` as the trader reads it: a path under $HOME starts with "~/".
std::string path_for_display(const std::filesystem::path& path);

// Where the order journal lives: $XDG_DATA_HOME/ztx/orders.db, by default
// $HOME/.local/share/ztx/orders.db, under "." without a usable HOME.
std::filesystem::path default_journal_path();

}  // namespace ztx
