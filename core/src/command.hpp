// The commands the screen gives a session — every call that reaches the broker — and what comes
// back when one has run. Plain values: safe to build and copy anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "order_request.hpp"

namespace ztx {

namespace command {

struct PlaceOrder {
  OrderRequest order;
};
struct CancelOrder {
  std::string account_id;
  std::string order_id;
};
struct ClosePosition {
  std::string position_code;
  std::string symbol;
  // Set by the session as the close is given; none: no limit.
  std::optional<SendDeadline> send_by;
};
struct SwitchAccount {
  std::string account_id;
};
// Positions and orders fetched afresh (where the broker can fetch them) and the day's order
// history requested.
struct Refresh {};
// The broker's symbols matching `query`; they come back as `event::SymbolSuggestions`.
struct SearchSymbols {
  std::string query;
};

}  // namespace command

using CommandAction = std::variant<command::PlaceOrder, command::CancelOrder,
                                   command::ClosePosition, command::SwitchAccount, command::Refresh,
                                   command::SearchSymbols>;

// Orders, cancels and closes: while one is in flight no other may be sent, so that one key press
// is one order.
bool places_orders(const CommandAction& action);

struct Command {
  CommandAction action;
  // What the footer shows while the command waits or runs ("Sending buy AAPL ×1…").
  std::string pending;
  // Names the command in an unknown-outcome status ("Buy AAPL ×1").
  std::string label;
  // What the broker may have done when its answer never came ("the order may have been placed");
  // empty for a command whose lost answer changes nothing at the broker.
  std::string may_have;
};

// What came of one command.
// NotSent: held back before anything left (its time to leave had passed).
enum class SendResult : std::uint8_t { Done, Failed, Unknown, NotSent };
struct SendOutcome {
  SendResult result = SendResult::Done;
  // Done: the broker's confirmation. Failed: the error as shown. Unknown and NotSent: the whole
  // status.
  std::string text;
};

// The status line for an outcome: `done` once the broker answered, "{failed}: {error}" when it
// refused, the unknown-outcome and not-sent texts as they stand.
std::string outcome_status(const SendOutcome& outcome, std::string done, std::string_view failed);

using CommandId = std::uint64_t;

struct CommandDone {
  CommandId id = 0;
  SendOutcome outcome;
};

}  // namespace ztx
