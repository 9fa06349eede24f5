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

using orders_view_detail::FillFacts;
using session_orders_detail::kAveragePrice;
using session_orders_detail::kBuy;
using session_orders_detail::kFilledQuantity;
using session_orders_detail::kTerminal;
using orders_view_detail::SortKey;

constexpr std::size_t kPrefixBytes = sizeof(SortKey::prefix);

SortKey sort_key(SessionOrder order, std::uint32_t rank) {
  const auto& record = order.record();
  std::array<std::uint64_t, 3> words{};
  static_assert(sizeof(words) == sizeof(record.time_head));
  std::memcpy(words.data(), record.time_head.data(), sizeof(words));
  if constexpr (std::endian::native == std::endian::little) {
    for (std::uint64_t& word : words) word = std::byteswap(word);
  }
  return SortKey{words, record.time_size, rank, &order.entry()};
}

FillFacts fill_facts(SessionOrder order) {
  const auto& record = order.record();
  FillFacts f;
  f.average_price = record.average_price;
  f.filled_quantity = record.filled_quantity;
  if (!order.instrument().value_or(std::string_view()).empty()) f.symbol = record.instrument;
  f.present = record.present;
  f.has_key = !order.key().empty();
  f.effect = record.effect;
  return f;
}

// Byte-wise comparison of two time keys: <0, 0, >0.
int compare_time_keys(const SortKey& a, const SortKey& b) {
  for (std::size_t w = 0; w < a.prefix.size(); ++w) {
    if (a.prefix[w] != b.prefix[w]) return a.prefix[w] < b.prefix[w] ? -1 : 1;
  }
  if (a.key_size <= kPrefixBytes && b.key_size <= kPrefixBytes) {
    return a.key_size == b.key_size ? 0 : (a.key_size < b.key_size ? -1 : 1);
  }
  const auto c = a.entry->second.time_key().compare(b.entry->second.time_key());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Newest first; equal time keys in key order.
void sort_newest_first(std::vector<SortKey>& keys) {
  std::ranges::sort(keys, [](const SortKey& a, const SortKey& b) {
    const int c = compare_time_keys(a, b);
    return c != 0 ? c > 0 : a.rank < b.rank;
  });
}

void order_rows(const SessionOrders& orders, const std::vector<SortKey>& keys, std::vector<SessionOrder>& refs) {
  refs.clear();
  refs.reserve(keys.size());
  for (const SortKey& key : keys) refs.push_back(orders.row(*key.entry));
}

struct OpenFill {
  double price;
  double quantity;
};

// `newest_first` are sorted keys whose ranks index `facts`; `results` follow `newest_first`.
void match_closing_fills(const std::vector<SortKey>& newest_first, const std::vector<FillFacts>& facts,
                         std::vector<std::uint32_t>& oldest_first,
                         std::vector<std::optional<double>>& results) {
  // Oldest first with equal time keys in key order: the newest-first keys walked backwards one
  // run of equal time keys at a time, each run forwards.
  oldest_first.clear();
  oldest_first.reserve(newest_first.size());
  for (std::size_t end = newest_first.size(); end > 0;) {
    std::size_t begin = end - 1;
    while (begin > 0 && compare_time_keys(newest_first[begin - 1], newest_first[end - 1]) == 0) --begin;
    for (std::size_t i = begin; i < end; ++i) oldest_first.push_back(static_cast<std::uint32_t>(i));
    end = begin;
  }

  // Same symbol, same id: the queues go by id.
  std::unordered_map<StringId, std::deque<OpenFill>> opening_queues;
  for (const std::uint32_t index : oldest_first) {
    const FillFacts& row = facts[newest_first[index].rank];
    if (row.effect != LegEffect::Opening || !row.has(kTerminal)) continue;
    if (!row.has(kAveragePrice) || !row.has(kFilledQuantity)) continue;
    if (row.filled_quantity == 0.0 || std::isnan(row.filled_quantity)) continue;
    if (row.symbol == kNoString) continue;
    opening_queues[row.symbol].push_back({row.average_price, std::fabs(row.filled_quantity)});
  }

  results.assign(newest_first.size(), std::nullopt);
  if (opening_queues.empty()) return;
  for (const std::uint32_t index : oldest_first) {
    const FillFacts& row = facts[newest_first[index].rank];
    if (row.effect != LegEffect::Closing || !row.has(kTerminal) || !row.has(kAveragePrice)) continue;
    const double quantity = row.has(kFilledQuantity) ? std::fabs(row.filled_quantity) : 0.0;
    if (!(quantity > 0.0) || !row.has_key) continue;
    const auto queue = opening_queues.find(row.symbol);
    if (queue == opening_queues.end()) continue;

    double pnl = 0.0;
    double remaining = quantity;
    auto& fills = queue->second;
    while (remaining > 0.0 && !fills.empty()) {
      OpenFill& front = fills.front();
      const double matched = std::min(remaining, front.quantity);
      pnl += (row.has(kBuy) ? front.price - row.average_price : row.average_price - front.price) * matched;
      front.quantity -= matched;
      remaining -= matched;
      if (front.quantity < kUsedUp) fills.pop_front();
    }
    results[index] = pnl;
  }
}

}  // namespace

std::vector<SessionOrder> sorted_order_refs(const SessionOrders& orders) {
  std::vector<SortKey> keys;
  keys.reserve(orders.size());
  std::uint32_t rank = 0;
  orders.for_each([&](SessionOrder order) { keys.push_back(sort_key(order, rank++)); });
  sort_newest_first(keys);
  std::vector<SessionOrder> refs;
  order_rows(orders, keys, refs);
  return refs;
}

void OrdersView::rebuild(const SessionOrders& orders) {
  keys_.clear();
  facts_.clear();
  keys_.reserve(orders.size());
  facts_.reserve(orders.size());
  std::uint32_t rank = 0;
  orders.for_each([&](SessionOrder order) {
    keys_.push_back(sort_key(order, rank++));
    facts_.push_back(fill_facts(order));
  });
  sort_newest_first(keys_);
  order_rows(orders, keys_, newest_first_);
  match_closing_fills(keys_, facts_, oldest_first_, realized_pnl_);
}

}  // namespace ztx
