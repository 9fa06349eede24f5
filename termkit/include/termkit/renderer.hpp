// Renderer: double-buffered drawing over a Backend. Each draw builds a whole frame, diffs it
// against the previous one and writes only changed cells — a cursor move only where the next
// changed cell is not adjacent to the last one written, a style sequence only where the style
// changes — in one write wrapped in synchronized output (CSI ? 2026 h … l). An unchanged frame
// writes nothing. A size change clears the screen and redraws everything. The bells a frame asks
// for (BEL, once each) follow it, even when no cell changed. Without colours (`Colors::None`,
// for NO_COLOR) no colour is ever set: a cell with a background colour is drawn in reverse video
// instead, so highlights stay visible.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "termkit/backend.hpp"
#include "termkit/buffer.hpp"
#include "termkit/frame.hpp"
#include "termkit/result.hpp"

namespace termkit {

// Whether styles may set colours.
enum class Colors : uint8_t { Full, None };

// True when the NO_COLOR convention asks for no colours: the variable set and not empty.
bool no_color_requested();

// Appends to `out` the bytes that turn a screen showing `prev` into `next` (same area), assuming
// the terminal's current style is the default one; leaves the style at the default again.
// Returns whether any cell was written.
bool encode_diff(const Buffer& prev, const Buffer& next, std::string& out,
                 Colors colors = Colors::Full);

class Renderer {
 public:
  // The backend must outlive the renderer. The cursor is assumed hidden at the start.
  explicit Renderer(Backend& backend) : backend_(&backend) {}

  // Calls `draw` with a blank frame of the current size, then flushes the difference.
  Result<void> draw(const std::function<void(Frame&)>& draw);
  // Forces the next draw to clear the screen and write every cell.
  void invalidate() { full_redraw_ = true; }
  void set_colors(Colors colors) {
    colors_ = colors;
    full_redraw_ = true;
  }
  // The frame last flushed.
  const Buffer& current() const { return previous_; }

 private:
  Backend* backend_;
  Buffer previous_;
  Buffer next_;
  std::string out_;
  bool full_redraw_ = true;
  Colors colors_ = Colors::Full;
  std::optional<Position> cursor_;  // where the visible cursor is; absent: hidden
};

}  // namespace termkit
