// Shared pieces of the push channel tests: short phase lengths, and ready-made envelopes and
// frames of a small paper/live account set. Header-only; test code only.
#pragma once

#include <chrono>
#include <string>

#include "dxtrade/ws.hpp"
#include "dxtrade_server/frames.hpp"

namespace ztx::test {

using namespace std::chrono_literals;

// Phases short enough for tests; reads still run into real time-outs.
inline dxtrade::ws::Timing fast_timing() {
  dxtrade::ws::Timing t;
  t.first_phase = 1500ms;
  t.second_phase = 400ms;
  t.handshake_read_timeout = 200ms;
  t.stream_read_timeout = 150ms;
  t.close_grace = 500ms;
  return t;
}

// PAPER-1 (paper, current) and LIVE-1 (live).
inline std::string accounts_envelope(const std::string& current = "PAPER-1") {
  return sim::envelope("ACCOUNTS", nullptr,
                       sim::accounts_body({{"PAPER-1", true}, {"LIVE-1", false}}, current));
}

inline std::string metrics_envelope(const std::string& account, double equity) {
  return sim::envelope("ACCOUNT_METRICS", account,
                       {{"allMetrics", {{"equity", equity}, {"openPl", 1.5}}}});
}

inline std::string quote_envelope(const std::string& symbol, double bid, double ask) {
  nlohmann::json quote = {{"symbol", symbol}, {"bid", bid}, {"ask", ask}};
  return sim::envelope("QUOTE", nullptr, nlohmann::json::array({quote}));
}

}  // namespace ztx::test
