// Screen cost: one 200×50 frame drawn and diffed with 10,000 and 1,000 session orders (sorting and
// realized P&L included), the same 10,000 with a 50-symbol watchlist and a 390-candle chart shown,
// the bytes the terminal gets for an unchanged frame (budget 0) and for a frame where one quote
// changed (budget 64), and the cost of folding one quote into its minute's candle.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "app.hpp"
#include "candles.hpp"
#include "chart_panel.hpp"
#include "session_scene.hpp"
#include "render.hpp"
#include "termkit/backend.hpp"
#include "termkit/renderer.hpp"

namespace ztx {
namespace {

constexpr uint16_t kWidth = 200;
constexpr uint16_t kHeight = 50;

// An order book like a busy session's: opening and closing fills across 20 symbols, some working.
void fill_session(App& app, int count) {
  SessionScene::active_symbol(app.desk.session, "SYM7");
  SessionScene::state(app.desk.session).quotes["SYM7"] = PriceQuote{"SYM7", 101.25, 101.5, 101.3, std::nullopt};
  for (int i = 0; i < 20; ++i) {
    Position p;
    p.symbol = "SYM" + std::to_string(i);
    p.quantity = i - 10;
    p.cost = 1000.0 + i;
    SessionScene::state(app.desk.session).positions.push_back(p);
  }
  for (int i = 0; i < count; ++i) {
    Order o;
    o.order_id = "ord-" + std::to_string(i);
    o.instrument = "SYM" + std::to_string(i % 20);
    o.side = i % 3 == 0 ? "SELL" : "BUY";
    o.type = "LIMIT";
    o.status = i % 10 == 0 ? "WORKING" : "FILLED";
    o.quantity = 1 + i % 7;
    o.filled_quantity = o.quantity;
    o.limit_price = 100.0 + i % 13;
    o.average_price = 100.0 + i % 11;
    const int seconds = i % 86400;
    o.transaction_time = "2024-05-01T" + std::to_string(10 + seconds / 3600 % 10) + ":" +
                         std::to_string(10 + seconds / 60 % 50) + ":" + std::to_string(10 + seconds % 50) + ".000Z";
    OrderLeg leg;
    leg.position_effect = i % 3 == 0 ? "CLOSING" : "OPENING";
    o.legs = std::vector<OrderLeg>{leg};
    SessionScene::orders(app.desk.session).put(*o.order_id, o);
  }
  app.selection.focus = Focus::Orders;
  app.selection.orders.selected = 3;
}

Config bench_config() {
  Config config;
  config.broker.base_url = "https://trade.example";
  return config;
}

void draw(termkit::Renderer& renderer, App& app) {
  auto drawn = renderer.draw([&](termkit::Frame& frame) { draw_frame(frame, app); });
  if (!drawn) std::abort();
}

// Times whole frames of `app` after a first one.
void time_frames(benchmark::State& state, App& app) {
  termkit::TestBackend backend(termkit::Size{kWidth, kHeight});
  termkit::Renderer renderer(backend);
  draw(renderer, app);
  for (auto _ : state) {
    draw(renderer, app);
    benchmark::DoNotOptimize(backend.take_output());
  }
}

void frame_time(benchmark::State& state) {
  App app(bench_config(), ConfigEditor{});
  fill_session(app, static_cast<int>(state.range(0)));
  time_frames(state, app);
}
BENCHMARK(frame_time)->Arg(10'000)->Arg(1'000)->Unit(benchmark::kMillisecond);

// 2025-01-02 14:30 UTC: the chart's last minute.
constexpr std::int64_t kChartEndMs = 1'735'828'200'000;

// Fifty watched symbols with quotes, and a regular session's 390 candles of the active one.
void watch_and_chart(App& app) {
  std::string list;
  AppState& state = SessionScene::state(app.desk.session);
  for (int i = 0; i < 50; ++i) {
    const std::string symbol = "SYM" + std::to_string(i);
    list += symbol + "\n";
    state.quotes[symbol] = PriceQuote{symbol, 100.0 + i, 100.05 + i, 100.02 + i, std::nullopt};
    state.quotes[symbol].close = 99.0 + i;
  }
  app.use_watchlist(Watchlist::parse(list), {}, {});
  CandleSeries& series = state.candles.series["SYM7"];
  double price = 101.3;
  for (int m = 0; m < 390; ++m) {
    const std::int64_t at = kChartEndMs - (389 - m) * 60'000;
    for (int tick = 0; tick < 4; ++tick) {
      price += ((m * 7 + tick * 3) % 11 - 5) * 0.01;
      series.fold(at + tick * 10'000, price);
    }
  }
  app.chart.shown = true;
}

void frame_watchlist_chart(benchmark::State& state) {
  App app(bench_config(), ConfigEditor{});
  fill_session(app, 10'000);
  watch_and_chart(app);
  time_frames(state, app);
}
BENCHMARK(frame_watchlist_chart)->Unit(benchmark::kMillisecond);

// One quote into the live minute of a day-long series, as the state folds every quote.
void chart_candle_update(benchmark::State& state) {
  CandleSeries series;
  for (int m = 0; m < CandleSeries::kMinutesKept; ++m) series.fold(kChartEndMs - (1439 - m) * 60'000, 100.0);
  double price = 100.0;
  std::int64_t at = kChartEndMs;
  for (auto _ : state) {
    price = price == 100.0 ? 100.01 : 100.0;
    at += 10;
    series.fold(at, price);
    benchmark::DoNotOptimize(series.candles().back());
  }
}
BENCHMARK(chart_candle_update)->Unit(benchmark::kNanosecond);

// Bytes written for one frame after `change` (run before each draw) on a drawn 1,000-order screen;
// the benchmark fails when they exceed `budget`.
void frame_bytes(benchmark::State& state, const std::function<void(App&)>& change, std::size_t budget,
                 const char* over_budget) {
  App app(bench_config(), ConfigEditor{});
  fill_session(app, 1'000);
  termkit::TestBackend backend(termkit::Size{kWidth, kHeight});
  termkit::Renderer renderer(backend);
  draw(renderer, app);
  backend.take_output();
  std::size_t bytes = 0;
  for (auto _ : state) {
    change(app);
    draw(renderer, app);
    bytes = backend.take_output().size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  if (bytes > budget) state.SkipWithError(over_budget);
}

void unchanged_frame_bytes(benchmark::State& state) {
  frame_bytes(state, [](App&) {}, 0, "an unchanged frame wrote bytes (budget 0)");
}
BENCHMARK(unchanged_frame_bytes)->Unit(benchmark::kMillisecond);

void one_quote_change_bytes(benchmark::State& state) {
  double bid = 101.25;
  frame_bytes(
      state,
      [&bid](App& app) {
        bid = bid == 101.25 ? 101.26 : 101.25;
        SessionScene::state(app.desk.session).quotes["SYM7"].bid = bid;
      },
      64, "a one-quote change wrote more than 64 bytes");
}
BENCHMARK(one_quote_change_bytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ztx

BENCHMARK_MAIN();
