/*
 * Takes directories from the environment and falls back to places under the current directory, so
 * callers get a path and need no error branch.
 */
#include "home.hpp"

#include <cstdlib>

#include "utf8.hpp"

namespace ztx {

std::filesystem::path program_dir_or_dot(BaseDir which) {
  if (auto directory = program_dir(which)) return *directory;
  switch (which) {
    case BaseDir::Config: return std::filesystem::path(".") / ".config" / "ztx";
    case BaseDir::Data: return std::filesystem::path(".") / ".local" / "share" / "ztx";
    case BaseDir::State: return std::filesystem::path(".") / ".local" / "state" / "ztx";
  }
  return ".";
}

std::string home_dir_or_dot() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) return ".";
  return home;
}

std::string path_for_display(const std::filesystem::path& path) {
  const std::string text = path.string();
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !is_valid_utf8(home)) return text;
  // The closing slash makes only whole directory names match: with HOME=/home/al, "/home/al/x"
  // becomes "~/x" while "/home/alex/x" stays as it is.
  std::string prefix = home;
  if (!prefix.ends_with('/')) prefix += '/';
  return text.starts_with(prefix) ? "~/" + text.substr(prefix.size()) : text;
}

std::filesystem::path default_journal_path() {
  return program_dir_or_dot(BaseDir::Data) / "orders.db";
}

}  // namespace ztx
