// TerminalMode: owns the terminal's modes — raw input (termios, original kept), the alternate
// screen (CSI ? 1049 h) and the hidden cursor (CSI ? 25 l) — and gives them back exactly once:
// on restore(), in the destructor, on SIGINT/SIGTERM/SIGHUP, on fatal signals (SIGSEGV, SIGABRT,
// SIGBUS, SIGFPE, SIGILL) and on an uncaught exception. A signal handler restores the terminal
// with write(2) and tcsetattr only, then re-raises the signal with its default action, so the
// process still ends as the signal demands — except SIGTERM and SIGHUP once routed to the main
// loop (route_stop_signals). One TerminalMode per process; main thread only.
#pragma once

#include <memory>

#include "termkit/result.hpp"

namespace termkit {

class TerminalMode {
 public:
  // Raw mode on `in_fd`, alternate screen and hidden cursor on `out_fd` (neither owned; both
  // must stay open while the mode lives). Steps already done are undone when a later one fails.
  // Fails when `in_fd` is not a terminal or another TerminalMode is active.
  static Result<std::unique_ptr<TerminalMode>> enter(int in_fd, int out_fd);

  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;
  ~TerminalMode();

  // Leaves raw mode, leaves the alternate screen, shows the cursor and puts the previous signal
  // handlers back. The first call (here, in the destructor or in a signal handler) does the
  // work; later calls do nothing and succeed.
  Result<void> restore();

  // From now on SIGTERM and SIGHUP, while a TerminalMode is active, do not end the process from
  // the handler: it records the signal and writes eight bytes to `wake_fd` (an eventfd or a
  // pipe) so that the main loop can end the program in its own time, finishing its work and
  // restoring the terminal as a normal quit does. -1 ends the routing. Other signals are not
  // affected. The caller keeps `wake_fd` open while it is routed to.
  static void route_stop_signals(int wake_fd);
  // The latest SIGTERM or SIGHUP that was routed; 0 when none came.
  static int stop_signal();

  // The bytes written on restore (exposed for tests).
  static const char kRestoreSequence[];

  // Only enter() can make one.
  class Token {
    friend class TerminalMode;
    Token() = default;
  };
  explicit TerminalMode(Token) {}

 private:
  bool restored_ = false;
};

}  // namespace termkit
