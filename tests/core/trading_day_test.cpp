// The trading day: a calendar day in New York, midnight to midnight, 23 or 25 hours across the
// clock changes; the day of an instant at each side of a midnight.
#include <gtest/gtest.h>

#include "trading_day.hpp"

namespace ztx {
namespace {

using namespace std::chrono;

constexpr std::int64_t kHour = 3'600'000;

std::int64_t utc_ms(year_month_day date, int hour) {
  return duration_cast<milliseconds>(sys_days(date).time_since_epoch()).count() + hour * kHour;
}

TEST(TradingDay, MidnightToMidnightInNewYorkAcrossTheClockChanges) {
  struct Case {
    year_month_day date;
    int start_hour_utc;  // New York's midnight, in UTC hours of that date
    int hours;
  };
  const Case cases[] = {
      {2024y / May / 1, 4, 24},       // daylight time, UTC-4
      {2024y / January / 15, 5, 24},  // standard time, UTC-5
      {2024y / March / 10, 5, 23},    // clocks forward at 2:00
      {2024y / November / 3, 4, 25},  // clocks back at 2:00
  };
  for (const Case& c : cases) {
    const auto day = trading_day(c.date);
    ASSERT_TRUE(day) << "no time-zone data";
    EXPECT_EQ(day->date, c.date);
    EXPECT_EQ(day->start_ms, utc_ms(c.date, c.start_hour_utc));
    EXPECT_EQ(day->end_ms - day->start_ms, c.hours * kHour);
    EXPECT_EQ(trading_day_at(day->start_ms)->date, c.date);
    EXPECT_EQ(trading_day_at(day->end_ms - 1)->date, c.date);
    EXPECT_EQ(trading_day_at(day->end_ms)->date, year_month_day(sys_days(c.date) + days(1)));
  }
  EXPECT_FALSE(trading_day(2024y / February / 30));
}

}  // namespace
}  // namespace ztx
