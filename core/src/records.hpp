// Broker-neutral records exchanged by connectors, state, screen and journal: orders and their
// legs, positions, instruments, accounts and metrics, quotes, symbol suggestions; what identifies
// an order across its reports. The decoders keyed by a broker's field names live with that
// broker's connector; the rules for reading JSON from outside in `json_reading.hpp`.
// Plain values: copy freely, move whole records between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace ztx {

using Json = nlohmann::json;

struct OrderLeg {
  std::optional<std::string> instrument;
  std::optional<std::string> position_effect;
  std::optional<double> price;
  std::optional<double> leg_ratio;
  std::optional<double> quantity;
  std::optional<double> filled_quantity;
  std::optional<double> remaining_quantity;
  std::optional<double> average_price;

  friend bool operator==(const OrderLeg&, const OrderLeg&) = default;
};

struct Order {
  std::optional<std::string> account;
  std::optional<std::string> order_id;
  std::optional<std::string> order_code;
  std::optional<std::int64_t> version;
  std::optional<std::string> client_order_id;
  std::optional<std::string> action_code;
  std::optional<std::int64_t> leg_count;
  std::optional<std::string> type;
  std::optional<std::string> instrument;
  std::optional<std::string> status;
  std::optional<bool> final_status;
  std::optional<std::string> side;
  std::optional<std::string> tif;
  std::optional<std::vector<OrderLeg>> legs;
  std::optional<std::string> issue_time;
  std::optional<std::string> transaction_time;
  std::optional<std::string> order_chain_id;
  std::optional<double> quantity;
  std::optional<double> limit_price;
  std::optional<double> average_price;
  std::optional<double> filled_quantity;
  std::optional<double> remaining_quantity;
  std::optional<std::string> time_in_force;
  std::optional<Json> instruments;
  std::optional<std::int64_t> created_time;
  std::optional<std::int64_t> modified_time;
  std::optional<std::int64_t> last_fill_time;
  // Why the broker refused the order, when it says; not part of the journal's record.
  std::optional<std::string> reject_reason;

  friend bool operator==(const Order&, const Order&) = default;
};

struct PositionKey {
  std::optional<std::string> instrument_id;
  std::optional<std::string> position_code;

  friend bool operator==(const PositionKey&, const PositionKey&) = default;
};

struct Position {
  std::optional<std::string> uid;
  std::optional<std::string> account_id;
  std::optional<PositionKey> position_key;
  std::optional<double> quantity;
  std::optional<double> cost;
  std::optional<double> cost_basis;
  std::optional<double> open_cost;
  std::optional<double> margin_rate;
  std::optional<std::int64_t> time;
  std::optional<std::int64_t> modified_time;
  std::optional<std::string> user_login;
  std::optional<Json> take_profit;
  std::optional<Json> stop_loss;
  std::optional<std::string> symbol;

  friend bool operator==(const Position&, const Position&) = default;
};

struct Instrument {
  std::optional<std::string> id;
  std::optional<std::string> symbol;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> subtype;
  std::optional<std::string> currency;
  std::optional<std::int32_t> currency_precision;
  std::optional<std::int32_t> precision;
  std::optional<double> pips_size;
  std::optional<double> quantity_increment;
  std::optional<std::int32_t> quantity_precision;
  std::optional<double> price_increment;
  std::optional<double> lot_size;
  std::optional<double> multiplier;
  std::optional<bool> open;
  std::optional<std::string> trading_hours;
  // Ordered by key so that diagnostics print it the same way every time.
  std::optional<std::map<std::string, std::string>> additional_fields;

  friend bool operator==(const Instrument&, const Instrument&) = default;
};

struct AccountMetrics {
  std::optional<double> available_funds;
  std::optional<double> open_pl;
  std::optional<double> equity;
  std::optional<double> initial_margin;
  std::optional<double> maintenance_margin;
  std::optional<double> net_liquidation;
  std::optional<double> cash_without_loan;
  std::optional<double> stock_buying_power;
  std::optional<double> settled_funds;
  std::optional<double> day_closed_pl;
  std::optional<double> day_net_pl;
  std::optional<double> day_open_pl;

  friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
};

struct Account {
  std::string id;
  std::optional<std::string> account_code;
  std::optional<std::string> cash_type;
  std::optional<std::vector<std::string>> trade_asset_types;
  std::optional<std::string> currency;
  std::optional<bool> paper_money;

  friend bool operator==(const Account&, const Account&) = default;
};

struct PriceQuote {
  std::string symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  std::optional<std::int64_t> time;
  std::optional<double> bid_size;
  std::optional<double> ask_size;
  std::optional<double> last_size;
  // The previous session's closing price, where the broker gives it.
  std::optional<double> close;
  // The prices are the broker's delayed data, not live: the screen must say so.
  bool delayed = false;

  friend bool operator==(const PriceQuote&, const PriceQuote&) = default;
};

struct SymbolSuggest {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> type;

  friend bool operator==(const SymbolSuggest&, const SymbolSuggest&) = default;
};

// UTC "YYYY-MM-DDTHH:MM:SSZ", milliseconds dropped; empty for a negative fractional second or a
// date outside the representable range.
std::string epoch_ms_to_iso(std::int64_t ms);

// What identifies an order across its reports: `order_chain_id`, else `order_id`, else "".
std::string_view order_key(const Order& order);

}  // namespace ztx
