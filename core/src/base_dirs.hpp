// Where the program keeps its files, after the desktop's base-directory convention: settings
// under $XDG_CONFIG_HOME, the order journal under $XDG_DATA_HOME, logs under $XDG_STATE_HOME,
// each falling back to today's place under $HOME (~/.config, ~/.local/share, ~/.local/state).
// Callers: configuration, order journal, standard-error log, --help. Reads the environment only:
// safe anywhere the environment is not being changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ztx {

enum class BaseDir : std::uint8_t { Config, Data, State };

// $HOME when it is set, not empty and UTF-8; the one place the home directory is read.
std::optional<std::filesystem::path> home_dir();

// Where a kind of directory sits under the home directory by default: ".config",
// ".local/share", ".local/state".
std::filesystem::path home_default(BaseDir which);

// The variable that moves `which` ("XDG_CONFIG_HOME", …).
std::string_view base_dir_variable(BaseDir which);

// The program's directory of that kind: "$XDG_…_HOME/ztx" when the variable holds an absolute
// UTF-8 path (the convention ignores a relative one), else "$HOME/<default>/ztx"; nothing when
// neither is usable.
std::optional<std::filesystem::path> program_dir(BaseDir which);

}  // namespace ztx
