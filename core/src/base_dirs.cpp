/*
 * Builds the program's directories from environment variables, reading them afresh on each call
 * and neither creating the paths nor checking that they exist.
 */
#include "base_dirs.hpp"

#include <cstdlib>

#include "utf8.hpp"

namespace ztx {

namespace {

// Set, UTF-8 and, where asked, absolute; else nothing.
std::optional<std::filesystem::path> usable_variable(const char* name, bool absolute_only) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so the caller moves on to its fallback.
  if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
  std::filesystem::path path(value);
  if (absolute_only && !path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::filesystem::path home_default(BaseDir which) {
  switch (which) {
    case BaseDir::Config: return ".config";
    case BaseDir::Data: return std::filesystem::path(".local") / "share";
    case BaseDir::State: return std::filesystem::path(".local") / "state";
  }
  return ".config";
}

std::optional<std::filesystem::path> home_dir() { return usable_variable("HOME", false); }

std::string_view base_dir_variable(BaseDir which) {
  switch (which) {
    case BaseDir::Config: return "XDG_CONFIG_HOME";
    case BaseDir::Data: return "XDG_DATA_HOME";
    case BaseDir::State: return "XDG_STATE_HOME";
  }
  return "XDG_CONFIG_HOME";
}

// With XDG_DATA_HOME set to the relative "data" and HOME to "/home/u", Data gives
// "/home/u/.local/share/ztx". HOME itself may be relative, and then so is the result.
std::optional<std::filesystem::path> program_dir(BaseDir which) {
  // `data()` can serve as a C string here because `base_dir_variable` returns views of whole
  // string literals.
  if (auto base = usable_variable(base_dir_variable(which).data(), true)) return *base / "ztx";
  if (auto home = home_dir()) return *home / home_default(which) / "ztx";
  return std::nullopt;
}

}  // namespace ztx
