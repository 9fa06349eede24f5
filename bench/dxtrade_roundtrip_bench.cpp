// Round trip of one DXtrade order against the loopback test server: place_order sends the
// pre-check and then the order over the session's kept-alive connection.
// Figures: the median time of one place_order (pre-check + order) and the number of TCP
// connections the whole run needed (budget: 1 - every request reuses the session's connection).
// BM_TwoBareRoundTrips is the floor it is compared with: two plain POSTs through one kept-alive
// libcurl handle to the same server, with nothing of the order path around them.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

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

constexpr const char* kPreCheckPath = "/api/prospectiveMetrics/orders/single";
constexpr const char* kOrderPath = "/api/orders/single";

// The two answers an order needs: the pre-check's margin, then the new order's id.
std::unique_ptr<sim::FakeDxTradeSite> order_site() {
  auto site = std::make_unique<sim::FakeDxTradeSite>();
  site->on(kPreCheckPath, sim::HttpReply{.status = 200, .body = R"({"margin":12.5})"});
  site->on(kOrderPath, sim::HttpReply{.status = 200, .body = R"({"orderId":"1"})"});
  return site;
}

// Both round trips are read the same way: the median of five runs, in wall-clock microseconds.
void round_trip_figures(benchmark::internal::Benchmark* bench) {
  bench->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
}

void BM_PlaceOrderRoundTrip(benchmark::State& state) {
  const auto site = order_site();
  sim::DxTradeTestServer server(site->handler());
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
    auto result =
        handle.place_order(OrderRequest{.symbol = "AAPL", .quantity = 1, .limit_price = 101.25});
    if (!result) {
      state.SkipWithError("order failed");
      break;
    }
    benchmark::DoNotOptimize(result->size());
  }
  state.counters["connections"] = static_cast<double>(server.connection_count());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PlaceOrderRoundTrip)->Apply(round_trip_figures);

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

void BM_TwoBareRoundTrips(benchmark::State& state) {
  const auto site = order_site();
  sim::DxTradeTestServer server(site->handler());
  const std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
  if (!curl) {
    state.SkipWithError("no curl handle");
    return;
  }
  const std::string urls[] = {server.base_url() + kPreCheckPath, server.base_url() + kOrderPath};
  const std::string request = R"({"symbol":"AAPL","quantity":1,"limitPrice":101.25})";
  std::string reply;
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(request.size()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
  for (auto _ : state) {
    for (const auto& url : urls) {
      reply.clear();
      curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
      if (curl_easy_perform(curl.get()) != CURLE_OK) {
        state.SkipWithError("request failed");
        return;
      }
    }
    benchmark::DoNotOptimize(reply.size());
  }
  state.counters["connections"] = static_cast<double>(server.connection_count());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TwoBareRoundTrips)->Apply(round_trip_figures);

}  // namespace

BENCHMARK_MAIN();
