// `SessionOrders`: the session's orders of the day by key, each kept as a compact record of what
// the orders table, its realized P&L, the fill notices and the cancel key read — a day can bring
// 100,000 orders, and a full `Order` costs about a kilobyte. Texts that repeat (symbol, side, type,
// status, account, time in force) are ids into the container's own string table; the records sit
// side by side in blocks, found through open-addressing indexes by key and by order code.
// `SessionOrder` is a read-only view of one record. Owned by the session, used on the event loop's
// thread only; a view stays valid until its order leaves or the container is cleared or moved (a
// new report of the order changes what the view reads).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "short_text.hpp"
#include "string_table.hpp"
#include "text_index.hpp"
#include "records.hpp"

namespace ztx {

// How an order's first leg changes a position; realized P&L matches closing against opening fills.
enum class LegEffect : std::uint8_t { Other, Opening, Closing };

// FILLED, COMPLETED, CANCELLED, CANCELED, REJECTED, EXPIRED, exactly as written.
bool is_terminal_status(std::optional<std::string_view> status);

// `transaction_time`, else `issue_time`, else "".
std::string_view time_key(const Order& order);

namespace session_orders_detail {

// Bytes of a time key kept in the record itself: an ISO 8601 stamp with milliseconds fits.
inline constexpr std::size_t kTimeHead = 24;

enum Present : std::uint8_t {
  kQuantity = 1 << 0,
  kLimitPrice = 1 << 1,
  kAveragePrice = 1 << 2,
  kFilledQuantity = 1 << 3,
  kTime = 1 << 4,
  kTerminal = 1 << 5,  // the status is a terminal one
  kBuy = 1 << 6,       // the side is exactly "BUY"
  kVacant = 1 << 7,    // no order: the place of one that left, kept for the next new one
};

struct CompactOrder {
  // The time key's first bytes, zero-padded, as the table sorts them; the whole text only for a
  // longer key.
  std::array<char, kTimeHead> time_head{};
  std::unique_ptr<char[]> time_whole;
  double quantity = 0.0;
  double limit_price = 0.0;
  double average_price = 0.0;
  double filled_quantity = 0.0;
  std::uint32_t time_size = 0;
  StringId instrument = kNoString;
  StringId side = kNoString;
  StringId type = kNoString;
  StringId status = kNoString;
  StringId account = kNoString;
  StringId tif = kNoString;
  std::uint8_t present = 0;  // `Present` bits
  LegEffect effect = LegEffect::Other;

  std::string_view time_key() const {
    return {time_whole ? time_whole.get() : time_head.data(), time_size};
  }
};

struct Entry {
  ShortText key;
  ShortText code;  // the broker's order code last folded in under this key; empty when none
  CompactOrder record;
};

}  // namespace session_orders_detail

class SessionOrders;

// One session order as its readers see it: texts as views, numbers as optionals, absent fields
// as nullopt.
class SessionOrder {
 public:
  SessionOrder(const StringTable& strings, const session_orders_detail::Entry& entry)
      : strings_(&strings), entry_(&entry) {}

  // The order's key: its chain id, else its order id.
  std::string_view key() const { return entry_->key.view(); }
  std::optional<std::string_view> instrument() const { return text(record().instrument); }
  std::optional<std::string_view> side() const { return text(record().side); }
  std::optional<std::string_view> type() const { return text(record().type); }
  std::optional<std::string_view> status() const { return text(record().status); }
  std::optional<std::string_view> account() const { return text(record().account); }
  std::optional<std::string_view> tif() const { return text(record().tif); }
  std::optional<double> quantity() const { return number(session_orders_detail::kQuantity, record().quantity); }
  std::optional<double> limit_price() const { return number(session_orders_detail::kLimitPrice, record().limit_price); }
  std::optional<double> average_price() const { return number(session_orders_detail::kAveragePrice, record().average_price); }
  std::optional<double> filled_quantity() const {
    return number(session_orders_detail::kFilledQuantity, record().filled_quantity);
  }
  // Whether the order has a transaction or issue time; `time_key` is "" when not.
  bool has_time() const { return (record().present & session_orders_detail::kTime) != 0; }
  std::string_view time_key() const { return record().time_key(); }
  bool terminal() const { return (record().present & session_orders_detail::kTerminal) != 0; }
  bool buy() const { return (record().present & session_orders_detail::kBuy) != 0; }
  LegEffect effect() const { return record().effect; }

  const session_orders_detail::CompactOrder& record() const { return entry_->record; }
  const session_orders_detail::Entry& entry() const { return *entry_; }

  friend bool operator==(const SessionOrder& a, const SessionOrder& b) { return a.entry_ == b.entry_; }

 private:
  std::optional<std::string_view> text(StringId id) const {
    if (id == kNoString) return std::nullopt;
    return strings_->text(id);
  }
  std::optional<double> number(std::uint8_t bit, double value) const {
    if ((record().present & bit) == 0) return std::nullopt;
    return value;
  }

  const StringTable* strings_;
  const session_orders_detail::Entry* entry_;
};

class SessionOrders {
 public:
  SessionOrders() = default;
  // Orders under the given keys, as `put` would keep them (tests and benchmarks build scenes so).
  SessionOrders(std::initializer_list<std::pair<std::string, Order>> orders);

  // Folds in the newest report of an order under its key (chain id, else order id); an order
  // without either is left out. An order the broker names anew under the same order code (a
  // finished IBKR order is named by its permanent id only) replaces its row rather than standing
  // beside it. A report without an average price keeps the one known for the same filled
  // quantity.
  void fold(const Order& order);
  // Keeps what the readers need of `order` under `key`, replacing the record there.
  SessionOrder put(std::string_view key, const Order& order);
  // Drops every order and the texts they named.
  void clear();

  std::size_t size() const { return entries_.size() - vacant_.size(); }
  bool empty() const { return size() == 0; }
  bool contains(std::string_view key) const { return number_of(key).has_value(); }
  std::optional<SessionOrder> find(std::string_view key) const;
  // The order under `key`, which must be there.
  SessionOrder at(std::string_view key) const;

  // The view of one of this container's entries.
  SessionOrder row(const session_orders_detail::Entry& entry) const { return SessionOrder(strings_, entry); }

  // Calls `visit(SessionOrder)` for each order, in no particular order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const auto& entry : entries_) {
      if ((entry.record.present & session_orders_detail::kVacant) == 0) visit(SessionOrder(strings_, entry));
    }
  }

 private:
  StringId intern(const std::optional<std::string>& text);
  std::optional<std::uint32_t> number_of(std::string_view key) const;
  // `put`, answering the entry's number.
  std::uint32_t store(std::string_view key, const Order& order);
  // The number of the entry under `key`, made (in the place of one that left, if any) when new.
  std::uint32_t entry_for(std::string_view key);
  void rename(std::uint32_t number, std::string_view key);
  void set_code(std::uint32_t number, std::string_view code);
  void vacate(std::uint32_t number);

  // How the indexes read an entry's texts.
  auto key_of() const {
    return [this](std::uint32_t number) { return entries_[number].key.view(); };
  }
  auto code_of() const {
    return [this](std::uint32_t number) { return entries_[number].code.view(); };
  }

  StringTable strings_;
  // A deque never moves its elements, so views stay valid as it grows.
  std::deque<session_orders_detail::Entry> entries_;
  std::vector<std::uint32_t> vacant_;  // numbers of vacant entries
  TextIndex by_key_;
  TextIndex by_code_;  // entries with a non-empty order code
};

}  // namespace ztx
