// Frame: what a draw callback gets — the full screen area, the buffer to draw into, and an
// optional cursor position (shown only when set; otherwise the cursor stays hidden).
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

 private:
  Buffer* buffer_;
  std::optional<Position> cursor_;
};

}  // namespace termkit
