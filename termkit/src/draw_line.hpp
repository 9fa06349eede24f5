// Internal: draws one aligned Line into a one-row rectangle; shared by Paragraph and Table.
// Draws into the caller's buffer only.
#pragma once

#include "termkit/buffer.hpp"
#include "termkit/text.hpp"

namespace termkit {

// Lays the line's style over the whole row, then writes its spans by its alignment, clipped.
void render_aligned_line(const Line& line, Rect row, Buffer& buf);

}  // namespace termkit
