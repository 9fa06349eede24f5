// Closing a position as the trader asked for it, by a hotkey or by `x`: the command and what the
// status line says of it. Every check it must pass is the session's order gate. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "order_gate.hpp"

namespace ztx {

struct Desk;

// Asks the broker to close the position `code` (in `symbol`), given by `press`; status
// "Closing {}…", then "Closed {}" or "Close error: {}".
void close_position_now(Desk& desk, const std::string& code, const std::string& symbol,
                        Press press);

}  // namespace ztx
