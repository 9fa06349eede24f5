#include "termkit/terminal_mode.hpp"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <exception>

namespace termkit {

// Sync end first so a frame cut short by a signal cannot leave the terminal holding output back.
const char TerminalMode::kRestoreSequence[] = "\x1b[?2026l\x1b[0m\x1b[?1049l\x1b[?25h";

namespace {

constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?25l";
constexpr std::array kSignals = {SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// What a signal handler needs to give the terminal back. It has to be reachable from a handler,
// hence process-wide; written only by enter/restore on the main thread while `active` is false.
struct SavedTerminal {
  int in_fd = -1;
  int out_fd = -1;
  termios original{};
  // True while the terminal is ours; whoever swaps it to false restores, exactly once.
  std::atomic<bool> active{false};
  // True from enter to restore: one TerminalMode at a time.
  bool claimed = false;
  std::array<struct sigaction, kSignals.size()> previous{};
  std::terminate_handler previous_terminate = nullptr;
  // Where SIGTERM and SIGHUP are routed instead of ending the process (-1: not routed), and the
  // last one that was; read and written by handlers, hence lock-free atomics.
  std::atomic<int> stop_wake_fd{-1};
  std::atomic<int> stop_signal{0};
};
SavedTerminal g_saved;
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// write(2) until done; async-signal-safe. Returns 0 or the errno of the failure.
int write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

struct RestoreErrors {
  int termios = 0;
  int output = 0;
};

// Async-signal-safe: tcsetattr and write only. Does nothing when already restored.
RestoreErrors give_back() {
  RestoreErrors e;
  if (!g_saved.active.exchange(false)) return e;
  if (::tcsetattr(g_saved.in_fd, TCSANOW, &g_saved.original) != 0) e.termios = errno;
  e.output = write_all(g_saved.out_fd, TerminalMode::kRestoreSequence,
                       sizeof TerminalMode::kRestoreSequence - 1);
  return e;
}

// Async-signal-safe: records a routed stop signal and wakes the main loop, which then ends the
// program as a quit does (the journal still written). False when `sig` is not routed.
bool route_stop(int sig) {
  if (sig != SIGTERM && sig != SIGHUP) return false;
  const int fd = g_saved.stop_wake_fd.load();
  if (fd < 0) return false;
  g_saved.stop_signal.store(sig);
  // Eight bytes: what an eventfd needs, and a pipe takes them as well.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  return true;
}

void on_signal(int sig) {
  const int saved_errno = errno;
  if (route_stop(sig)) {
    errno = saved_errno;
    return;
  }
  give_back();
  // Hand the signal to whatever was there before us (by default: end the process); it is
  // blocked while we run, so it arrives as soon as this handler returns.
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == sig) ::sigaction(sig, &g_saved.previous[i], nullptr);
  }
  ::raise(sig);
  errno = saved_errno;
}

[[noreturn]] void on_terminate() {
  give_back();
  if (g_saved.previous_terminate != nullptr) g_saved.previous_terminate();
  std::abort();
}

void install_handlers() {
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], nullptr, &g_saved.previous[i]);
    // A signal the process was told to ignore (nohup, a background job) stays ignored.
    if (g_saved.previous[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kSignals[i], &sa, nullptr);
  }
  g_saved.previous_terminate = std::set_terminate(on_terminate);
}

void remove_handlers() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], &g_saved.previous[i], nullptr);
  }
  std::set_terminate(g_saved.previous_terminate);
}

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace

Result<std::unique_ptr<TerminalMode>> TerminalMode::enter(int in_fd, int out_fd) {
  if (g_saved.claimed) return fail("the terminal is already set up");
  if (::isatty(in_fd) == 0) return fail(errno_text("cannot set up the terminal", errno));
  termios original{};
  if (::tcgetattr(in_fd, &original) != 0) return fail(errno_text("cannot read the terminal mode", errno));

  g_saved.claimed = true;
  g_saved.in_fd = in_fd;
  g_saved.out_fd = out_fd;
  g_saved.original = original;
  install_handlers();
  auto mode = std::make_unique<TerminalMode>(Token{});
  g_saved.active.store(true);

  termios raw = original;
  ::cfmakeraw(&raw);
  if (::tcsetattr(in_fd, TCSANOW, &raw) != 0) {
    const int err = errno;
    [[maybe_unused]] Result<void> undone = mode->restore();
    return fail(errno_text("cannot enter raw mode", err));
  }
  if (const int err = write_all(out_fd, kEnterSequence, sizeof kEnterSequence - 1); err != 0) {
    [[maybe_unused]] Result<void> undone = mode->restore();
    return fail(errno_text("cannot switch to the alternate screen", err));
  }
  return mode;
}

void TerminalMode::route_stop_signals(int wake_fd) { g_saved.stop_wake_fd.store(wake_fd); }

int TerminalMode::stop_signal() { return g_saved.stop_signal.load(); }

TerminalMode::~TerminalMode() { [[maybe_unused]] Result<void> r = restore(); }

Result<void> TerminalMode::restore() {
  if (restored_) return {};
  restored_ = true;
  const RestoreErrors e = give_back();
  remove_handlers();
  g_saved.claimed = false;
  if (e.termios != 0) return fail(errno_text("cannot leave raw mode", e.termios));
  if (e.output != 0) return fail(errno_text("cannot leave the alternate screen", e.output));
  return {};
}

}  // namespace termkit
