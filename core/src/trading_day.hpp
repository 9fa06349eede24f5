// The trading day whose orders a session shows and the journal's book is kept by: a calendar day
// in New York, from its midnight to the next (23 or 25 hours across a daylight-saving change).
// Pure functions; safe anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace ztx {

// The clock that defines the trading day, as help texts name it.
inline constexpr const char* kTradingDayZone = "America/New_York";

// One trading day: its date and [start_ms, end_ms) in epoch milliseconds.
struct TradingDay {
  std::chrono::year_month_day date;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

// The trading day `date`; nothing without time-zone data or for a date that is not one.
std::optional<TradingDay> trading_day(std::chrono::year_month_day date);
// The trading day the instant `ms` falls in; nothing without time-zone data.
std::optional<TradingDay> trading_day_at(std::int64_t ms);

// [start of today in America/New_York, now] in epoch milliseconds.
std::pair<std::int64_t, std::int64_t> today_order_range_ms();
// The same range for the instant `now_ms`; without time-zone data, the last 18 hours.
std::pair<std::int64_t, std::int64_t> order_range_ms_at(std::int64_t now_ms);

}  // namespace ztx
