// While the full-screen display is up, diagnostics written to standard error would scribble over
// it. StderrRedirect points descriptor 2 at an appended log file for its lifetime, but only when
// standard error is the very terminal the screen is drawn on; a redirected stderr is left alone.
// When anything was written there meanwhile, the restored standard error is told where it went.
// Main thread only; construct it before the terminal is set up (so it ends after the terminal
// is given back).
#pragma once

#include <filesystem>

namespace ztx {

class StderrRedirect {
 public:
  // Redirects when fd 2 and fd 1 are the same terminal. The log is `log_path` (directories are
  // created); when it cannot be opened, /dev/null.
  explicit StderrRedirect(const std::filesystem::path& log_path);
  StderrRedirect(const StderrRedirect&) = delete;
  StderrRedirect& operator=(const StderrRedirect&) = delete;
  // Puts the original standard error back and, when the log grew, prints its path there once.
  ~StderrRedirect();

  bool active() const { return saved_fd_ >= 0; }

  // $XDG_STATE_HOME/ztx/stderr.log, by default $HOME/.local/state/ztx/stderr.log ("." for
  // HOME when unusable).
  static std::filesystem::path default_log_path();

 private:
  int saved_fd_ = -1;
  std::filesystem::path log_path_;  // empty when the lines go to /dev/null
  long long start_size_ = 0;
};

// True when both descriptors are open on the same terminal device.
bool same_terminal(int fd_a, int fd_b);

}  // namespace ztx
