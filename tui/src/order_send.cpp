#include "order_send.hpp"

#include <fmt/format.h>

#include "app.hpp"

namespace ztx {

void close_position_now(App& app, const std::string& code, const std::string& symbol,
                        Press press) {
  (void)give_command(
      app,
      Command{.action = command::ClosePosition{code, symbol},
              .pending = fmt::format("Closing {}…", symbol),
              .label = fmt::format("Close {}", symbol),
              .may_have = "the position may have been closed"},
      std::move(press),
      [symbol](App& done, const SendOutcome& outcome) {
        done.status = outcome_status(outcome, fmt::format("Closed {}", symbol), "Close error");
      });
}

}  // namespace ztx
