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

using orders_view_detail::Effect;
using orders_view_detail::FillFacts;
using orders_view_detail::SortKey;

constexpr std::size_t kPrefixBytes = sizeof(SortKey::prefix);

std::array<std::uint64_t, 3> prefix_words(std::string_view key) {
  std::array<char, kPrefixBytes> bytes{};
  // An order without a time has an empty key whose data() may be null: memcpy must not see it.
  if (!key.empty()) std::memcpy(bytes.data(), key.data(), std::min(key.size(), bytes.size()));
  std::array<std::uint64_t, 3> words{};
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::memcpy(&words[w], bytes.data() + w * 8, 8);
    if constexpr (std::endian::native == std::endian::little) words[w] = std::byteswap(words[w]);
  }
  return words;
}

Effect first_leg_effect(const Order& order) {
  if (!order.legs || order.legs->empty() || !order.legs->front().position_effect) return Effect::Other;
  const std::string_view effect = *order.legs->front().position_effect;
  if (effect == std::string_view("OPENING")) return Effect::Opening;
  if (effect == std::string_view("CLOSING")) return Effect::Closing;
  return Effect::Other;
}

SortKey sort_key(const Order& order, std::uint32_t rank) {
  const std::string_view key = time_key(order);
  return SortKey{prefix_words(key), static_cast<std::uint32_t>(std::min<std::size_t>(key.size(), UINT32_MAX)),
                 rank, &order};
}

FillFacts fill_facts(const Order& order) {
  FillFacts f;
  if (order.instrument) f.instrument = *order.instrument;
  f.has_average_price = order.average_price.has_value();
  f.average_price = order.average_price.value_or(0.0);
  f.has_filled_quantity = order.filled_quantity.has_value();
  f.filled_quantity = order.filled_quantity.value_or(0.0);
  f.terminal = is_terminal_status(order.status);
  f.buy = order.side && std::string_view(*order.side) == std::string_view("BUY");
  f.has_key = !order_key(order).empty();
  f.effect = first_leg_effect(order);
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
  const auto c = time_key(*a.order).compare(time_key(*b.order));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Newest first; equal time keys in key order.
void sort_newest_first(std::vector<SortKey>& keys) {
  std::ranges::sort(keys, [](const SortKey& a, const SortKey& b) {
    const int c = compare_time_keys(a, b);
    return c != 0 ? c > 0 : a.rank < b.rank;
  });
}

void order_pointers(const std::vector<SortKey>& keys, std::vector<const Order*>& refs) {
  refs.clear();
  refs.reserve(keys.size());
  for (const SortKey& key : keys) refs.push_back(key.order);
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

  std::unordered_map<std::string_view, std::deque<OpenFill>> opening_queues;
  for (const std::uint32_t index : oldest_first) {
    const FillFacts& row = facts[newest_first[index].rank];
    if (row.effect != Effect::Opening || !row.terminal) continue;
    if (!row.has_average_price || !row.has_filled_quantity) continue;
    if (row.filled_quantity == 0.0 || std::isnan(row.filled_quantity)) continue;
    if (row.instrument.empty()) continue;
    opening_queues[row.instrument].push_back({row.average_price, std::fabs(row.filled_quantity)});
  }

  results.assign(newest_first.size(), std::nullopt);
  if (opening_queues.empty()) return;
  for (const std::uint32_t index : oldest_first) {
    const FillFacts& row = facts[newest_first[index].rank];
    if (row.effect != Effect::Closing || !row.terminal || !row.has_average_price) continue;
    const double quantity = row.has_filled_quantity ? std::fabs(row.filled_quantity) : 0.0;
    if (!(quantity > 0.0) || !row.has_key) continue;
    const auto queue = opening_queues.find(row.instrument);
    if (queue == opening_queues.end()) continue;

    double pnl = 0.0;
    double remaining = quantity;
    auto& fills = queue->second;
    while (remaining > 0.0 && !fills.empty()) {
      OpenFill& front = fills.front();
      const double matched = std::min(remaining, front.quantity);
      pnl += (row.buy ? front.price - row.average_price : row.average_price - front.price) * matched;
      front.quantity -= matched;
      remaining -= matched;
      if (front.quantity < kUsedUp) fills.pop_front();
    }
    results[index] = pnl;
  }
}

}  // namespace

std::string_view time_key(const Order& order) {
  if (order.transaction_time) return *order.transaction_time;
  if (order.issue_time) return *order.issue_time;
  return {};
}

bool is_terminal_status(const std::optional<std::string>& status) {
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

std::vector<const Order*> sorted_order_refs(const SessionOrders& orders) {
  std::vector<SortKey> keys;
  keys.reserve(orders.size());
  std::uint32_t rank = 0;
  for (const auto& entry : orders) keys.push_back(sort_key(entry.second, rank++));
  sort_newest_first(keys);
  std::vector<const Order*> refs;
  order_pointers(keys, refs);
  return refs;
}

std::vector<Order> sorted_orders(const SessionOrders& orders) {
  std::vector<Order> copies;
  copies.reserve(orders.size());
  for (const Order* order : sorted_order_refs(orders)) copies.push_back(*order);
  return copies;
}

void OrdersView::rebuild(const SessionOrders& orders) {
  keys_.clear();
  facts_.clear();
  keys_.reserve(orders.size());
  facts_.reserve(orders.size());
  std::uint32_t rank = 0;
  for (const auto& entry : orders) {
    keys_.push_back(sort_key(entry.second, rank++));
    facts_.push_back(fill_facts(entry.second));
  }
  sort_newest_first(keys_);
  order_pointers(keys_, newest_first_);
  match_closing_fills(keys_, facts_, oldest_first_, realized_pnl_);
}

}  // namespace ztx
