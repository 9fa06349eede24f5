// `OrderRequest`: one new order as the trader means it (symbol, side, type, time in force,
// quantity, limit price), the record every order-placing path builds before anything is sent and
// the one the precautionary limits are checked on. Plain value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

  friend bool operator==(const OrderRequest&, const OrderRequest&) = default;
};

}  // namespace ztx
