// Rect, Position and Size: the screen geometry every widget and layout works in.
// Cells are addressed by column x and row y from the top-left corner (0, 0).
// Plain value types: safe anywhere.
#pragma once

#include <algorithm>
#include <cstdint>

namespace termkit {

struct Position {
  uint16_t x = 0;
  uint16_t y = 0;
  friend constexpr bool operator==(Position, Position) = default;
};

struct Size {
  uint16_t width = 0;
  uint16_t height = 0;
  friend constexpr bool operator==(Size, Size) = default;
};

struct Rect {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;

  constexpr uint32_t area() const { return uint32_t{width} * height; }
  constexpr bool is_empty() const { return width == 0 || height == 0; }
  // One past the last column / row; computed wide so x + width never wraps.
  constexpr uint32_t right() const { return uint32_t{x} + width; }
  constexpr uint32_t bottom() const { return uint32_t{y} + height; }
  constexpr bool contains(Position p) const {
    return p.x >= x && p.x < right() && p.y >= y && p.y < bottom();
  }
  // The overlap of two rectangles; empty (width or height 0) when they do not meet.
  constexpr Rect intersection(Rect o) const {
    const uint32_t x0 = std::max(x, o.x);
    const uint32_t y0 = std::max(y, o.y);
    const uint32_t x1 = std::min(right(), o.right());
    const uint32_t y1 = std::min(bottom(), o.bottom());
    if (x1 <= x0 || y1 <= y0) return Rect{static_cast<uint16_t>(x0), static_cast<uint16_t>(y0), 0, 0};
    return Rect{static_cast<uint16_t>(x0), static_cast<uint16_t>(y0), static_cast<uint16_t>(x1 - x0),
                static_cast<uint16_t>(y1 - y0)};
  }
  // The rectangle shrunk by `m` cells on every side (never below zero size).
  constexpr Rect inner(uint16_t m) const {
    if (width < 2 * m || height < 2 * m) return Rect{x, y, 0, 0};
    return Rect{static_cast<uint16_t>(x + m), static_cast<uint16_t>(y + m),
                static_cast<uint16_t>(width - 2 * m), static_cast<uint16_t>(height - 2 * m)};
  }
  // Row `i` of the rectangle as a one-line rectangle (i < height).
  constexpr Rect row(uint16_t i) const { return Rect{x, static_cast<uint16_t>(y + i), width, 1}; }

  friend constexpr bool operator==(Rect, Rect) = default;
};

}  // namespace termkit
