#include "order_send.hpp"

#include <fmt/format.h>

#include "app.hpp"
#include "broker_call.hpp"
#include "debug_log.hpp"
#include "hotkeys.hpp"
#include "keys.hpp"
#include "order_entry.hpp"
#include "order_limits.hpp"

namespace ztx {

std::optional<std::string> order_refusal(const App& app, const OrderRequest& order) {
  std::optional<PriceQuote> quote;
  if (const auto found = app.state.quotes.find(order.symbol); found != app.state.quotes.end()) {
    quote = found->second;
  }
  return refuse_order(order, quote, app.config.risk);
}

SendOutcome place_order_request(App& app, const OrderRequest& order, std::string_view label) {
  const auto placed = blocking_call(app, [&] {
    return app.handle->place_order(order.symbol, std::string(to_string(order.side)),
                                   order.quantity, std::string(to_string(order.kind)),
                                   order.limit_price, std::string(to_string(order.tif)),
                                   std::nullopt, std::nullopt);
  });
  return outcome_of(app, placed, label, "the order may have been placed");
}

SendOutcome outcome_of(App& app, const Result<std::string>& answer, std::string_view label,
                       std::string_view may_have) {
  if (answer) return {SendResult::Done, *answer};
  if (!answer.error().outcome_unknown) return {SendResult::Failed, answer.error().display()};
  debug_log("{}: no answer ({}); refreshing", label, answer.error().display());
  // The broker may have acted: only a fresh look at its orders and positions tells.
  const auto refresh_failure = blocking_call(app, [&] { return refresh_state(app); });
  const std::string after =
      refresh_failure ? fmt::format("refresh failed: {}", *refresh_failure) : "orders refreshed";
  return {SendResult::Unknown,
          fmt::format("{}: no answer from the broker — {}; {}", label, may_have, after)};
}

std::string outcome_status(const SendOutcome& outcome, std::string done, std::string_view failed) {
  switch (outcome.result) {
    case SendResult::Done: return done;
    case SendResult::Failed: return fmt::format("{}: {}", failed, outcome.text);
    case SendResult::Unknown: return outcome.text;
  }
  return outcome.text;
}

bool repeated_press(App& app, const std::string& what) {
  return app.repeat_guard.repeated(what, RepeatGuard::Clock::now(),
                                   std::chrono::milliseconds(app.config.risk.hotkey_repeat_ms));
}

std::string form_press_id(const OrderRequest& order) {
  return fmt::format("form {} {} {} {} {} {}", order.symbol, to_string(order.side),
                     to_string(order.kind), to_string(order.tif), order.quantity,
                     order.limit_price.value_or(0.0));
}

void note_dropped_key(App& app, const termkit::KeyEvent& key) {
  if (app.mode == Mode::OrderEntryPopup) {
    if (!key.code.is(termkit::NamedKey::Enter)) return;
    if (const auto order = read_order_form(app.order_entry)) {
      (void)repeated_press(app, form_press_id(*order));
    }
  } else if (app.mode == Mode::Normal) {
    if (const auto what = order_key_press_id(app, key)) (void)repeated_press(app, *what);
  }
}

}  // namespace ztx
