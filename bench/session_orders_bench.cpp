// Memory of a day's session orders: the heap bytes per order that 100,000 orders like a busy
// DXtrade day's (filled opening and closing orders, some working) cost once folded, as the
// session keeps them (`bytes_per_session_order`: records, string table and the two indexes),
// beside the same orders kept as full `Order`s by key (`bytes_per_full_order`), which is what a
// table of whole records would cost. Also the time to fold the day in.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "session_orders.hpp"
#include "records.hpp"

namespace ztx {
namespace {

constexpr int kOrders = 100'000;
constexpr std::int64_t kMorningMs = 1'765'800'000'000;
const char* const kSymbols[] = {"AAPL", "MSFT", "NVDA", "AMZN", "TSLA", "META", "GOOGL", "SPY"};

// One order as the DXtrade connector hands it over: times made text from the broker's stamps.
Order day_order(int i) {
  const bool working = i % 10 == 0;
  const double quantity = (i % 3 == 0 ? -1.0 : 1.0) * (1 + i % 5);
  const double price = 100.0 + (i % 97) * 0.25;
  const std::int64_t at = kMorningMs + static_cast<std::int64_t>(i) * 250;
  Order o;
  o.account = "PAPER-1";
  o.order_id = std::to_string(100'000 + i);
  o.order_code = "OC" + std::to_string(100'000 + i);
  o.version = 1;
  o.client_order_id = "c-" + std::to_string(10'000'000 + i);
  o.action_code = "NEW";
  o.leg_count = 1;
  o.type = "LIMIT";
  o.instrument = kSymbols[i % 8];
  o.status = working ? "WORKING" : "COMPLETED";
  o.final_status = !working;
  o.tif = "DAY";
  OrderLeg leg{.instrument = o.instrument,
               .position_effect = i % 3 == 0 ? "CLOSING" : "OPENING",
               .price = price,
               .leg_ratio = 1,
               .quantity = quantity,
               .filled_quantity = working ? 0.0 : std::fabs(quantity),
               .remaining_quantity = working ? std::fabs(quantity) : 0.0};
  if (!working) leg.average_price = price;
  o.legs = std::vector<OrderLeg>{leg};
  o.order_chain_id = std::to_string(500'000 + i);
  o.quantity = quantity;
  o.limit_price = price;
  if (!working) o.average_price = price;
  o.filled_quantity = working ? 0.0 : std::fabs(quantity);
  o.remaining_quantity = working ? std::fabs(quantity) : 0.0;
  o.time_in_force = "DAY";
  o.created_time = at;
  o.modified_time = at + 100;
  if (!working) o.last_fill_time = at + 100;
  o.issue_time = epoch_ms_to_iso(at);
  o.transaction_time = epoch_ms_to_iso(at + 100);
  return o;
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Heap bytes per order that `keep(order)` leaves behind, over `kOrders` orders made one at a time
// (as reports arrive), the order itself freed each time.
template <class Keep>
double bytes_per_order(Keep&& keep) {
  const std::size_t before = heap_in_use();
  for (int i = 0; i < kOrders; ++i) keep(day_order(i));
  return static_cast<double>(heap_in_use() - before) / kOrders;
}

void BM_SessionOrdersOfADay(benchmark::State& state) {
  double bytes = 0;
  for (auto _ : state) {
    SessionOrders orders;
    bytes = bytes_per_order([&](const Order& o) { orders.fold(o); });
    benchmark::DoNotOptimize(orders.size());
  }
  state.counters["bytes_per_session_order"] = bytes;
}
BENCHMARK(BM_SessionOrdersOfADay)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FullOrdersOfADay(benchmark::State& state) {
  double bytes = 0;
  for (auto _ : state) {
    std::map<std::string, Order> orders;
    bytes = bytes_per_order([&](const Order& o) { orders.insert_or_assign(std::string(order_key(o)), o); });
    benchmark::DoNotOptimize(orders.size());
  }
  state.counters["bytes_per_full_order"] = bytes;
}
BENCHMARK(BM_FullOrdersOfADay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ztx

BENCHMARK_MAIN();
