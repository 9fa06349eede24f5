// Cost of pushed DXtrade frames on their way into the screen's state: frame text → messages →
// events → AppState::apply, as the push thread and the event loop share it, in wall time.
// Budget: at least 1,000,000 QUOTE frames per second on one core (items_per_second).
// `--dump-quote-frames=PATH` writes the QUOTE frames, one a line, for node_json_parse.js.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dxtrade/push.hpp"
#include "dxtrade/push/internals.hpp"
#include "dxtrade_server/frames.hpp"
#include "state.hpp"

namespace {

using namespace ztx;
using namespace ztx::dxtrade;
using nlohmann::json;

// The generated frames and the signed-in state share this account; BM_OrdersFrameToState spells it
// out again inside its raw JSON, so a change here has to be made there too.
constexpr const char* kAccount = "ACC-1001";
// The generators index this table with a literal `% 16`: a shorter table would be read past its
// end, and added symbols would never be picked.
constexpr const char* kSymbols[] = {"AAPL", "MSFT", "NVDA", "AMZN", "GOOGL", "META",
                                    "TSLA", "BRK.B", "JPM", "V", "UNH", "XOM",
                                    "JNJ", "WMT", "PG", "SPY"};

// 64 frames over 16 symbols, with a length prefix as the push channel asks for.
std::vector<std::string> quote_frames() {
  std::vector<std::string> frames;
  // BM_QuoteFrameToEvents wraps its index with `& 63`, so this count has to stay 64 or that mask
  // has to change with it.
  for (int i = 0; i < 64; ++i) {
    const double mid = 100.0 + i * 3.17;
    // Doubled braces are fmt's escape for a literal brace. For i = 1 the mid is 103.17, so the
    // frame carries MSFT with bid 103.16, ask 103.18, markPrice 103.170 and date 1700000000137.
    frames.push_back(sim::atmosphere_frame({fmt::format(
        R"({{"type":"QUOTE","accountId":"{}","body":[{{"symbol":"{}","bid":{:.2f},"ask":{:.2f},"markPrice":{:.3f},"date":{}}}]}})",
        kAccount, kSymbols[i % 16], mid - 0.01, mid + 0.01, mid, 1700000000000LL + i * 137)}));
  }
  return frames;
}

// ---- A recorded-like mix, in the simulator door's shapes -------------------------------------

json dx_quote(int n) {
  // Each symbol keeps its own base price and the `n % 7` term moves it by cents: n = 20 gives
  // GOOGL at 50 + 45.2 + 0.06 = 95.26.
  const double mid = 50.0 + (n % 16) * 11.3 + (n % 7) * 0.01;
  return {{"symbol", kSymbols[n % 16]}, {"bid", mid - 0.01}, {"ask", mid + 0.01},
          {"markPrice", mid}, {"date", 1700000000000LL + n * 97}};
}

json dx_order(int n) {
  const std::string symbol = kSymbols[n % 16];
  // Odd orders have a negative quantity, while the filled and remaining amounts stay unsigned.
  // Order 3 is -103 at 100.75, filled 103, remaining 0; order 4 is +104 at 101, filled 0,
  // remaining 104.
  const double quantity = (n % 2 ? -1 : 1) * (100.0 + n), limit = 100.0 + n * 0.25;
  // Status, version and action code all hang on `n % 3`: a multiple of three is a filled version 1
  // with code NEW, the others are working versions 2 or 3 with code UPDATE.
  const bool filled = n % 3 == 0;
  const double done = filled ? 100.0 + n : 0;
  const json leg = {{"instrument", symbol}, {"positionEffect", "OPENING"}, {"price", limit},
                    {"legRatio", 1}, {"quantity", quantity}, {"filledQuantity", done},
                    {"remainingQuantity", 100.0 + n - done},
                    {"averagePrice", filled ? json(limit) : json()}};
  // The average price and the filled and remaining amounts are copied from the only leg, so order
  // and leg cannot disagree. An unfilled order has JSON null for its average price and last fill
  // time.
  return {{"orderId", 5000 + n}, {"orderCode", fmt::format("SIM-{}", 5000 + n)},
          {"version", 1 + n % 3}, {"clientOrderId", fmt::format("ztx-{}", n)},
          {"actionCode", n % 3 ? "UPDATE" : "NEW"},
          {"legCount", 1}, {"type", "LIMIT"}, {"status", filled ? "FILLED" : "WORKING"},
          {"finalStatus", filled}, {"tif", "DAY"}, {"legs", json::array({leg})},
          {"orderChainId", 5000 + n}, {"quantity", quantity}, {"limitPrice", limit},
          {"averagePrice", leg["averagePrice"]}, {"filledQuantity", leg["filledQuantity"]},
          {"remainingQuantity", leg["remainingQuantity"]},
          {"instruments", {{symbol, {{"id", 100 + n % 16}, {"symbol", symbol}}}}},
          {"createdTime", 1700000000000LL + n}, {"modifiedTime", 1700000000500LL + n},
          {"lastFillTime", filled ? json(1700000000500LL + n) : json()}};
}

json dx_position(int n) {
  const std::string symbol = kSymbols[n % 16];
  // Every fourth position is short, and the `+ 1` keeps the size from being zero. For n = 4 that
  // is -50 at 86, hence a cost of -4300.
  const double quantity = (n % 4 ? 1 : -1) * (10.0 * (n % 9 + 1)), price = 80.0 + n * 1.5;
  return {{"uid", fmt::format("{}-{}", kAccount, 100 + n % 16)}, {"accountId", kAccount},
          {"positionKey", {{"instrumentId", 100 + n % 16}, {"positionCode", symbol}}},
          {"quantity", quantity}, {"cost", quantity * price}, {"costBasis", price},
          {"openCost", quantity * price}, {"marginRate", 0.5}, {"time", 1700000000000LL + n},
          {"modifiedTime", 1700000001000LL + n}, {"userLogin", "trader"}, {"takeProfit", nullptr},
          {"stopLoss", nullptr}, {"symbol", symbol}};
}

json dx_metrics(int n) {
  // The dependent figures are computed from these two so that they add up: n = 4 gives equity
  // 250049.36 and open P&L 1487.16, hence a day's net of 321.5 + 1487.16 = 1808.66.
  const double equity = 250000.0 + n * 12.34, open_pl = 1500.0 - n * 3.21;
  return {{"allMetrics",
           {{"availableFunds", equity - 40000}, {"openPl", open_pl}, {"equity", equity},
            {"initialMargin", 40000.0}, {"maintenanceMargin", 20000.0}, {"netLiquidation", equity},
            {"cashWithoutLoan", 180000.0}, {"stockBuyingPower", 2 * (equity - 40000)},
            {"settledFunds", 180000.0}, {"dayClosedPl", 321.5}, {"dayNetPl", 321.5 + open_pl},
            {"dayOpenPl", open_pl}}}};
}

// Per 100 frames: 85 quotes (one in four carries three symbols), 5 metrics, 5 order reports of
// 1-3 orders and 5 position lists of 2-5 positions, spread as a session pushes them.
std::vector<std::string> mix_frames() {
  std::vector<std::string> frames;
  for (int i = 0; i < 100; ++i) {
    std::string text;
    // The remainders 4, 11 and 17 each occur five times in 100 frames, which leaves 85 for the
    // quotes.
    if (i % 20 == 4) {
      text = sim::envelope("ACCOUNT_METRICS", kAccount, dx_metrics(i));
    } else if (i % 20 == 11) {
      json orders = json::array();
      // Frame 11 carries orders 11, 12 and 13; frame 51 carries order 51 alone.
      for (int k = 0; k <= i % 3; ++k) orders.push_back(dx_order(i + k));
      text = sim::envelope("ORDERS", kAccount, orders);
    } else if (i % 20 == 17) {
      json positions = json::array();
      // The frames that get here are 17, 37, 57, 77 and 97, all with remainder 1 by four, so each
      // list holds three positions.
      for (int k = 0; k < 2 + i % 4; ++k) positions.push_back(dx_position(i + k));
      text = sim::envelope("POSITIONS", kAccount, positions);
    } else {
      json quotes = json::array({dx_quote(i)});
      // The offsets 5 and 9 keep the three symbols distinct: frame 8 quotes JPM, WMT and MSFT.
      // Five of the 25 multiples of four are metrics frames, so 20 quote frames get the extra
      // pair.
      if (i % 4 == 0) quotes.insert(quotes.end(), {dx_quote(i + 5), dx_quote(i + 9)});
      text = sim::envelope("QUOTE", nullptr, quotes);
    }
    frames.push_back(sim::atmosphere_frame({text}));
  }
  return frames;
}

// Decodes one frame and applies its events in order, moving each message and event along instead
// of copying. The count it returns is how BM_MixFrameToState notices a frame that yields nothing.
std::size_t apply_frame(AppState& app, std::string_view frame, detail::QuotePath path) {
  std::size_t events = 0;
  for (auto& message : detail::parse_frame(frame, path).messages) {
    for (auto& e : std::move(message).into_broker_events()) {
      app.apply(std::move(e));
      ++events;
    }
  }
  return events;
}

// The screen's state once the session has named its account, as before any push.
AppState signed_in_state() {
  AppState app;
  app.apply(event::Accounts{{Account{.id = kAccount}}, Account{.id = kAccount}});
  return app;
}

// Feeds the frames round and round to one state, one frame an iteration. The state is kept between
// rounds, so after the first round the figure is for updates to a state that has already seen
// these frames. `frames` must not be empty, as the first one is read before any size check.
void run_frames(benchmark::State& state, const std::vector<std::string>& frames,
                detail::QuotePath path) {
  AppState app = signed_in_state();
  std::size_t i = 0;
  for (auto _ : state) {
    apply_frame(app, frames[i], path);
    if (++i == frames.size()) i = 0;
  }
  benchmark::DoNotOptimize(app.quotes.size());
  // An item is a frame, however many quotes or orders it carries.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_QuoteFrameToState(benchmark::State& state) {
  run_frames(state, quote_frames(), detail::QuotePath::Fast);
}
BENCHMARK(BM_QuoteFrameToState)->UseRealTime();

// A frame that the decoder drops would flatter the figure: every one must reach the state.
void BM_MixFrameToState(benchmark::State& state) {
  const auto frames = mix_frames();
  // A state of its own, so that the timed run still starts from a fresh one.
  AppState check = signed_in_state();
  for (const auto& frame : frames) {
    if (apply_frame(check, frame, detail::QuotePath::Fast) == 0) {
      std::fprintf(stderr, "mix frame gives no event: %s\n", frame.c_str());
      std::abort();
    }
  }
  run_frames(state, frames, detail::QuotePath::Fast);
}
BENCHMARK(BM_MixFrameToState)->UseRealTime();

// Only the decoding half (frame → messages → events), without the state.
void BM_QuoteFrameToEvents(benchmark::State& state) {
  const auto frames = quote_frames();
  std::size_t i = 0, events = 0;
  for (auto _ : state) {
    // The mask turns index 64 back into 0 without a branch in the timed loop.
    for (auto& message : parse_atmosphere_frame(frames[i++ & 63]).messages) {
      events += std::move(message).into_broker_events().size();
    }
  }
  benchmark::DoNotOptimize(events);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
// Without UseRealTime the rate is worked out from CPU time, here and in the two benchmarks below.
BENCHMARK(BM_QuoteFrameToEvents);

// The same frames through the general JSON reader, for comparison.
void BM_QuoteFrameToStateGeneral(benchmark::State& state) {
  run_frames(state, quote_frames(), detail::QuotePath::General);
}
BENCHMARK(BM_QuoteFrameToStateGeneral);

// A batch of five orders: the general path with order normalisation.
void BM_OrdersFrameToState(benchmark::State& state) {
  std::string body = "[";
  for (int i = 0; i < 5; ++i) {
    // The first argument puts a comma before every order but the first; i = 2 gives order 1002 in
    // chain 2002 with quantity -3.
    body += fmt::format(
        R"({}{{"orderId":{},"orderChainId":{},"type":"LIMIT","status":"WORKING","quantity":-{},"limitPrice":101.25,"tif":"DAY","createdTime":1700000000000,"modifiedTime":1700000001000,"instruments":{{"AAPL":{{"id":1}}}},"legs":[{{"instrument":"AAPL","positionEffect":"OPENING","price":101.25,"quantity":1}}]}})",
        i ? "," : "", 1000 + i, 2000 + i, i + 1);
  }
  body += "]";
  const std::string json = R"({"type":"ORDERS","accountId":"ACC-1001","body":)" + body + "}";
  // With a single frame, every iteration after the first brings the same five order ids again.
  run_frames(state, {sim::atmosphere_frame({json})}, detail::QuotePath::Fast);
}
BENCHMARK(BM_OrdersFrameToState);

// The frames exactly as BM_QuoteFrameToState feeds them, "len|" prefix included.
int dump_quote_frames(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& frame : quote_frames()) out << frame << '\n';
  // Closing flushes the buffer, so a write that fails only then is still seen by the check below.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kDump = "--dump-quote-frames=";
  // Looked for before the library sees the arguments, since it would report this flag as
  // unrecognized. A dump runs no benchmark, and its result is the exit code.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kDump)) return dump_quote_frames(std::string(arg.substr(kDump.size())));
  }
  // Initialize takes its own flags out of argv; whatever is left is an error below.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
