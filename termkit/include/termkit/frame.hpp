// Frame: what a draw callback gets — the full screen area, the buffer to draw into, and an
// optional cursor position (shown only when set; otherwise the cursor stays hidden) and the
// terminal bell rings to sound with it.
// Screen tests build a Frame over their own Buffer. Main thread only (borrowed buffer).
#pragma once

#include <optional>

#include "termkit/buffer.hpp"
#include "termkit/rect.hpp"

namespace termkit {

class Frame {
 public:
  explicit Frame(Buffer& buffer) : buffer_(&buffer) {}

  Rect area() const { return buffer_->area(); }
  Buffer& buffer() { return *buffer_; }

  // Any widget with render(Rect, Buffer&) const.
  template <class W>
  void render(const W& widget, Rect area) { widget.render(area, *buffer_); }
  // Any widget with render(Rect, Buffer&, State&) const.
  template <class W, class S>
  void render(const W& widget, Rect area, S& state) { widget.render(area, *buffer_, state); }

  void set_cursor(Position p) { cursor_ = p; }
  const std::optional<Position>& cursor() const { return cursor_; }

  // Rings the terminal bell `times` more times when this frame is flushed.
  void ring_bell(unsigned times = 1) { bells_ += times; }
  unsigned bells() const { return bells_; }

 private:
  Buffer* buffer_;
  std::optional<Position> cursor_;
  unsigned bells_ = 0;
};

}  // namespace termkit
