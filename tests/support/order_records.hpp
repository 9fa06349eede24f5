// Order records for tests of the orders table, the session's orders and the screen: the fields
// that decide a row's place, side, fill and realized P&L, and nothing else.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records.hpp"

namespace ztx::test {

inline Order order(std::string id, std::string symbol, std::string time) {
  Order o;
  o.order_id = std::move(id);
  o.instrument = std::move(symbol);
  o.transaction_time = std::move(time);
  return o;
}

// A limit order with one leg of the given position effect, filled at `price`.
inline Order filled_order(std::string id, std::string symbol, std::string side, std::string effect,
                          std::optional<double> quantity, std::optional<double> price, std::string time,
                          std::string status = "FILLED") {
  Order o = order(std::move(id), std::move(symbol), std::move(time));
  o.side = std::move(side);
  o.type = "LIMIT";
  o.status = std::move(status);
  o.quantity = quantity;
  o.filled_quantity = quantity;
  o.average_price = price;
  OrderLeg leg;
  leg.position_effect = std::move(effect);
  o.legs = std::vector<OrderLeg>{leg};
  return o;
}

}  // namespace ztx::test
