/*
 * Turns the order enums into broker texts, sets send deadlines and words the two refusals for
 * orders held past one.
 */
#include "order_request.hpp"

#include <fmt/format.h>

namespace ztx {

std::string_view to_string(OrderSide side) { return side == OrderSide::Buy ? "BUY" : "SELL"; }
std::string_view to_string(OrderKind kind) { return kind == OrderKind::Limit ? "LIMIT" : "MARKET"; }
std::string_view to_string(TimeInForce tif) { return tif == TimeInForce::Day ? "DAY" : "GTC"; }

std::optional<SendDeadline> SendDeadline::from_now(std::chrono::milliseconds allowed) {
  if (allowed.count() <= 0) return std::nullopt;
  // The allowance is stored beside the moment it yields because the refusal texts quote it. The
  // steady clock keeps the deadline unmoved by changes to the system time.
  return SendDeadline{Clock::now() + allowed, allowed};
}

namespace {

std::string seconds_text(std::chrono::milliseconds allowed) {
  // Trailing zeros are dropped: 3000 ms reads "3 s" and 1500 ms "1.5 s".
  return fmt::format("{:g} s", static_cast<double>(allowed.count()) / 1000.0);
}

}  // namespace

Error not_sent_in_time(const SendDeadline& deadline) {
  return Error::held_back(
      fmt::format("Not sent: the order could not leave within {} of its key press — nothing was "
                  "placed",
                  seconds_text(deadline.allowed)));
}

Error not_sent_unchecked(const SendDeadline& deadline) {
  return Error::held_back(
      fmt::format("Not sent: the broker did not answer the pre-check within {} — nothing was "
                  "placed",
                  seconds_text(deadline.allowed)));
}

}  // namespace ztx
