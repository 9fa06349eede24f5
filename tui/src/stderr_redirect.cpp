/*
 * Swaps descriptor 2 for a log file and puts it back later. The constructor notes the log's size
 * before the swap, and the destructor compares it with the size at the end to decide whether to
 * print a note. A negative saved_fd_ means nothing was swapped, so the destructor returns at once.
 */
#include "stderr_redirect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "home.hpp"

namespace ztx {

bool same_terminal(int fd_a, int fd_b) {
  if (::isatty(fd_a) != 1 || ::isatty(fd_b) != 1) return false;
  struct stat a {};
  struct stat b {};
  if (::fstat(fd_a, &a) != 0 || ::fstat(fd_b, &b) != 0) return false;
  // st_rdev identifies the terminal device, so separately opened descriptors can match.
  return a.st_rdev == b.st_rdev;
}

std::filesystem::path StderrRedirect::default_log_path() {
  return program_dir_or_dot(BaseDir::State) / "stderr.log";
}

namespace {

long long file_size(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

}  // namespace

StderrRedirect::StderrRedirect(const std::filesystem::path& log_path) {
  if (!same_terminal(STDERR_FILENO, STDOUT_FILENO)) return;
  std::error_code ignored;
  std::filesystem::create_directories(log_path.parent_path(), ignored);
  int log = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (log >= 0) {
    log_path_ = log_path;
    start_size_ = file_size(log);
  } else {
    // Losing the lines is better than letting them tear the screen.
    log = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  if (log < 0) return;
  // Copies to 3 or above, so the saved descriptor cannot land on a closed standard one.
  saved_fd_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_fd_ >= 0 && ::dup2(log, STDERR_FILENO) < 0) {
    ::close(saved_fd_);
    saved_fd_ = -1;
  }
  ::close(log);
}

StderrRedirect::~StderrRedirect() {
  if (saved_fd_ < 0) return;
  // Measured before the restore, while descriptor 2 still refers to the log.
  const bool grew = !log_path_.empty() && file_size(STDERR_FILENO) > start_size_;
  ::dup2(saved_fd_, STDERR_FILENO);
  ::close(saved_fd_);
  if (grew) {
    const std::string note = fmt::format("ztx-tui: diagnostics were written to {}\n", log_path_.string());
    // Best effort: nothing is left to report a failure to.
    (void)!::write(STDERR_FILENO, note.data(), note.size());
  }
}

}  // namespace ztx
