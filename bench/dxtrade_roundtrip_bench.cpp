// Round trip of one DXtrade order against the loopback test server: place_order sends the
// pre-check and then the order over the session's kept-alive connection.
// Figures: the median time of one place_order (pre-check + order) and the number of TCP
// connections the whole run needed (budget: 1 - every request reuses the session's connection).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include "dxtrade/dxtrade.hpp"
#include "dxtrade_server/server.hpp"
#include "dxtrade_server/site.hpp"

namespace {

using namespace ztx;
using namespace ztx::dxtrade;

// The "[order]" lines go to standard error on every order; keep them out of the figures.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~QuietStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

void BM_PlaceOrderRoundTrip(benchmark::State& state) {
  sim::FakeDxTradeSite site;
  site.on("/api/prospectiveMetrics/orders/single",
          sim::HttpReply{.status = 200, .headers = {}, .body = R"({"margin":12.5})"});
  site.on("/api/orders/single",
          sim::HttpReply{.status = 200, .headers = {}, .body = R"({"orderId":"1"})"});
  sim::DxTradeTestServer server(site.handler());
  auto client = HttpClient::create(*parse_origin(server.base_url()));
  if (!client) {
    state.SkipWithError("no HTTP client");
    return;
  }
  CookieJar jar;
  jar.merge("JSESSIONID=bench");
  DxTradeHandle handle(server.base_url(), "csrf", "tracking", std::move(*client), std::move(jar),
                       "PAPER-1");
  QuietStderr quiet;
  for (auto _ : state) {
    auto result = handle.place_order("AAPL", "BUY", 1, "LIMIT", 101.25, "DAY", {}, {});
    if (!result) {
      state.SkipWithError("order failed");
      break;
    }
    benchmark::DoNotOptimize(result->size());
  }
  state.counters["connections"] = static_cast<double>(server.connection_count());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PlaceOrderRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
