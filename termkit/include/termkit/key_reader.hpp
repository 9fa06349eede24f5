// KeyReader: reads key presses from a terminal descriptor and decodes them with libtermkey
// (for the terminal named by TERM), with a bounded wait that also wakes early when a wake
// descriptor (an eventfd or pipe) becomes readable. It reads the descriptor itself and never
// writes to it or changes terminal modes (that is TerminalMode's job). Main thread only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "termkit/keys.hpp"
#include "termkit/result.hpp"

struct TermKey;

namespace termkit {

class KeyReader {
 public:
  // Reads from `fd` (not owned). Fails when libtermkey cannot be set up.
  static Result<KeyReader> open(int fd);

  KeyReader(KeyReader&&) noexcept = default;
  KeyReader& operator=(KeyReader&&) noexcept = default;
  ~KeyReader();

  // Waits at most `max_wait` for one key press. Returns nothing when the time passes, or as
  // soon as `wake_fd` (if not -1) becomes readable — that descriptor is drained first. A lone
  // ESC is held for libtermkey's short wait (Alt+key arrives as ESC and the key), even past
  // `max_wait`. Fails when the terminal is closed or cannot be read.
  Result<std::optional<KeyEvent>> poll_key(std::chrono::microseconds max_wait, int wake_fd = -1);

 private:
  struct Free {
    void operator()(TermKey* tk) const;
  };
  KeyReader(TermKey* tk, int fd) : tk_(tk), fd_(fd) {}
  // Moves what the descriptor holds into the decoder; fails on end of input or a read error.
  Result<void> read_input();

  std::unique_ptr<TermKey, Free> tk_;
  int fd_;
};

}  // namespace termkit
