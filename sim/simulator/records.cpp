/*
 * Maps the enumerations to their wire words and back, and builds the identity of a position.
 * Parsing is exact and case-sensitive, and an unknown word gives an empty optional, so the caller
 * decides how to refuse it.
 */
#include "records.hpp"

#include <fmt/format.h>

namespace ztx::sim {

std::string_view to_text(Side side) { return side == Side::Buy ? "BUY" : "SELL"; }

std::string_view to_text(OrderType type) { return type == OrderType::Limit ? "LIMIT" : "MARKET"; }

std::string_view to_text(OrderStatus status) {
  switch (status) {
    case OrderStatus::Working: return "WORKING";
    case OrderStatus::Filled: return "FILLED";
    case OrderStatus::Canceled: return "CANCELED";
    case OrderStatus::Rejected: return "REJECTED";
  }
  // Reached only by a value outside the enumeration; with no default case above, a compiler can
  // warn when a new status lacks its word.
  return "WORKING";
}

std::string_view to_text(PositionEffect effect) {
  return effect == PositionEffect::Opening ? "OPENING" : "CLOSING";
}

std::optional<Side> side_from_text(std::string_view text) {
  if (text == "BUY") return Side::Buy;
  if (text == "SELL") return Side::Sell;
  return std::nullopt;
}

std::optional<OrderType> order_type_from_text(std::string_view text) {
  if (text == "LIMIT") return OrderType::Limit;
  if (text == "MARKET") return OrderType::Market;
  return std::nullopt;
}

std::optional<PositionEffect> position_effect_from_text(std::string_view text) {
  if (text == "OPENING") return PositionEffect::Opening;
  if (text == "CLOSING") return PositionEffect::Closing;
  return std::nullopt;
}

std::string Position::uid() const { return fmt::format("{}-{}", account_id, instrument_id); }

}  // namespace ztx::sim
