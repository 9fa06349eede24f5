// Sending what the trader asked for — a new order from a hotkey or the form, a cancel, a close —
// with the rules that keep it to one order within the trader's limits: the precautionary limits
// checked before anything is sent and the repeat guard on order-placing key presses. (One order
// in flight at a time, and an answer that never came, are the session's.) Called by the key
// handlers. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "order_request.hpp"
#include "termkit/keys.hpp"
#include "types.hpp"

namespace ztx {

struct App;

// The refusal text when `order` breaks one of the configured limits (see `refuse_order`), judged
// against the latest quote of its symbol; nothing when it may go.
std::optional<std::string> order_refusal(const App& app, const OrderRequest& order);


// Whether this press of an order-placing key repeats the previous press of the same `what`
// within `[risk] hotkey_repeat_ms`; records the press either way.
bool repeated_press(App& app, const std::string& what);

// What the repeat guard calls the order form's send: its contents, so a different order is not
// held back by the previous one.
std::string form_press_id(const OrderRequest& order);


// The position's `uid`, else its key's `position_code`, else "": what a close names it by.
std::string position_code(const Position& position);

// Asks the broker to close the position; status "Closing {}…", then "Closed {}" or
// "Close error: {}".
void close_position_now(App& app, const std::string& code, const std::string& symbol);

}  // namespace ztx
