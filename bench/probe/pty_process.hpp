// PtyProcess: a program run on a pseudo-terminal of a given size, as a trader's terminal would
// run it: its output read as it comes, keys written to it, and its end waited for. Owns the
// child and the terminal's master side; one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace ztx::probe {

class PtyProcess {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // NAME=value, the whole environment
    unsigned short columns = 200;
    unsigned short rows = 50;
    // Runs in the child just before exec; a non-empty text stops the start with that reason.
    std::function<std::string()> before_exec;
  };

  static std::expected<PtyProcess, std::string> start(const Options& options);
  PtyProcess(PtyProcess&& other) noexcept;
  PtyProcess& operator=(PtyProcess&&) = delete;
  PtyProcess(const PtyProcess&) = delete;
  ~PtyProcess();  // kills a child still running

  pid_t pid() const { return pid_; }
  // Appends what arrives within `wait` (at most one read) to `out`; false once the terminal
  // has closed (the program ended).
  bool read_some(std::string& out, std::chrono::microseconds wait);
  void write(std::string_view keys);
  // Waits up to `limit` for the program to end; its wait status, or -1 when it did not end.
  int wait_exit(std::chrono::milliseconds limit);

 private:
  PtyProcess(pid_t pid, int master) : pid_(pid), master_(master) {}
  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
};

// CPU time (user + system) the process has used so far, from /proc; negative when unreadable.
double cpu_seconds(pid_t pid);
// Resident memory (VmRSS) in MiB, from /proc; negative when unreadable.
double resident_mib(pid_t pid);

}  // namespace ztx::probe
