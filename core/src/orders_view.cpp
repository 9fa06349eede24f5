/*
 * Sorts the session's orders newest first and works out the realized profit of closing orders by
 * matching them, first in first out, with opening fills of the same symbol. Each order is reduced
 * to a small sort key that points back to its entry, so sorting moves keys and not records.
 * `OrdersView::rebuild` collects, sorts and then matches; the results share the sorted keys'
 * indexes, so the matching has to come last.
 */
#include "orders_view.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>

namespace ztx {

namespace {

// Below this an opening fill counts as used up (float residue of partial matches).
constexpr double kUsedUp = 0.0001;

using orders_view_detail::SortKey;
using session_orders_detail::CompactOrder;
using session_orders_detail::kAveragePrice;
using session_orders_detail::kBuy;
using session_orders_detail::kFilledQuantity;
using session_orders_detail::kTerminal;

constexpr std::size_t kPrefixBytes = sizeof(SortKey::prefix);

SortKey sort_key(SessionOrder order) {
  const auto& record = order.record();
  std::array<std::uint64_t, 3> words{};
  static_assert(sizeof(words) == sizeof(record.time_head));
  std::memcpy(words.data(), record.time_head.data(), sizeof(words));
  // Byte order is made big-endian so that comparing two words as integers gives the same answer as
  // comparing their bytes from left to right; unswapped, the last byte of each word would weigh
  // most.
  if constexpr (std::endian::native == std::endian::little) {
    for (std::uint64_t& word : words) word = std::byteswap(word);
  }
  return SortKey{words, record.time_size, &order.entry()};
}

void collect_keys(const SessionOrders& orders, std::vector<SortKey>& keys) {
  keys.clear();
  keys.reserve(orders.size());
  orders.for_each([&](SessionOrder order) { keys.push_back(sort_key(order)); });
}

// Byte-wise comparison of two time keys: <0, 0, >0.
int compare_time_keys(const SortKey& a, const SortKey& b) {
  for (std::size_t w = 0; w < a.prefix.size(); ++w) {
    if (a.prefix[w] != b.prefix[w]) return a.prefix[w] < b.prefix[w] ? -1 : 1;
  }
  // The prefixes are equal here. If both keys fit in the prefix, length decides and the shorter
  // sorts lower; otherwise the full keys must be compared.
  if (a.key_size <= kPrefixBytes && b.key_size <= kPrefixBytes) {
    return a.key_size == b.key_size ? 0 : (a.key_size < b.key_size ? -1 : 1);
  }
  const auto c = a.entry->record.time_key().compare(b.entry->record.time_key());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Newest first; equal time keys in key order (keys are unique, so the order is total).
void sort_newest_first(std::vector<SortKey>& keys) {
  std::ranges::sort(keys, [](const SortKey& a, const SortKey& b) {
    const int c = compare_time_keys(a, b);
    return c != 0 ? c > 0 : a.entry->key.view() < b.entry->key.view();
  });
}

// Calls `visit(i)` for each index of `newest_first`, oldest first with equal time keys in key
// order: the keys walked backwards one run of equal time keys at a time, each run forwards.
template <class Visit>
void for_each_oldest_first(const std::vector<SortKey>& newest_first, Visit&& visit) {
  // With times 5, 3, 3, 1 at indexes 0 to 3, the visits go 3, then 1 and 2, then 0. Plain backward
  // iteration would visit 2 before 1 and break the key order among equal times.
  for (std::size_t end = newest_first.size(); end > 0;) {
    std::size_t begin = end - 1;
    while (begin > 0 && compare_time_keys(newest_first[begin - 1], newest_first[end - 1]) == 0) --begin;
    for (std::size_t i = begin; i < end; ++i) visit(i);
    end = begin;
  }
}

// A symbol fills can be matched under: the interned id of a present, non-empty one.
std::optional<StringId> match_symbol(const SessionOrders& orders, const SortKey& key) {
  const SessionOrder order = orders.row(*key.entry);
  if (order.instrument().value_or(std::string_view()).empty()) return std::nullopt;
  return key.entry->record.instrument;
}

// `quantity` is what is still unmatched; it shrinks as closing orders use the fill up.
struct OpenFill {
  double price;
  double quantity;
};

// `results` follow `newest_first`.
void match_closing_fills(const SessionOrders& orders, const std::vector<SortKey>& newest_first,
                         std::vector<std::optional<double>>& results) {
  // `present` also carries plain flags: `kTerminal` and `kBuy` are tested the same way as the bits
  // for optional numbers.
  const auto has = [](const CompactOrder& row, std::uint8_t bit) { return (row.present & bit) != 0; };
  // Same symbol, same id: the queues go by id.
  std::unordered_map<StringId, std::deque<OpenFill>> opening_queues;
  // The first pass fills the queues completely before any closing order is matched. Walking oldest
  // first puts the oldest fill at the front of each queue.
  for_each_oldest_first(newest_first, [&](std::size_t i) {
    const CompactOrder& row = newest_first[i].entry->record;
    if (row.effect != LegEffect::Opening || !has(row, kTerminal)) return;
    if (!has(row, kAveragePrice) || !has(row, kFilledQuantity)) return;
    if (row.filled_quantity == 0.0 || std::isnan(row.filled_quantity)) return;
    const auto symbol = match_symbol(orders, newest_first[i]);
    if (!symbol) return;
    opening_queues[*symbol].push_back({row.average_price, std::fabs(row.filled_quantity)});
  });

  // Sized before the early return, so there is one slot per order even when nothing can be
  // matched.
  results.assign(newest_first.size(), std::nullopt);
  if (opening_queues.empty()) return;
  for_each_oldest_first(newest_first, [&](std::size_t i) {
    const CompactOrder& row = newest_first[i].entry->record;
    if (row.effect != LegEffect::Closing || !has(row, kTerminal) || !has(row, kAveragePrice)) return;
    const double quantity = has(row, kFilledQuantity) ? std::fabs(row.filled_quantity) : 0.0;
    // Written as a negated comparison so that a NaN quantity is turned away too.
    if (!(quantity > 0.0) || newest_first[i].entry->key.view().empty()) return;
    const auto symbol = match_symbol(orders, newest_first[i]);
    if (!symbol) return;
    const auto queue = opening_queues.find(*symbol);
    if (queue == opening_queues.end()) return;

    double pnl = 0.0;
    double remaining = quantity;
    auto& fills = queue->second;
    // Each round either uses up the front fill, which is then dropped, or brings `remaining` to
    // zero, so the loop ends. Quantity left over once the queue is empty adds nothing to the
    // profit.
    while (remaining > 0.0 && !fills.empty()) {
      OpenFill& front = fills.front();
      const double matched = std::min(remaining, front.quantity);
      // Opening fills of 100 at 10 and 50 at 12, closed by a sell of 120 at 13, give 3 × 100 + 1 ×
      // 20 = 320 and leave 30 at 12. A closing buy gains when its price is below the opening one,
      // hence the swapped subtraction.
      pnl += (has(row, kBuy) ? front.price - row.average_price : row.average_price - front.price) * matched;
      front.quantity -= matched;
      remaining -= matched;
      if (front.quantity < kUsedUp) fills.pop_front();
    }
    results[i] = pnl;
  });
}

}  // namespace

std::vector<SessionOrder> sorted_order_refs(const SessionOrders& orders) {
  std::vector<SortKey> keys;
  collect_keys(orders, keys);
  sort_newest_first(keys);
  std::vector<SessionOrder> refs;
  refs.reserve(keys.size());
  for (const SortKey& key : keys) refs.push_back(orders.row(*key.entry));
  return refs;
}

// The view keeps the address of `orders` and pointers to its entries, not copies, so `orders` must
// outlive their use.
void OrdersView::rebuild(const SessionOrders& orders) {
  orders_ = &orders;
  collect_keys(orders, newest_first_);
  sort_newest_first(newest_first_);
  match_closing_fills(orders, newest_first_, realized_pnl_);
}

}  // namespace ztx
