/*
 * Tells commands that place, cancel or close from the rest, and turns a finished command's outcome
 * into the text of its status line.
 */
#include "command.hpp"

#include <fmt/format.h>

namespace ztx {

bool places_orders(const CommandAction& action) {
  return std::holds_alternative<command::PlaceOrder>(action) ||
         std::holds_alternative<command::CancelOrder>(action) ||
         std::holds_alternative<command::ClosePosition>(action);
}

std::string outcome_status(const SendOutcome& outcome, std::string done, std::string_view failed) {
  switch (outcome.result) {
    case SendResult::Done: return done;
    case SendResult::Failed: return fmt::format("{}: {}", failed, outcome.text);
    case SendResult::Unknown:
    case SendResult::NotSent: return outcome.text;
  }
  // Reached only when the result holds a value outside the enum.
  return outcome.text;
}

}  // namespace ztx
