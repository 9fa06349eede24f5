#include "repeat_guard.hpp"

#include <gtest/gtest.h>

namespace ztx {
namespace {

using std::chrono::milliseconds;

TEST(RepeatGuard, AHeldKeyCountsOnceUntilItIsLetGo) {
  // Auto-repeat every 33 ms for a second: every press after the first is a repeat, because each
  // one re-arms the window; the next press after a pause of more than the window is deliberate.
  RepeatGuard guard;
  const auto t0 = RepeatGuard::Clock::time_point{} + std::chrono::hours(1);
  const milliseconds window(300);
  EXPECT_FALSE(guard.repeated("Shift+!", t0, window));
  int taken = 0;
  for (int i = 1; i <= 30; ++i) {
    if (!guard.repeated("Shift+!", t0 + milliseconds(33 * i), window)) ++taken;
  }
  EXPECT_EQ(taken, 0);
  EXPECT_FALSE(guard.repeated("Alt+1", t0 + milliseconds(990), window)) << "another key";
  EXPECT_FALSE(guard.repeated("Shift+!", t0 + milliseconds(990 + 301), window));
  EXPECT_TRUE(guard.repeated("Shift+!", t0 + milliseconds(990 + 302), window));
}

TEST(RepeatGuard, AWindowOfZeroTurnsItOff) {
  RepeatGuard guard;
  const auto t0 = RepeatGuard::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_FALSE(guard.repeated("x", t0, milliseconds(0)));
  EXPECT_FALSE(guard.repeated("x", t0, milliseconds(0)));
}

}  // namespace
}  // namespace ztx
