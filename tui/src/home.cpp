#include "home.hpp"

#include <cstdlib>

#include "termkit/unicode.hpp"

namespace ztx {

bool is_utf8(std::string_view text) {
  constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // The decoder turns every malformed sequence into U+FFFD; only a literal one is allowed.
    if (termkit::next_code_point(text, pos) == termkit::kReplacementChar &&
        text.substr(start, pos - start) != kEncodedReplacement) {
      return false;
    }
  }
  return true;
}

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
  if (home == nullptr || !is_utf8(home)) return ".";
  return home;
}

std::string path_for_display(const std::filesystem::path& path) {
  const std::string text = path.string();
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !is_utf8(home)) return text;
  std::string prefix = home;
  if (!prefix.ends_with('/')) prefix += '/';
  return text.starts_with(prefix) ? "~/" + text.substr(prefix.size()) : text;
}

std::filesystem::path default_journal_path() {
  return program_dir_or_dot(BaseDir::Data) / "orders.db";
}

}  // namespace ztx
