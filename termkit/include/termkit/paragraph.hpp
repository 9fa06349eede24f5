// Paragraph: lines drawn one per row from the top of the area (inside an optional block),
// each aligned by its own alignment; lines longer than the area are cut, never wrapped.
// Plain value type: safe anywhere; render draws into the caller's buffer.
#pragma once

#include <optional>
#include <vector>

#include "termkit/block.hpp"
#include "termkit/buffer.hpp"
#include "termkit/text.hpp"

namespace termkit {

struct Paragraph {
  std::vector<Line> lines;
  std::optional<Block> block;
  Style style;  // laid over the whole area before the lines

  Paragraph() = default;
  Paragraph(std::vector<Line> l) : lines(std::move(l)) {}  // NOLINT: implicit by design
  Paragraph(Line l) { lines.push_back(std::move(l)); }      // NOLINT: implicit by design

  Paragraph with_block(Block b) && { block = std::move(b); return std::move(*this); }
  Paragraph with_style(Style s) && { style = s; return std::move(*this); }

  void render(Rect area, Buffer& buf) const;
};

}  // namespace termkit
