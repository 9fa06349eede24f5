/*
 * Measures text by display width; a line is as wide as its spans together.
 */
#include "termkit/text.hpp"

#include "termkit/unicode.hpp"

namespace termkit {

std::size_t Span::width() const { return display_width(content); }

std::size_t Line::width() const {
  std::size_t w = 0;
  for (const Span& s : spans) w += s.width();
  return w;
}

}  // namespace termkit
