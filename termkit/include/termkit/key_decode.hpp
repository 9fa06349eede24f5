// KeyDecoder: turns the bytes a terminal sends into key presses — UTF-8 characters, control
// bytes, CSI and SS3 key sequences as xterm, tmux and screen send them — and reads and drops
// everything else whole (mouse reports, position and device replies, OSC/DCS strings, bracketed
// pastes, any sequence it does not know). Pure: no descriptors, no clock; KeyReader feeds it.
// One decoder per input stream; not shared between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "termkit/keys.hpp"

namespace termkit {

// Whether the bytes held so far may still be followed by the rest of a sequence, or the short
// wait for that rest is over and what is held must be taken as it stands.
enum class SequenceEnd {
  MayFollow,
  TimedOut,
};

class KeyDecoder {
 public:
  // Bytes held at most: an unfinished sequence that fills them is taken as it stands.
  static constexpr std::size_t kCapacity = 8192;
  // How long the rest of a sequence may take to arrive. A lone ESC is Esc only after this wait,
  // since Alt+key arrives as ESC and the key.
  static constexpr std::chrono::milliseconds kWaitTime{50};

  // Room left for push().
  std::size_t room() const { return kCapacity - buffer_.size(); }

  // Appends bytes read from the terminal; what does not fit in room() is dropped.
  void push(std::string_view bytes);

  // The next key press among the bytes held, dropping whatever comes before it that is not one.
  // Nothing when the bytes are used up, or (with MayFollow) when all that is left is the start
  // of a sequence; with TimedOut such a start is decoded as it stands (ESC alone is Esc, ESC [
  // alone is Alt+[) or dropped.
  std::optional<KeyEvent> next(SequenceEnd end);

  // True when next(MayFollow) left the start of a sequence (or an unfinished paste) waiting for
  // more bytes: wait kWaitTime for them, then call next(TimedOut).
  bool waiting() const { return in_paste_ || !buffer_.empty(); }

 private:
  // Drops pasted text up to the end-of-paste sequence. False while that sequence may still come.
  bool skip_paste(SequenceEnd end);

  std::string buffer_;
  bool in_paste_ = false;
};

}  // namespace termkit
