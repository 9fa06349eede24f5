#include "session_orders.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ztx {

namespace {

using session_orders_detail::CompactOrder;
namespace detail = session_orders_detail;

LegEffect first_leg_effect(const Order& order) {
  if (!order.legs || order.legs->empty() || !order.legs->front().position_effect) return LegEffect::Other;
  const std::string_view effect = *order.legs->front().position_effect;
  if (effect == "OPENING") return LegEffect::Opening;
  if (effect == "CLOSING") return LegEffect::Closing;
  return LegEffect::Other;
}

void keep_number(CompactOrder& record, std::uint8_t bit, double& field, const std::optional<double>& value) {
  if (!value) return;
  field = *value;
  record.present |= bit;
}

void keep_time(CompactOrder& record, const Order& order) {
  if (!order.transaction_time && !order.issue_time) return;
  record.present |= detail::kTime;
  const std::string_view key = time_key(order);
  // Longer keys would not fit the size field; no broker sends a time stamp of 4 GB.
  record.time_size = static_cast<std::uint32_t>(std::min<std::size_t>(key.size(), UINT32_MAX));
  // An empty key's data() may be null: memcpy must not see it.
  if (!key.empty()) std::memcpy(record.time_head.data(), key.data(), std::min(key.size(), record.time_head.size()));
  if (record.time_size > record.time_head.size()) {
    record.time_whole = std::make_unique_for_overwrite<char[]>(record.time_size);
    std::memcpy(record.time_whole.get(), key.data(), record.time_size);
  }
}

}  // namespace

bool is_terminal_status(std::optional<std::string_view> status) {
  if (!status) return false;
  const std::string_view s = *status;
  switch (s.size()) {
    case 6: return s == "FILLED";
    case 7: return s == "EXPIRED";
    case 8: return s == "CANCELED" || s == "REJECTED";
    case 9: return s == "COMPLETED" || s == "CANCELLED";
    default: return false;
  }
}

std::string_view time_key(const Order& order) {
  if (order.transaction_time) return *order.transaction_time;
  if (order.issue_time) return *order.issue_time;
  return {};
}

SessionOrders::SessionOrders(std::initializer_list<std::pair<std::string, Order>> orders) {
  for (const auto& [key, order] : orders) put(key, order);
}

StringId SessionOrders::intern(const std::optional<std::string>& text) {
  return text ? strings_.intern(*text) : kNoString;
}

SessionOrder SessionOrders::put(std::string_view key, const Order& order) {
  CompactOrder record;
  record.instrument = intern(order.instrument);
  record.side = intern(order.side);
  record.type = intern(order.type);
  record.status = intern(order.status);
  record.account = intern(order.account);
  record.tif = intern(order.tif);
  keep_number(record, detail::kQuantity, record.quantity, order.quantity);
  keep_number(record, detail::kLimitPrice, record.limit_price, order.limit_price);
  keep_number(record, detail::kAveragePrice, record.average_price, order.average_price);
  keep_number(record, detail::kFilledQuantity, record.filled_quantity, order.filled_quantity);
  keep_time(record, order);
  if (is_terminal_status(order.status)) record.present |= detail::kTerminal;
  if (order.side == "BUY") record.present |= detail::kBuy;
  record.effect = first_leg_effect(order);

  auto slot = records_.find(key);
  if (slot == records_.end()) {
    slot = records_.emplace(std::string(key), std::move(record)).first;
  } else {
    slot->second = std::move(record);
  }
  return SessionOrder(strings_, *slot);
}

void SessionOrders::fold(const Order& order) {
  const std::string_view key = order_key(order);
  if (key.empty()) return;
  if (order.order_code) {
    auto [known, added] = keys_by_code_.try_emplace(*order.order_code, key);
    if (!added && known->second != key) {
      if (const auto old = records_.find(known->second); old != records_.end()) records_.erase(old);
      known->second = std::string(key);
    }
  }
  put(key, order);
}

void SessionOrders::clear() {
  records_.clear();
  keys_by_code_.clear();
  strings_.clear();
}

std::optional<SessionOrder> SessionOrders::find(std::string_view key) const {
  const auto found = records_.find(key);
  if (found == records_.end()) return std::nullopt;
  return SessionOrder(strings_, *found);
}

SessionOrder SessionOrders::at(std::string_view key) const {
  const auto found = records_.find(key);
  if (found == records_.end()) throw std::out_of_range("no session order under this key");
  return SessionOrder(strings_, *found);
}

}  // namespace ztx
