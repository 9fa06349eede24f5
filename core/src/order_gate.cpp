/*
 * Judges a command by a fixed chain of checks in which the first refusal found is the answer.
 * `refuse` looks at the connection, then at the repeat guard, and only then at the rules of the
 * particular command: the account guard for a switch, quantity and limits for a new order. The
 * repeat guard is the one thing remembered between calls; the rest arrives with the context and
 * the rules. The press builders supply the id that the guard compares.
 */
#include "order_gate.hpp"

#include <fmt/format.h>

#include <cmath>

#include "account_guard.hpp"
#include "order_limits.hpp"

namespace ztx {

namespace {

// A missing state and an unquoted symbol both give nothing, which leaves the limits that need a
// quote without numbers to refuse on.
std::optional<PriceQuote> quote_of(const AppState* state, const std::string& symbol) {
  if (state == nullptr) return std::nullopt;
  const auto found = state->quotes.find(symbol);
  if (found == state->quotes.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> refuse_switch(const command::SwitchAccount& c, const AppState* state,
                                         const OrderRules& rules) {
  // An account the login did not list has no paper flag, and an unknown flag counts as live.
  Account account{.id = c.account_id};
  if (state != nullptr) {
    if (const Account* listed = state->account(c.account_id)) account = *listed;
  }
  if (!guard_account(account, rules.allow_live)) return live_account_refusal(c.account_id);
  return std::nullopt;
}

std::optional<std::string> refuse_order(const command::PlaceOrder& c, const Press* press,
                                        const AppState* state, const OrderRules& rules) {
  if (!valid_quantity(c.order.quantity)) {
    const std::string_view who = press != nullptr && !press->name.empty()
                                     ? std::string_view(press->name)
                                     : std::string_view("Order");
    return fmt::format("{}: quantity must be a positive number", who);
  }
  // This is the three-argument function of `order_limits.hpp`. The local overload hides its name,
  // so it is found through the namespace of its argument types.
  return refuse_order(c.order, quote_of(state, c.order.symbol), rules.risk);
}

}  // namespace

Press hotkey_press(std::string_view chord) {
  return Press{.id = fmt::format("hotkey {}", chord),
               .on_repeat = RepeatAnswer::Quiet,
               .name = fmt::format("Hotkey {}", chord)};
}

Press cancel_key_press() { return Press{.id = "x", .on_repeat = RepeatAnswer::Quiet}; }

Press form_press(const OrderRequest& order) {
  // Buying 1 AAPL at 189.5 for the day gives "form AAPL BUY LIMIT DAY 1 189.5"; changing one of
  // the six values makes it a different press. An order without a limit price carries 0 in that
  // place.
  return Press{.id = fmt::format("form {} {} {} {} {} {}", order.symbol, to_string(order.side),
                                 to_string(order.kind), to_string(order.tif), order.quantity,
                                 order.limit_price.value_or(0.0)),
               .on_repeat = RepeatAnswer::Refuse};
}

// NaN fails the comparison, infinity the second test.
bool valid_quantity(double quantity) { return quantity > 0.0 && std::isfinite(quantity); }

std::string live_account_refusal(std::string_view account_id) {
  return fmt::format("Blocked: {} is a live account (enable allow_live to trade live)", account_id);
}

bool OrderGate::judges(const CommandAction& action) {
  return places_orders(action) || std::holds_alternative<command::SwitchAccount>(action);
}

std::optional<std::string> OrderGate::link_refusal(const GateContext& context) {
  // Prices and positions on screen may be old, and the broker may not hear the order.
  if (context.orders_off) return std::string(kOrdersOff);
  if (!context.connected) return std::string("Not connected");
  return std::nullopt;
}

std::optional<std::string> OrderGate::refuse(const CommandAction& action,
                                             const std::optional<Press>& press,
                                             const GateContext& context, const OrderRules& rules) {
  const bool orders = places_orders(action);
  if (orders) {
    // A refusal here returns before the repeat guard, so the press is not recorded and the same
    // key works as soon as the connection is back.
    if (auto refusal = link_refusal(context)) return refusal;
  } else if (!context.connected) {
    return std::string("Not connected");
  }
  if (press) {
    const auto window = std::chrono::milliseconds(rules.risk.hotkey_repeat_ms);
    if (repeats_.repeated(press->id, context.now, window)) {
      // The optional is engaged but its text is empty: a caller must test whether there is a
      // refusal, not whether there is text, or the repeat would pass as allowed.
      if (press->on_repeat == RepeatAnswer::Quiet) return std::string();
      return fmt::format("Not sent: the same order again within {} ms (hotkey_repeat_ms)",
                         rules.risk.hotkey_repeat_ms);
    }
  }
  // A switch is answered in full here and never waits for an order in flight.
  if (const auto* c = std::get_if<command::SwitchAccount>(&action)) {
    return refuse_switch(*c, context.state, rules);
  }
  if (const auto* c = std::get_if<command::PlaceOrder>(&action)) {
    if (auto refusal = refuse_order(*c, press ? &*press : nullptr, context.state, rules)) {
      return refusal;
    }
  }
  // One key press is one order: another waits for the broker's answer to the first.
  if (orders && context.order_in_flight) {
    return fmt::format("Not sent: waiting for the broker's answer — {}", *context.order_in_flight);
  }
  return std::nullopt;
}

}  // namespace ztx
