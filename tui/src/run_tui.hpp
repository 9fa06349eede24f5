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

// Draws happen at most this often, so a burst of broker events costs one frame.
inline constexpr std::chrono::microseconds kMinFrameInterval{1'000'000 / 120};

}  // namespace ztx
