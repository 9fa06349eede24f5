// The order entry form: its record (`OrderEntry`, drawn by the screen), opening it with a side,
// and its key handler. Main thread only, as part of the `App`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "termkit/keys.hpp"

namespace ztx {

struct App;

enum class OrderSide : std::uint8_t { Buy, Sell };
enum class OrderKind : std::uint8_t { Limit, Market };
enum class TimeInForce : std::uint8_t { Day, Gtc };

// The six fields in focus order.
enum class OrderField : std::uint8_t { Symbol, Quantity, Price, Side, Type, Tif };

// The texts the broker is sent: "BUY"/"SELL", "LIMIT"/"MARKET", "DAY"/"GTC".
std::string_view to_string(OrderSide side);
std::string_view to_string(OrderKind kind);
std::string_view to_string(TimeInForce tif);

struct OrderEntry {
  std::string symbol;
  std::string quantity;
  std::string price;
  std::string message;
  OrderSide side = OrderSide::Buy;
  OrderKind order_type = OrderKind::Limit;
  TimeInForce tif = TimeInForce::Day;
  OrderField field = OrderField::Symbol;

  // Every text empty, the given side, LIMIT, DAY, the symbol field focused.
  void reset(OrderSide new_side = OrderSide::Buy);
};

// Opens the form for `side`, prefilled from the selection or the active symbol and the quote.
void open_order_entry(App& app, OrderSide side);

// Handles one key press while the form is open.
void order_entry_key(App& app, const termkit::KeyEvent& key);

}  // namespace ztx
