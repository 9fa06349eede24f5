/*
 * Packs a position close into a command with its status texts and hands it to the desk, along with
 * a callback that turns the send outcome into the status line.
 */
#include "order_send.hpp"

#include <fmt/format.h>

#include "desk.hpp"

namespace ztx {

// The callback holds its own copy of `symbol`, so it stays valid after the caller's string is
// gone.
void close_position_now(Desk& desk, const std::string& code, const std::string& symbol,
                        Press press) {
  (void)desk.give(
      Command{.action = command::ClosePosition{code, symbol},
              .pending = fmt::format("Closing {}…", symbol),
              .label = fmt::format("Close {}", symbol),
              .may_have = "the position may have been closed"},
      std::move(press),
      [symbol](Desk& done, const SendOutcome& outcome) {
        done.status = outcome_status(outcome, fmt::format("Closed {}", symbol), "Close error");
      });
}

}  // namespace ztx
