#include "simulator/day_bars.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace ztx::sim {

namespace {

// A minute's move and its wicks, as fractions of the price.
constexpr double kMinuteVolatility = 0.0008;
constexpr double kWick = 0.0003;
constexpr EpochMs kMinuteMs = 60'000;

std::uint64_t fnv1a(std::string_view text, std::uint64_t hash) {
  for (const char ch : text) {
    hash ^= static_cast<unsigned char>(ch);
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

std::vector<MinuteBar> day_bars(std::string_view symbol, double price, double tick, EpochMs now,
                                int minutes) {
  if (!(price > 0) || !(tick > 0) || minutes <= 0) return {};
  const EpochMs this_minute = now - now % kMinuteMs;
  std::mt19937_64 engine(fnv1a(symbol, 14695981039346656037ULL) ^
                         static_cast<std::uint64_t>(this_minute / kMinuteMs));
  // From the raw engine, so the walk is the same with every standard library.
  const auto uniform = [&] { return static_cast<double>(engine() >> 11) * 0x1.0p-53; };
  const auto ticks = [&](double value) { return std::max(1.0, std::round(value / tick)) * tick; };

  std::vector<MinuteBar> bars(static_cast<std::size_t>(minutes));
  double close = ticks(price);
  for (int i = minutes - 1; i >= 0; --i) {
    const double open = ticks(close * (1 + kMinuteVolatility * (2 * uniform() - 1)));
    const double high = ticks(std::max(open, close) * (1 + kWick * uniform()));
    const double low = ticks(std::min(open, close) * (1 - kWick * uniform()));
    bars[static_cast<std::size_t>(i)] = {this_minute - (minutes - i) * kMinuteMs, open, high, low,
                                         close};
    close = open;  // the minute before ends where this one began
  }
  return bars;
}

}  // namespace ztx::sim
