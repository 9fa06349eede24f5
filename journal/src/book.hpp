// The trader's book: the journal's orders as they are read back — one line per order (its last
// version) or per stored version — and what a filter asks of them. Plain values; safe anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "session_orders.hpp"

namespace ztx::book {

// Which rows a read gives: each order's last version, or every version stored.
enum class Versions : std::uint8_t { Last, All };

// What a read keeps; every part optional. Times are epoch milliseconds, [from_ms, to_ms).
struct Filter {
  std::optional<std::int64_t> from_ms;
  std::optional<std::int64_t> to_ms;
  std::optional<std::string> account;
  std::optional<std::string> symbol;
  std::optional<std::string> status;
};

// One order (or one version of it) as the book shows it. Quantities are positive whatever the
// broker stored (IBKR keeps sells positive, DXtrade negative): `side` says which way it went.
struct Order {
  std::int64_t row_id = 0;
  std::string broker;
  std::string account_id;
  std::string order_id;
  std::optional<std::int64_t> version;
  // The order's time: its transaction time, else its issue time, else when it was journalled;
  // the text as stored, and the instant it names.
  std::string time;
  std::int64_t time_ms = 0;
  std::chrono::year_month_day day;  // the trading day of `time_ms`
  std::optional<std::string> symbol;
  std::optional<std::string> side;
  std::optional<std::string> type;
  std::optional<std::string> status;
  std::optional<std::string> tif;
  std::optional<double> quantity;
  std::optional<double> filled_quantity;
  std::optional<double> limit_price;
  std::optional<double> average_price;
  LegEffect effect = LegEffect::Other;
  // As the orders table shows it; only for an order's last version.
  std::optional<double> realized_pnl;
};

}  // namespace ztx::book
