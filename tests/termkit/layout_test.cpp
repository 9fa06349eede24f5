/*
 * Checks how a length is divided among constraints, first as bare sizes from solve_sizes, then as
 * rectangles cut from an offset area by Layout. In each case the sizes add up to the total,
 * whether there is room to spare or too little.
 */
#include <gtest/gtest.h>

#include "termkit/layout.hpp"

namespace termkit {
namespace {

using C = Constraint;

TEST(Layout, SolvesSizes) {
  struct Case {
    const char* name;
    std::vector<Constraint> constraints;
    uint16_t total;
    std::vector<uint16_t> sizes;
  };
  // With slack, 40% and 60% of 11 round down to 4 and 6, and the spare cell makes the last 7. When
  // short, 3+2+3 must fit in 4: the min drops to 0, then the last length to 1.
  const Case cases[] = {
      {"lengths and a min take the rest", {C::Length(1), C::Length(4), C::Length(1), C::Min(6), C::Length(1)}, 40, {1, 4, 1, 33, 1}},
      {"percentages round down, the last takes the slack", {C::Percentage(40), C::Percentage(60)}, 11, {4, 7}},
      {"lengths only: the last takes the slack", {C::Length(1), C::Length(2)}, 6, {1, 5}},
      {"slack shared evenly between mins", {C::Min(1), C::Length(2), C::Min(1)}, 9, {4, 2, 3}},
      {"short: the min shrinks below its minimum first", {C::Length(1), C::Length(4), C::Length(1), C::Min(6), C::Length(1)}, 10, {1, 4, 1, 3, 1}},
      {"short: percentages shrink before mins", {C::Percentage(50), C::Min(4)}, 5, {1, 4}},
      {"very short: lengths shrink from the last", {C::Length(3), C::Min(2), C::Length(3)}, 4, {3, 0, 1}},
      {"nothing", {C::Length(2), C::Min(1)}, 0, {0, 0}},
      {"percentage above 100 is 100", {C::Percentage(150)}, 8, {8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(solve_sizes(c.constraints, c.total), c.sizes) << c.name;
  }
}

TEST(Layout, SplitsVerticallyAndHorizontallyWithoutGaps) {
  const Rect area{2, 3, 10, 8};
  EXPECT_EQ(Layout::vertical({C::Length(2), C::Min(1)}).split(area),
            (std::vector<Rect>{{2, 3, 10, 2}, {2, 5, 10, 6}}));
  // 30% of 10 is 3 and the length takes 3, leaving 4 for the min; each x is the previous x plus
  // its width: 2, 5, 9.
  EXPECT_EQ(Layout::horizontal({C::Percentage(30), C::Min(0), C::Length(3)}).split(area),
            (std::vector<Rect>{{2, 3, 3, 8}, {5, 3, 4, 8}, {9, 3, 3, 8}}));
}

}  // namespace
}  // namespace termkit
