// KeyReader: reads key presses from a terminal descriptor and decodes them with KeyDecoder,
// with a bounded wait that also wakes early when a wake descriptor (an eventfd or pipe) becomes
// readable. It reads the descriptor itself and never writes to it or changes terminal modes
// (that is TerminalMode's job). Called by Terminal; main thread only.
#pragma once

#include <chrono>
#include <optional>

#include "termkit/key_decode.hpp"
#include "termkit/keys.hpp"
#include "termkit/result.hpp"

namespace termkit {

class KeyReader {
 public:
  // Reads from `fd` (not owned).
  explicit KeyReader(int fd) : fd_(fd) {}

  // Waits at most `max_wait` for one key press. Returns nothing when the time passes, or as
  // soon as `wake_fd` (if not -1) becomes readable — that descriptor is drained first. A lone
  // ESC (or any unfinished sequence) is held for KeyDecoder::kWaitTime (Alt+key arrives as ESC
  // and the key), even past `max_wait`. Fails when the terminal is closed or cannot be read.
  Result<std::optional<KeyEvent>> poll_key(std::chrono::microseconds max_wait, int wake_fd = -1);

 private:
  // Moves what the descriptor holds into the decoder; fails on end of input or a read error.
  Result<void> read_input();

  KeyDecoder decoder_;
  int fd_;
};

}  // namespace termkit
