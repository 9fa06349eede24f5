// Cost of one pushed DXtrade frame on its way into the screen's state: frame text → messages →
// events → AppState::apply, as the push thread and the event loop share it.
// Budget: at least 1,000,000 QUOTE frames per second on one core (items_per_second).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "dxtrade/types.hpp"
#include "dxtrade/types_detail.hpp"
#include "state.hpp"

namespace {

using namespace ztx;
using namespace ztx::dxtrade;

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// 64 frames over 16 symbols, with a length prefix as the push channel asks for.
std::vector<std::string> quote_frames() {
  const char* symbols[] = {"AAPL", "MSFT", "NVDA", "AMZN", "GOOGL", "META", "TSLA", "BRK.B",
                           "JPM",  "V",    "UNH",  "XOM",  "JNJ",   "WMT",  "PG",   "SPY"};
  std::vector<std::string> frames;
  for (int i = 0; i < 64; ++i) {
    const double mid = 100.0 + i * 3.17;
    std::string json = fmt::format(
        R"({{"type":"QUOTE","accountId":"ACC-1001","body":[{{"symbol":"{}","bid":{:.2f},"ask":{:.2f},"markPrice":{:.3f},"date":{}}}]}})",
        symbols[i % 16], mid - 0.01, mid + 0.01, mid, 1700000000000LL + i * 137);
    frames.push_back(fmt::format("{}|{}", utf16_length(json), json));
  }
  return frames;
}

void run_frames(benchmark::State& state, const std::vector<std::string>& frames, detail::QuotePath path) {
  AppState app;
  std::size_t i = 0;
  for (auto _ : state) {
    auto frame = detail::parse_frame(frames[i++ & 63], path);
    for (auto& message : frame.messages) {
      for (auto& e : std::move(message).into_broker_events()) app.apply(std::move(e));
    }
  }
  benchmark::DoNotOptimize(app.quotes.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_QuoteFrameToState(benchmark::State& state) {
  const auto frames = quote_frames();
  run_frames(state, frames, detail::QuotePath::Fast);
}
BENCHMARK(BM_QuoteFrameToState);

// Only the decoding half (frame → messages → events), without the state.
void BM_QuoteFrameToEvents(benchmark::State& state) {
  const auto frames = quote_frames();
  std::size_t i = 0, events = 0;
  for (auto _ : state) {
    for (auto& message : parse_atmosphere_frame(frames[i++ & 63]).messages) {
      events += std::move(message).into_broker_events().size();
    }
  }
  benchmark::DoNotOptimize(events);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_QuoteFrameToEvents);

// The same frames through the general JSON reader, for comparison.
void BM_QuoteFrameToStateGeneral(benchmark::State& state) {
  const auto frames = quote_frames();
  run_frames(state, frames, detail::QuotePath::General);
}
BENCHMARK(BM_QuoteFrameToStateGeneral);

// A batch of five orders: the general path with order normalisation.
void BM_OrdersFrameToState(benchmark::State& state) {
  std::string body = "[";
  for (int i = 0; i < 5; ++i) {
    body += fmt::format(
        R"({}{{"orderId":{},"orderChainId":{},"type":"LIMIT","status":"WORKING","quantity":-{},"limitPrice":101.25,"tif":"DAY","createdTime":1700000000000,"modifiedTime":1700000001000,"instruments":{{"AAPL":{{"id":1}}}},"legs":[{{"instrument":"AAPL","positionEffect":"OPENING","price":101.25,"quantity":1}}]}})",
        i ? "," : "", 1000 + i, 2000 + i, i + 1);
  }
  body += "]";
  const std::string json = R"({"type":"ORDERS","accountId":"ACC-1001","body":)" + body + "}";
  const std::vector<std::string> frames(64, fmt::format("{}|{}", utf16_length(json), json));
  AppState app;
  app.apply(event::Accounts{{Account{.id = "ACC-1001"}}, Account{.id = "ACC-1001"}});
  std::size_t i = 0;
  for (auto _ : state) {
    for (auto& message : parse_atmosphere_frame(frames[i++ & 63]).messages) {
      for (auto& e : std::move(message).into_broker_events()) app.apply(std::move(e));
    }
  }
  benchmark::DoNotOptimize(app.orders.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_OrdersFrameToState);

}  // namespace

BENCHMARK_MAIN();
