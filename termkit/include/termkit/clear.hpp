// Clear: blanks an area (default style) so a popup drawn over it hides what was beneath.
// Stateless; render draws into the caller's buffer.
#pragma once

#include "termkit/buffer.hpp"

namespace termkit {

struct Clear {
  void render(Rect area, Buffer& buf) const { buf.reset(area); }
};

}  // namespace termkit
