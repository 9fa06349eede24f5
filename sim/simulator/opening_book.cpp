// The day a new simulator wakes up to: the paper account already holds two positions and shows a
// few orders of the day (filled, a round trip with a profit, a cancel, two still working), so a
// client has something to draw at once; the live account holds one position.
#include <cmath>

#include <fmt/format.h>

#include "broker.hpp"

namespace ztx::sim {

namespace {

constexpr EpochMs kMinute = 60'000;

double cents(double price) { return std::round(price * 100) / 100; }

struct SeedOrder {
  int account;  // 0 paper, 1 live
  const char* symbol;
  Side side;
  OrderType type;
  double quantity;
  double limit_offset;  // from the start mid, LIMIT only
  const char* tif;
  PositionEffect effect;
  EpochMs created_ago;
  enum class Then { Fill, Cancel, Work } then;
  double fill_offset;  // from the start mid
  EpochMs done_ago;
};

constexpr auto kOpen = PositionEffect::Opening;
constexpr auto kClose = PositionEffect::Closing;
using Then = SeedOrder::Then;

const SeedOrder kSeedOrders[] = {
    {0, "AAPL", Side::Buy, OrderType::Limit, 100, -1.35, "DAY", kOpen, 52 * kMinute, Then::Fill, -1.35, 51 * kMinute},
    {0, "TSLA", Side::Sell, OrderType::Market, 20, 0, "DAY", kOpen, 44 * kMinute, Then::Fill, 2.10, 44 * kMinute},
    {0, "SPY", Side::Buy, OrderType::Market, 10, 0, "DAY", kOpen, 38 * kMinute, Then::Fill, -1.50, 38 * kMinute},
    {0, "SPY", Side::Sell, OrderType::Limit, 10, 2.00, "DAY", kClose, 30 * kMinute, Then::Fill, 2.00, 21 * kMinute},
    {0, "NVDA", Side::Buy, OrderType::Limit, 25, -4.00, "DAY", kOpen, 27 * kMinute, Then::Cancel, 0, 16 * kMinute},
    {0, "MSFT", Side::Buy, OrderType::Limit, 10, -6.00, "DAY", kOpen, 9 * kMinute, Then::Work, 0, 0},
    {0, "AAPL", Side::Sell, OrderType::Limit, 50, 5.00, "GTC", kClose, 5 * kMinute, Then::Work, 0, 0},
    {1, "SPY", Side::Buy, OrderType::Limit, 10, -3.00, "DAY", kOpen, 180 * kMinute, Then::Fill, -3.00, 170 * kMinute},
};

}  // namespace

void Broker::seed_opening_book(EpochMs now) {
  for (const SeedOrder& seed : kSeedOrders) {
    const auto quote = market_.quote(seed.symbol);
    if (!quote) continue;  // a custom symbol list without this one
    const double mid = quote->mid();
    const std::int64_t order_id = next_order_id_++;
    const EpochMs created = now - seed.created_ago;
    Order order{.account_id = books_[static_cast<std::size_t>(seed.account)].account.id,
                .order_id = order_id,
                .chain_id = next_chain_id_++,
                .order_code = fmt::format("SIM-{}", order_id),
                .symbol = seed.symbol,
                .instrument_id = market_.instrument(seed.symbol)->id,
                .side = seed.side,
                .type = seed.type,
                .time_in_force = seed.tif,
                .position_effect = seed.effect,
                .quantity = seed.quantity,
                .created_ms = created,
                .modified_ms = created};
    if (seed.type == OrderType::Limit) order.limit_price = cents(mid + seed.limit_offset);
    order_index_.emplace(order_id, orders_.size());
    orders_.push_back(std::move(order));
    Order& stored = orders_.back();
    if (seed.then == Then::Fill) {
      fill(stored, cents(mid + seed.fill_offset), now - seed.done_ago);
    } else if (seed.then == Then::Cancel) {
      (void)cancel_locked(stored, now - seed.done_ago);
    }
  }
}

}  // namespace ztx::sim
