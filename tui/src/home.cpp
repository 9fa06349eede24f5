/*
 * Works out where the program's files live, with "." standing in when there is no usable home, and
 * shortens paths for display.
 */
#include "home.hpp"


namespace ztx {

std::filesystem::path program_dir_or_dot(BaseDir which) {
  if (auto directory = program_dir(which)) return *directory;
  return std::filesystem::path(".") / home_default(which) / "ztx";
}

std::string home_dir_or_dot() {
  const auto home = home_dir();
  return home ? home->string() : ".";
}

std::string path_for_display(const std::filesystem::path& path) {
  const std::string text = path.string();
  const auto home = home_dir();
  if (!home) return text;
  std::string prefix = home->string();
  // The closing slash keeps a home of /home/u from claiming /home/u2/x.
  if (!prefix.ends_with('/')) prefix += '/';
  return text.starts_with(prefix) ? "~/" + text.substr(prefix.size()) : text;
}

std::filesystem::path default_journal_path() {
  return program_dir_or_dot(BaseDir::Data) / "orders.db";
}

}  // namespace ztx
