// Terminal: the whole-screen session the program runs in — terminal modes (TerminalMode),
// diffed frame drawing to the output descriptor (Renderer over FdBackend; the size is read
// each frame; no colours when NO_COLOR is set) and key input (KeyReader). Destroying it or
// calling restore() gives the terminal back exactly once. Main thread only.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "termkit/backend.hpp"
#include "termkit/frame.hpp"
#include "termkit/key_reader.hpp"
#include "termkit/keys.hpp"
#include "termkit/renderer.hpp"
#include "termkit/result.hpp"
#include "termkit/terminal_mode.hpp"

namespace termkit {

class Terminal {
 public:
  // Sets the terminal up: raw mode on `in_fd`, alternate screen and hidden cursor on `out_fd`,
  // key reader on `in_fd`. The first draw clears the screen. Undoes what it did when it fails.
  static Result<std::unique_ptr<Terminal>> open(int in_fd = STDIN_FILENO,
                                                int out_fd = STDOUT_FILENO);

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  // Draws one frame: `draw` gets a blank frame of the terminal's current size; only the cells
  // that differ from the last frame are written (everything after a size change).
  Result<void> draw(const std::function<void(Frame&)>& draw);

  // The terminal's current size (read afresh), so a caller can tell when a frame is due.
  Result<Size> size() { return backend_.size(); }

  // See KeyReader::poll_key.
  Result<std::optional<KeyEvent>> poll_key(std::chrono::microseconds max_wait, int wake_fd = -1);

  // Gives the terminal back (see TerminalMode::restore); drawing and reading stop.
  Result<void> restore();

  // Only open() can make one.
  class Token {
    friend class Terminal;
    Token() = default;
  };
  Terminal(Token, std::unique_ptr<TerminalMode> mode, int out_fd, KeyReader keys);

 private:

  std::unique_ptr<TerminalMode> mode_;
  FdBackend backend_;
  Renderer renderer_;
  std::optional<KeyReader> keys_;
};

}  // namespace termkit
