// The day's one-minute bars the simulator serves as history: a seeded walk back in time from a
// symbol's price now, so that the chart a client draws from them runs into the live quotes
// without a jump. Whole ticks of the listing; the same symbol, price and minute always give the
// same bars. Pure: safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "simulator/records.hpp"

namespace ztx::sim {

struct MinuteBar {
  EpochMs start = 0;  // the minute's first millisecond
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;

  friend bool operator==(const MinuteBar&, const MinuteBar&) = default;
};

// A regular session's minutes.
inline constexpr int kDayMinutes = 390;

// The `minutes` bars before the minute `now` falls in, oldest first, the last one closing at
// `price`; `tick` is the listing's price step. Nothing for a price or tick that is not positive.
std::vector<MinuteBar> day_bars(std::string_view symbol, double price, double tick, EpochMs now,
                                int minutes = kDayMinutes);

}  // namespace ztx::sim
