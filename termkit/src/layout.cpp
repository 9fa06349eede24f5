/*
 * Divides a rectangle into strips laid end to end along one axis. split picks the height or the
 * width as the total, solve_sizes turns each constraint into a size, and split then walks those
 * sizes from the area's origin. Spare cells go to the Min segments or, without one, to the last
 * segment. A shortage is taken back by shrink, one kind at a time.
 */
#include "termkit/layout.hpp"

#include <algorithm>
#include <cstddef>

namespace termkit {
namespace {

// Takes up to `over` cells from the segments of `kind`, last segment first.
void shrink(const std::vector<Constraint>& constraints, Constraint::Kind kind,
            std::vector<uint16_t>& sizes, uint32_t& over) {
  for (std::size_t i = constraints.size(); i-- > 0 && over > 0;) {
    if (constraints[i].kind != kind) continue;
    // Capped at the segment's own size, so the subtraction cannot wrap below zero; whatever is
    // left in `over` passes to the next segment.
    const uint32_t cut = std::min<uint32_t>(over, sizes[i]);
    sizes[i] = static_cast<uint16_t>(sizes[i] - cut);
    over -= cut;
  }
}

}  // namespace

std::vector<uint16_t> solve_sizes(const std::vector<Constraint>& constraints, uint16_t total) {
  std::vector<uint16_t> sizes(constraints.size(), 0);
  // Wider than the sizes themselves, because several 16-bit requests can add up to more than
  // 65535.
  uint32_t sum = 0;
  std::size_t min_count = 0;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const Constraint& c = constraints[i];
    if (c.kind == Constraint::Kind::Percentage) {
      sizes[i] = static_cast<uint16_t>(uint32_t{total} * std::min<uint16_t>(c.value, 100) / 100);
    } else {
      sizes[i] = c.value;
    }
    if (c.kind == Constraint::Kind::Min) ++min_count;
    sum += sizes[i];
  }
  // Needed before sizes.back() below, which requires an element.
  if (sizes.empty()) return sizes;

  if (sum <= total) {
    const uint32_t extra = total - sum;
    if (min_count == 0) {
      sizes.back() = static_cast<uint16_t>(sizes.back() + extra);
      return sizes;
    }
    // The division's leftover goes one cell each to the first Min segments: total 10 with Length
    // 3, Min 2, Min 2 leaves 3 spare, so the sizes become 3, 4, 3.
    uint32_t remainder = extra % min_count;
    for (std::size_t i = 0; i < constraints.size(); ++i) {
      if (constraints[i].kind != Constraint::Kind::Min) continue;
      uint32_t add = extra / min_count;
      if (remainder > 0) ++add, --remainder;
      sizes[i] = static_cast<uint16_t>(sizes[i] + add);
    }
    return sizes;
  }

  uint32_t over = sum - total;
  // Length gives way last. With total 10 and Length 8, Percentage 50, Min 4 the requests are 8, 5,
  // 4, which is 7 over: the percentage drops to 0, Min to 2, and Length keeps 8.
  shrink(constraints, Constraint::Kind::Percentage, sizes, over);
  shrink(constraints, Constraint::Kind::Min, sizes, over);
  shrink(constraints, Constraint::Kind::Length, sizes, over);
  return sizes;
}

std::vector<Rect> Layout::split(Rect area) const {
  const bool vertical = direction == Direction::Vertical;
  const std::vector<uint16_t> sizes = solve_sizes(constraints, vertical ? area.height : area.width);
  std::vector<Rect> out;
  out.reserve(sizes.size());
  uint16_t pos = vertical ? area.y : area.x;
  for (uint16_t s : sizes) {
    out.push_back(vertical ? Rect{area.x, pos, area.width, s} : Rect{pos, area.y, s, area.height});
    pos = static_cast<uint16_t>(pos + s);
  }
  return out;
}

}  // namespace termkit
