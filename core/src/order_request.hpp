// `OrderRequest`: one new order as the trader means it (symbol, side, type, time in force,
// quantity, limit price), the record every order-placing path builds before anything is sent and
// the one the precautionary limits are checked on. Plain value type.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace ztx {

enum class OrderSide : std::uint8_t { Buy, Sell };
enum class OrderKind : std::uint8_t { Limit, Market };
enum class TimeInForce : std::uint8_t { Day, Gtc };

// The texts the broker is sent: "BUY"/"SELL", "LIMIT"/"MARKET", "DAY"/"GTC".
std::string_view to_string(OrderSide side);
std::string_view to_string(OrderKind kind);
std::string_view to_string(TimeInForce tif);

// What an order does to the trader's exposure: closing (all or part of a position) reduces it.
enum class OrderPurpose : std::uint8_t { Open, Close };

// How long an order may take from its key press to its request leaving. An order still held
// (by a queue, or a broker that does not answer its pre-check) when the time is up is not sent
// at all: a price of seconds ago is not the trader's price now.
struct SendDeadline {
  using Clock = std::chrono::steady_clock;
  Clock::time_point at;
  std::chrono::milliseconds allowed{0};

  // A deadline `allowed` from now; none for a limit of 0.
  static std::optional<SendDeadline> from_now(std::chrono::milliseconds allowed);
  bool passed() const { return Clock::now() >= at; }
  friend bool operator==(const SendDeadline&, const SendDeadline&) = default;
};

// The refusals of an order held past its deadline, marked as never sent:
// "Not sent: the order could not leave within 3 s of its key press — nothing was placed".
Error not_sent_in_time(const SendDeadline& deadline);
// "Not sent: the broker did not answer the pre-check within 3 s — nothing was placed".
Error not_sent_unchecked(const SendDeadline& deadline);

struct OrderRequest {
  std::string symbol;
  OrderSide side = OrderSide::Buy;
  OrderKind kind = OrderKind::Limit;
  TimeInForce tif = TimeInForce::Day;
  double quantity = 0.0;
  std::optional<double> limit_price;  // LIMIT orders only
  OrderPurpose purpose = OrderPurpose::Open;
  // The broker's own id of the instrument, when the caller knows it (DXtrade orders carry it).
  std::optional<std::int64_t> instrument_id;
  // Set by the session as the order is given; none: no limit.
  std::optional<SendDeadline> send_by;

  friend bool operator==(const OrderRequest&, const OrderRequest&) = default;
};

}  // namespace ztx
