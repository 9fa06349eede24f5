// Sending what the trader asked for — a new order from a hotkey or the form, a cancel, a close —
// with the rules that keep it to one order within the trader's limits: the precautionary limits
// checked before anything is sent, the repeat guard on order-placing key presses, and an answer
// that never came reported as an unknown outcome with the orders fetched afresh. Called by the
// key handlers. Main thread only.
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

// What came of one request to the broker.
enum class SendResult : std::uint8_t { Done, Failed, Unknown };
struct SendOutcome {
  SendResult result = SendResult::Done;
  // Done: the broker's confirmation. Failed: the error as shown. Unknown: the whole status.
  std::string text;
};

// The status line for an outcome: `done` once the broker answered, "{failed}: {error}" when it
// refused, the unknown-outcome text as it stands.
std::string outcome_status(const SendOutcome& outcome, std::string done, std::string_view failed);

// Sends `order` (already checked) in one request, blocking until the broker answers. `label`
// names it in an unknown-outcome status ("Buy AAPL ×1").
SendOutcome place_order_request(App& app, const OrderRequest& order, std::string_view label);

// Turns a finished request into an outcome. An error whose request may have been acted on
// fetches the orders and positions at once and says "{label}: no answer from the broker — {what
// may have happened}; orders refreshed" (or why the refresh failed).
SendOutcome outcome_of(App& app, const Result<std::string>& answer, std::string_view label,
                       std::string_view may_have);

// Whether this press of an order-placing key repeats the previous press of the same `what`
// within `[risk] hotkey_repeat_ms`; records the press either way.
bool repeated_press(App& app, const std::string& what);

// What the repeat guard calls the order form's send: its contents, so a different order is not
// held back by the previous one.
std::string form_press_id(const OrderRequest& order);

// Records an order-placing key press that was dropped while a request was in flight, so that a
// key held down through a slow answer still counts as one press.
void note_dropped_key(App& app, const termkit::KeyEvent& key);

}  // namespace ztx
