// What the book says of its orders: each last version's realized P&L by the orders table's own
// rule (`OrdersView`, first-in-first-out within one trading day of one broker's account, as the
// table shows a session's day), and from it the days and the summary by account and symbol.
// Pure functions over the caller's rows; safe anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "book.hpp"

namespace ztx::book {

// Sets each order's `realized_pnl` as the orders table would show it. `orders` are last
// versions, one per order.
void settle_realized_pnl(std::span<Order> orders);

// One trading day with orders.
struct Day {
  std::chrono::year_month_day date;
  std::int64_t orders = 0;
  std::int64_t fills = 0;        // orders with a filled quantity
  std::int64_t rejections = 0;   // orders REJECTED
  double realized_pnl = 0.0;
};

// The days of `orders` (settled), newest first.
std::vector<Day> days_of(std::span<const Order> orders);

// One account's trading in one symbol.
struct SummaryRow {
  std::string broker;
  std::string account_id;
  std::string symbol;
  double bought = 0.0;  // filled quantity
  std::optional<double> bought_average;
  double sold = 0.0;
  std::optional<double> sold_average;
  double realized_pnl = 0.0;
  std::int64_t orders = 0;
  std::int64_t fills = 0;
  std::int64_t rejections = 0;
};

// By broker, account and symbol, in that order (settled `orders`).
std::vector<SummaryRow> summary_of(std::span<const Order> orders);

}  // namespace ztx::book
