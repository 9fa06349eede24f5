#include "order_send.hpp"

#include <fmt/format.h>

#include "app.hpp"
#include "order_limits.hpp"

namespace ztx {

std::optional<std::string> order_refusal(const App& app, const OrderRequest& order) {
  std::optional<PriceQuote> quote;
  const auto& quotes = app.state().quotes;
  if (const auto found = quotes.find(order.symbol); found != quotes.end()) {
    quote = found->second;
  }
  return refuse_order(order, quote, app.config.risk);
}

bool repeated_press(App& app, const std::string& what) {
  return app.repeat_guard.repeated(what, app.press_clock(),
                                   std::chrono::milliseconds(app.config.risk.hotkey_repeat_ms));
}

std::string form_press_id(const OrderRequest& order) {
  return fmt::format("form {} {} {} {} {} {}", order.symbol, to_string(order.side),
                     to_string(order.kind), to_string(order.tif), order.quantity,
                     order.limit_price.value_or(0.0));
}

std::string position_code(const Position& position) {
  if (position.uid) return *position.uid;
  if (position.position_key && position.position_key->position_code) {
    return *position.position_key->position_code;
  }
  return {};
}

void close_position_now(App& app, const std::string& code, const std::string& symbol) {
  (void)give_command(
      app,
      Command{.action = command::ClosePosition{code, symbol},
              .pending = fmt::format("Closing {}…", symbol),
              .label = fmt::format("Close {}", symbol),
              .may_have = "the position may have been closed"},
      [symbol](App& done, const SendOutcome& outcome) {
        done.status = outcome_status(outcome, fmt::format("Closed {}", symbol), "Close error");
      });
}

}  // namespace ztx
