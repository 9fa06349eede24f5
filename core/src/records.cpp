/*
 * Gives an order the key shared by its reports, and turns epoch milliseconds into UTC text by
 * calendar arithmetic, without locale or time zone.
 */
#include "records.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace ztx {

// The view points into `order` and must not outlive it.
std::string_view order_key(const Order& order) {
  if (order.order_chain_id) return *order.order_chain_id;
  if (order.order_id) return *order.order_id;
  return {};
}

std::string epoch_ms_to_iso(std::int64_t ms) {
  const std::int64_t secs = ms / 1000;
  // The remainder takes the sign of `ms`: -1500 leaves -500 and gives an empty text, while -2000
  // is a whole second and goes on.
  if (ms % 1000 < 0) return {};
  std::int64_t days = secs / 86400;
  std::int64_t second_of_day = secs % 86400;
  // Division rounds toward zero, so -1 second is day 0, second -1; the shift makes it second 86399
  // of day -1, 1969-12-31T23:59:59Z.
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  // std::chrono's civil calendar covers years -32767..32767.
  using namespace std::chrono;
  constexpr std::int64_t min_days = sys_days{year::min() / January / 1}.time_since_epoch().count();
  constexpr std::int64_t max_days = sys_days{year::max() / December / 31}.time_since_epoch().count();
  if (days < min_days || days > max_days) return {};
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  const int y = static_cast<int>(ymd.year());
  const auto h = second_of_day / 3600, m = second_of_day / 60 % 60, s = second_of_day % 60;
  std::string year = y < 0 ? fmt::format("-{:04}", -y) : y > 9999 ? fmt::format("+{}", y) : fmt::format("{:04}", y);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), h, m, s);
}

}  // namespace ztx
