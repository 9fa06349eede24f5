/*
 * Runs a child on a pseudo-terminal and reads its CPU time and memory from /proc. Starting it
 * forks with the terminal already sized and returns an owner of the pid and the non-blocking
 * master descriptor. Reading and writing go through that descriptor, and waiting for the end keeps
 * reading too. Once the wait has collected the child, a flag stops the destructor from signalling
 * its pid.
 */
#include "pty_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace ztx::probe {

std::expected<PtyProcess, std::string> PtyProcess::start(const Options& options) {
  winsize size{};
  size.ws_col = options.columns;
  size.ws_row = options.rows;
  int master = -1;
  // Everything the child needs is built before the fork: after it, only exec-safe calls.
  std::vector<char*> argv;
  // These pointers borrow the strings in `options`; execve wants a null pointer at the end of each
  // array.
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : options.env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return std::unexpected(std::string("forkpty: ") + std::strerror(errno));
  // The parent has already got its PtyProcess by the time this runs, so a failure here shows only
  // as terminal output and exit status: 126 when before_exec refuses, 127 when execve fails.
  if (pid == 0) {
    if (options.before_exec) {
      const std::string why = options.before_exec();
      if (!why.empty()) {
        (void)!::write(STDERR_FILENO, why.data(), why.size());
        ::_exit(126);
      }
    }
    ::execve(argv[0], argv.data(), env.data());
    ::_exit(127);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  return PtyProcess(pid, master);
}

// The source gives up both handles, so its destructor neither kills the child nor closes the
// terminal.
PtyProcess::PtyProcess(PtyProcess&& other) noexcept
    : pid_(other.pid_), master_(other.master_), reaped_(other.reaped_) {
  other.pid_ = -1;
  other.master_ = -1;
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool PtyProcess::read_some(std::string& out, std::chrono::microseconds wait) {
  pollfd p{master_, POLLIN, 0};
  const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000),
                         static_cast<long>(wait.count() % 1'000'000) * 1000};
  const int r = ::ppoll(&p, 1, &timeout, nullptr);
  // A time-out counts as still open: true with nothing appended.
  if (r <= 0) return true;
  char buf[65536];
  const ssize_t n = ::read(master_, buf, sizeof buf);
  if (n > 0) {
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  return false;  // EIO or end: the slave side is gone
}

void PtyProcess::write(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Output read while waiting is thrown away, so read what matters first. The child is checked
// before the deadline, so even a zero limit looks once.
int PtyProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string drained;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    drained.clear();
    read_some(drained, std::chrono::milliseconds(10));  // a full terminal would block its exit
  }
}

double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  // The command name may itself hold spaces or parentheses, so fields are counted from the last
  // one; +2 skips ") " and lands on state.
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // After the command: state(3) ... utime(14) stime(15), counted from 1 over the whole line.
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // Both are in clock ticks: at 100 a second, 150 + 50 gives 2.0 s.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double resident_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
  }
  return -1;
}

}  // namespace ztx::probe
