/*
 * Derives the range from New York's local calendar day, falling back to a fixed span when midnight
 * has no single UTC instant or the zone lookup throws.
 */
#include "trading_day.hpp"

#include <date/tz.h>

#include <chrono>
#include <exception>

namespace ztx {

std::pair<std::int64_t, std::int64_t> order_range_ms_at(std::int64_t now_ms) {
  using namespace std::chrono;
  constexpr std::int64_t kFallbackSpan = 18LL * 60 * 60 * 1000;
  const sys_time<milliseconds> now{milliseconds(now_ms)};
  try {
    const date::time_zone* zone = date::locate_zone("America/New_York");
    const auto midnight = date::floor<date::days>(zone->to_local(now));
    const date::local_info info = zone->get_info(midnight);
    if (info.result == date::local_info::unique) {
      // Uses the offset in force at midnight, so a clock change later that day does not move the
      // start; at UTC-5 the range begins at 05:00 UTC.
      const auto start = midnight.time_since_epoch() - info.first.offset;
      return {duration_cast<milliseconds>(start).count(), now_ms};
    }
  } catch (const std::exception&) {
    // No time-zone data: fall through to the fixed span.
  }
  return {now_ms - kFallbackSpan, now_ms};
}

std::pair<std::int64_t, std::int64_t> today_order_range_ms() {
  using namespace std::chrono;
  return order_range_ms_at(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace ztx
