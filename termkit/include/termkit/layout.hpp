// Layout: splits a rectangle into rows (vertical) or columns (horizontal) by constraints.
// Space left over goes to the Min segments (shared evenly), or to the last segment when there
// is none. When space is short, Percentage segments shrink first, then Min segments (below their
// minimum), then Length segments, each class from the last segment backwards, so fixed bars keep
// their size as long as possible. Pure value types: safe anywhere.
#pragma once

#include <cstdint>
#include <vector>

#include "termkit/rect.hpp"

namespace termkit {

struct Constraint {
  enum class Kind : uint8_t { Length, Min, Percentage };
  Kind kind = Kind::Length;
  uint16_t value = 0;

  // Exactly n cells.
  static constexpr Constraint Length(uint16_t n) { return {Kind::Length, n}; }
  // At least n cells; takes the space left over.
  static constexpr Constraint Min(uint16_t n) { return {Kind::Min, n}; }
  // p percent (0–100) of the whole, rounded down.
  static constexpr Constraint Percentage(uint16_t p) { return {Kind::Percentage, p}; }

  friend constexpr bool operator==(Constraint, Constraint) = default;
};

enum class Direction : uint8_t { Vertical, Horizontal };

struct Layout {
  Direction direction = Direction::Vertical;
  std::vector<Constraint> constraints;

  static Layout vertical(std::vector<Constraint> c) { return {Direction::Vertical, std::move(c)}; }
  static Layout horizontal(std::vector<Constraint> c) { return {Direction::Horizontal, std::move(c)}; }

  // One rectangle per constraint, in order, tiling `area` along the direction without gaps.
  std::vector<Rect> split(Rect area) const;
};

// The sizes `split` would give along one axis of length `total`.
std::vector<uint16_t> solve_sizes(const std::vector<Constraint>& constraints, uint16_t total);

}  // namespace termkit
