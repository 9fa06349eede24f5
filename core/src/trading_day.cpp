/*
 * Works out the bounds of New York calendar days through the `date` library's zone database. A
 * date or an instant is first reduced to a local day, whose two midnights are then converted
 * separately to epoch milliseconds. Failure travels up as an empty optional until the order range,
 * which swaps in a fixed span.
 */
#include "trading_day.hpp"

#include <date/tz.h>

#include <exception>

namespace ztx {
namespace {

using namespace std::chrono;

const date::time_zone* new_york() {
  try {
    return date::locate_zone(kTradingDayZone);
  } catch (const std::exception&) {
    return nullptr;  // no time-zone data
  }
}

// The instant of a local midnight in New York. Midnight is never skipped nor repeated there (the
// clocks change at 2:00), but a zone database could say otherwise: then nothing.
std::optional<std::int64_t> midnight_ms(const date::time_zone& zone, date::local_days day) {
  const date::local_info info = zone.get_info(day);
  if (info.result != date::local_info::unique) return std::nullopt;
  // The offset is local time minus UTC, so subtracting it gives UTC: midnight of 2 January 1970 is
  // 86,400,000 ms local, and at -5 hours becomes 104,400,000.
  return duration_cast<milliseconds>(day.time_since_epoch() - info.first.offset).count();
}

date::year_month_day to_date(std::chrono::year_month_day d) {
  return date::year(static_cast<int>(d.year())) / date::month(static_cast<unsigned>(d.month())) /
         date::day(static_cast<unsigned>(d.day()));
}

std::optional<TradingDay> day_of(const date::time_zone& zone, date::local_days day) {
  const auto start = midnight_ms(zone, day);
  // Looked up afresh, not taken as start plus 24 hours, because the offset can change during the
  // day.
  const auto end = midnight_ms(zone, day + date::days(1));
  if (!start || !end) return std::nullopt;
  const date::year_month_day ymd(day);
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(ymd.year())),
                                         std::chrono::month(static_cast<unsigned>(ymd.month())),
                                         std::chrono::day(static_cast<unsigned>(ymd.day()))};
  return TradingDay{date, *start, *end};
}

}  // namespace

std::optional<TradingDay> trading_day(std::chrono::year_month_day date) {
  const date::time_zone* zone = new_york();
  if (zone == nullptr || !date.ok()) return std::nullopt;
  return day_of(*zone, date::local_days(to_date(date)));
}

std::optional<TradingDay> trading_day_at(std::int64_t ms) {
  const date::time_zone* zone = new_york();
  if (zone == nullptr) return std::nullopt;
  try {
    const sys_time<milliseconds> at{milliseconds(ms)};
    // Rounds down in local time, not UTC: 03:00 UTC on 2 July is 23:00 in New York, so it belongs
    // to 1 July.
    return day_of(*zone, date::floor<date::days>(zone->to_local(at)));
  } catch (const std::exception&) {
    return std::nullopt;  // an instant outside the zone database's range
  }
}

std::pair<std::int64_t, std::int64_t> order_range_ms_at(std::int64_t now_ms) {
  constexpr std::int64_t kFallbackSpan = 18LL * 60 * 60 * 1000;
  // The range stops at `now_ms`, not at the day's end.
  if (const auto day = trading_day_at(now_ms)) return {day->start_ms, now_ms};
  return {now_ms - kFallbackSpan, now_ms};
}

std::pair<std::int64_t, std::int64_t> today_order_range_ms() {
  return order_range_ms_at(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace ztx
