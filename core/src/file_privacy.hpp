// The start-up check of files that hold account and order data (the debug log, the order
// journal): new ones are created 0600, but a file that already exists keeps whatever bits it
// has, so the trader is told when others can read it. Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ztx {

// "warning: <path> is readable by other users (chmod 600 <path>)" when `path` exists and its
// mode lets others read it (mode & 0004); nothing when it is private, missing or unreadable.
std::optional<std::string> readable_by_others_warning(const std::filesystem::path& path);

// Writes that warning, when there is one, as one line on standard error. Changes no file.
void warn_if_readable_by_others(const std::filesystem::path& path);

}  // namespace ztx
