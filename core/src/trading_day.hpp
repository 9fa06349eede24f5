// The trading day whose orders a session shows: from midnight in New York to now. Pure functions;
// safe anywhere.
#pragma once

#include <cstdint>
#include <utility>

namespace ztx {

// [start of today in America/New_York, now] in epoch milliseconds.
std::pair<std::int64_t, std::int64_t> today_order_range_ms();
// The same range for the instant `now_ms`; without time-zone data, the last 18 hours.
std::pair<std::int64_t, std::int64_t> order_range_ms_at(std::int64_t now_ms);

}  // namespace ztx
