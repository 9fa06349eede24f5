/*
 * Builds one compact record per order and keeps three things in step: the entries, the two indexes
 * that find an entry's number by key or by order code, and the list of vacant numbers. `fold`
 * settles which row a report belongs to, saves a fill price worth keeping, then lets `store` write
 * the record. The indexes read their texts out of the entries themselves, so a text must be in
 * place before an insert and still unchanged at an erase.
 */
#include "session_orders.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ztx {

namespace {

using session_orders_detail::CompactOrder;
namespace detail = session_orders_detail;

// Only the first leg counts, and the match is exact: no legs, no effect on that leg or any other
// spelling all give `Other`.
LegEffect first_leg_effect(const Order& order) {
  if (!order.legs || order.legs->empty() || !order.legs->front().position_effect) return LegEffect::Other;
  const std::string_view effect = *order.legs->front().position_effect;
  if (effect == "OPENING") return LegEffect::Opening;
  if (effect == "CLOSING") return LegEffect::Closing;
  return LegEffect::Other;
}

// The bit tells a reported 0.0 from a missing number; without a value both the field and its bit
// stay at their defaults.
void keep_number(CompactOrder& record, std::uint8_t bit, double& field, const std::optional<double>& value) {
  if (!value) return;
  field = *value;
  record.present |= bit;
}

// The `kTime` bit is set even for an empty stamp, so `has_time` follows the order's fields and not
// the key's length.
void keep_time(CompactOrder& record, const Order& order) {
  if (!order.transaction_time && !order.issue_time) return;
  record.present |= detail::kTime;
  const std::string_view key = time_key(order);
  // Longer keys would not fit the size field; no broker sends a time stamp of 4 GB.
  record.time_size = static_cast<std::uint32_t>(std::min<std::size_t>(key.size(), UINT32_MAX));
  // An empty key's data() may be null: memcpy must not see it.
  if (!key.empty()) std::memcpy(record.time_head.data(), key.data(), std::min(key.size(), record.time_head.size()));
  // A 30-byte key puts its first 24 bytes in the head and all 30 in the block, since
  // `CompactOrder::time_key` reads from one place only. A 24-byte key needs no block.
  if (record.time_size > record.time_head.size()) {
    record.time_whole = std::make_unique_for_overwrite<char[]>(record.time_size);
    std::memcpy(record.time_whole.get(), key.data(), record.time_size);
  }
}

}  // namespace

// The length picks the few words worth comparing. The two spellings of cancelled differ in length,
// 8 and 9, so they sit in separate cases.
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

// Leaves the entry's order code alone: only `fold` makes an order findable by code.
SessionOrder SessionOrders::put(std::string_view key, const Order& order) {
  return SessionOrder(strings_, entries_[store(key, order)]);
}

std::uint32_t SessionOrders::store(std::string_view key, const Order& order) {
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

  // The record is built in full first, then replaces the old one whole, so a field absent from the
  // new report doesn't linger. Moving it in also clears the `kVacant` bit of a reused entry.
  const std::uint32_t number = entry_for(key);
  entries_[number].record = std::move(record);
  return number;
}

void SessionOrders::fold(const Order& order) {
  const std::string_view key = order_key(order);
  if (key.empty()) return;
  // An empty code names no order in particular.
  const std::string_view code = order.order_code ? std::string_view(*order.order_code) : std::string_view();
  // Say row A1 holds code 77 and a report comes with key P9 and code 77: A1 becomes P9, or leaves
  // if a P9 row exists.
  if (!code.empty()) {
    if (const auto known = by_code_.find(code, code_of()); known && entries_[*known].key.view() != key) {
      // Named anew: its row takes the new name, unless a row already has it (then the new report
      // replaces that one, and the old row goes).
      if (contains(key)) {
        vacate(*known);
      } else {
        rename(*known, key);
      }
    }
  }
  // A report without a fill price (TWS's completed orders carry none) of the same fill keeps the
  // price already known: a refresh never forgets a fill.
  std::optional<double> known_average;
  // Must run before `store` overwrites the record. With 100 filled at 10.05 known, a priceless
  // report of 100 filled keeps 10.05; one of 150 filled leaves the price absent.
  if (!order.average_price) {
    if (const auto known = find(key); known && known->average_price() &&
                                      known->filled_quantity() == order.filled_quantity) {
      known_average = known->average_price();
    }
  }
  const std::uint32_t number = store(key, order);
  if (known_average) {
    keep_number(entries_[number].record, detail::kAveragePrice,
                entries_[number].record.average_price, known_average);
  }
  // A report without a code leaves the one its row already has.
  if (!code.empty()) set_code(number, code);
}

std::optional<std::uint32_t> SessionOrders::number_of(std::string_view key) const {
  return by_key_.find(key, key_of());
}

// Takes the most recently vacated number first, else the next one at the end. The caller must
// write the record, because a reused entry is still marked vacant.
std::uint32_t SessionOrders::entry_for(std::string_view key) {
  if (const auto known = number_of(key)) return *known;
  std::uint32_t number;
  if (!vacant_.empty()) {
    number = vacant_.back();
    vacant_.pop_back();
  } else {
    number = static_cast<std::uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  entries_[number].key = ShortText(key);
  by_key_.insert(number, key_of());
  return number;
}

void SessionOrders::rename(std::uint32_t number, std::string_view key) {
  // Erase, change, insert, in that order: the index looks the entry up by the key it holds at that
  // moment. The record and the code stay as they are.
  by_key_.erase(number, key_of());
  entries_[number].key = ShortText(key);
  by_key_.insert(number, key_of());
}

void SessionOrders::set_code(std::uint32_t number, std::string_view code) {
  detail::Entry& entry = entries_[number];
  if (entry.code.view() == code) return;
  // The index finds an entry by the code it holds: out under the old one before it changes.
  if (!entry.code.view().empty()) by_code_.erase(number, code_of());
  entry.code = ShortText(code);
  by_code_.insert(number, code_of());
}

// Both indexes let go of the entry while it still has its texts. The number then goes on the
// vacant list, and the other entries keep theirs, which the indexes depend on.
void SessionOrders::vacate(std::uint32_t number) {
  detail::Entry& entry = entries_[number];
  by_key_.erase(number, key_of());
  if (!entry.code.view().empty()) by_code_.erase(number, code_of());
  entry = detail::Entry{};
  entry.record.present = detail::kVacant;
  vacant_.push_back(number);
}

void SessionOrders::clear() {
  entries_.clear();
  vacant_.clear();
  by_key_.clear();
  by_code_.clear();
  strings_.clear();
}

std::optional<SessionOrder> SessionOrders::find(std::string_view key) const {
  const auto number = number_of(key);
  if (!number) return std::nullopt;
  return SessionOrder(strings_, entries_[*number]);
}

SessionOrder SessionOrders::at(std::string_view key) const {
  const auto number = number_of(key);
  if (!number) throw std::out_of_range("no session order under this key");
  return SessionOrder(strings_, entries_[*number]);
}

}  // namespace ztx
