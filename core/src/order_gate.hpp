// `OrderGate`: the one place where every command that trades or changes the account — a new
// order, a cancel, a close, an account switch — is judged before anything leaves. It answers with
// the refusal the trader reads, or nothing when the command may go. The checks, in order: the
// connection (orders are off while it is stale or being re-made), the repeat guard on the key
// press the command came from, the quantity, the live-account guard, the trader's risk limits,
// and one order-placing command in flight at a time. Owned by the session; main thread only (the
// repeat guard remembers presses).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"
#include "config.hpp"
#include "repeat_guard.hpp"
#include "state.hpp"

namespace ztx {

// The text refusing an order while the connection is not healthy.
inline constexpr std::string_view kOrdersOff =
    "Not connected — orders are off until the connection is back";

// What the trader's settings allow.
struct OrderRules {
  RiskConfig risk;
  bool allow_live = false;
};

// How a repeat of a press is answered: a held key auto-repeats, and its repeats are dropped
// without a word (Quiet); a second Enter in the order form is told why nothing went (Refuse).
enum class RepeatAnswer : std::uint8_t { Quiet, Refuse };

// The key press a command came from, for the repeat guard and for messages.
struct Press {
  // What counts as the same press: "hotkey Shift+!", "x", the order form's contents.
  std::string id;
  RepeatAnswer on_repeat = RepeatAnswer::Quiet;
  // What refusals name it by ("Hotkey Shift+!"); empty: the command's own words.
  std::string name;
};

// The press of a hotkey (by its chord as the file wrote it), of `x`, and of the order form's send
// (its contents: a different order is not held back by the previous one).
Press hotkey_press(std::string_view chord);
Press cancel_key_press();
Press form_press(const OrderRequest& order);

// The moment a command is judged in.
struct GateContext {
  // A broker is there to send to.
  bool connected = false;
  // The connection is stale or being re-made: no order, cancel or close goes.
  bool orders_off = false;
  // Quotes for the limits, accounts for the live guard.
  const AppState* state = nullptr;
  // What the order-placing command in flight is doing ("Buying AAPL ×1…"), if one is.
  std::optional<std::string_view> order_in_flight;
  RepeatGuard::Clock::time_point now = RepeatGuard::Clock::now();
};

// A quantity a trader can mean: positive and finite (a file or a form may say 0, -1 or nan).
bool valid_quantity(double quantity);

// "Blocked: {id} is a live account (enable allow_live to trade live)".
std::string live_account_refusal(std::string_view account_id);

class OrderGate {
 public:
  // Whether `action` is judged here: orders, cancels, closes and account switches.
  static bool judges(const CommandAction& action);

  // The refusal of any order, cancel or close for the state of the connection alone: a key that
  // would send one answers with it before looking at what is selected.
  static std::optional<std::string> link_refusal(const GateContext& context);

  // The refusal of `action` given by `press` (none: the session's own command), or nothing when
  // it may go. An empty refusal is a repeat dropped without a word. Every press that reaches the
  // repeat guard is recorded, also one then refused for another reason, so a held key sends one
  // order however the screen answered its first press.
  std::optional<std::string> refuse(const CommandAction& action, const std::optional<Press>& press,
                                    const GateContext& context, const OrderRules& rules);

 private:
  RepeatGuard repeats_;
};

}  // namespace ztx
