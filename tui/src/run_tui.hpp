// The program's one event loop: sets the terminal up, turns the loop (intake, draw, one key)
// until the trader quits, and gives the terminal back on every way out. Main thread only.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "app.hpp"
#include "keys.hpp"
#include "termkit/keys.hpp"

namespace ztx {

// Runs until quit; the error is the first failure of terminal input or output (the terminal has
// been restored by then).
std::expected<void, std::string> run_tui(App& app);

// Hands one key press to the handler of the current mode; `Quit` only from normal mode.
KeyOutcome dispatch_key(App& app, const termkit::KeyEvent& key);

// Frames are paced so a burst of broker events costs one frame: after a frame the loop lets
// events gather for `frame_interval(cost of that frame)` before drawing again. A cheap frame
// allows up to 500 frames a second, so a pushed quote is on screen within a few milliseconds even
// at a thousand pushes a second; an expensive one (thousands of orders) spaces frames so drawing
// takes at most about a third of a core.
inline constexpr std::chrono::microseconds kMinFrameInterval{2'000};
inline constexpr std::chrono::microseconds kMaxFrameInterval{1'000'000 / 60};
inline constexpr int kFrameCostFactor = 3;

constexpr std::chrono::microseconds frame_interval(std::chrono::microseconds last_frame_cost) {
  const auto spaced = last_frame_cost * kFrameCostFactor;
  return spaced < kMinFrameInterval ? kMinFrameInterval
                                    : (spaced > kMaxFrameInterval ? kMaxFrameInterval : spaced);
}

}  // namespace ztx
