// Records of the simulated broker: instruments, quotes, accounts, orders, positions, account
// metrics and fills. Plain values that the Broker hands out as copies and the doors turn into
// wire messages; the text forms of the enumerations are the words both doors put on the wire.
// Safe to copy and move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ztx::sim {

using EpochMs = std::int64_t;

enum class Side { Buy, Sell };
enum class OrderType { Limit, Market };
enum class OrderStatus { Working, Filled, Canceled, Rejected };
enum class PositionEffect { Opening, Closing };

std::string_view to_text(Side side);                // "BUY", "SELL"
std::string_view to_text(OrderType type);           // "LIMIT", "MARKET"
std::string_view to_text(OrderStatus status);       // "WORKING", "FILLED", "CANCELED", "REJECTED"
std::string_view to_text(PositionEffect effect);    // "OPENING", "CLOSING"
std::optional<Side> side_from_text(std::string_view text);
std::optional<OrderType> order_type_from_text(std::string_view text);
std::optional<PositionEffect> position_effect_from_text(std::string_view text);

struct Instrument {
  std::int64_t id = 0;  // doubles as the contract id on the TWS door
  std::string symbol;
  std::string description;
  std::string currency = "USD";
  double price_increment = 0.01;
  int price_decimals = 2;  // digits after the point; the increment is one unit of the last
  double lot_size = 1;
};

struct Quote {
  std::string symbol;
  double bid = 0;
  double ask = 0;
  double last = 0;
  EpochMs time = 0;
  // Yesterday's close: the price the market opened the simulation at.
  double previous_close = 0;

  double mid() const { return (bid + ask) / 2; }
};

struct Account {
  std::string id;
  bool paper = true;
  std::string currency = "USD";
};

struct Order {
  std::string account_id;
  std::int64_t order_id = 0;
  std::int64_t chain_id = 0;
  std::string order_code;
  std::string client_order_id;
  std::int64_t version = 1;  // bumped on every change
  std::string symbol;
  std::int64_t instrument_id = 0;
  Side side = Side::Buy;
  OrderType type = OrderType::Limit;
  std::string time_in_force = "DAY";
  PositionEffect position_effect = PositionEffect::Opening;
  double quantity = 0;  // always positive; the side carries the direction
  std::optional<double> limit_price;
  double filled_quantity = 0;
  std::optional<double> average_price;
  OrderStatus status = OrderStatus::Working;
  std::string reject_reason;
  EpochMs created_ms = 0;
  EpochMs modified_ms = 0;
  std::optional<EpochMs> last_fill_ms;

  double remaining_quantity() const { return quantity - filled_quantity; }
  bool is_final() const { return status != OrderStatus::Working; }
  // The quantity with the side's sign: positive for a buy.
  double signed_quantity() const { return side == Side::Buy ? quantity : -quantity; }
};

struct Position {
  std::string account_id;
  std::string symbol;
  std::int64_t instrument_id = 0;
  double quantity = 0;       // signed: negative when short
  double average_price = 0;  // cost basis per share of what is still open
  EpochMs opened_ms = 0;
  EpochMs modified_ms = 0;

  // Signed money put into what is open: negative for a short.
  double cost() const { return quantity * average_price; }
  // Stable identity a close request may name: "{account}-{instrument id}".
  std::string uid() const;
  // The position code a close request may name instead: the symbol.
  const std::string& code() const { return symbol; }
};

// Money figures of one account, all in its currency. The margin model is a plain Reg T one:
// half the gross position value as initial margin, a quarter as maintenance margin.
struct Metrics {
  double cash = 0;
  double equity = 0;  // cash plus the marked value of the positions; also the net liquidation
  double gross_position_value = 0;
  double open_pl = 0;
  double day_realized_pl = 0;
  double initial_margin = 0;
  double maintenance_margin = 0;
  double available_funds = 0;  // equity less initial margin
  double buying_power = 0;     // twice the available funds, never negative

  friend bool operator==(const Metrics&, const Metrics&) = default;
};

struct Fill {
  std::string exec_id;
  std::string account_id;
  std::int64_t order_id = 0;
  std::string symbol;
  Side side = Side::Buy;
  double quantity = 0;
  double price = 0;
  EpochMs time = 0;
  double cumulative_quantity = 0;  // of the order after this fill
  double average_price = 0;        // of the order after this fill
  double realized_pl = 0;          // on the part that closed a position
};

}  // namespace ztx::sim
