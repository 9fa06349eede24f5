#include "file_privacy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace ztx {

std::optional<std::string> readable_by_others_warning(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows a symlink: what matters is who can read the data, not the link.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if ((info.st_mode & S_IROTH) == 0) return std::nullopt;
  return fmt::format("warning: {0} is readable by other users (chmod 600 {0})", path.string());
}

void warn_if_readable_by_others(const std::filesystem::path& path) {
  auto warning = readable_by_others_warning(path);
  if (!warning) return;
  warning->push_back('\n');
  // One write, so the line is never split by another writer of standard error.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, warning->data(), warning->size());
}

}  // namespace ztx
