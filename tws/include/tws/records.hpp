// Records the TWS client exchanges with its callers: contracts, orders, order states and the
// decoded server messages. Fields the program never looks at are read past on the wire and not
// kept. Quantities are decimals on the wire and `std::optional<double>` here (absent = unset).
// Plain values: copy freely, move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tws {

struct Contract {
  std::int32_t con_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string last_trade_date_or_contract_month;
  std::string last_trade_date;  // contract details only
  double strike = 0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  bool include_expired = false;
  std::string sec_id_type;
  std::string sec_id;
  std::string issuer_id;
  std::string description;  // symbol search results only

  friend bool operator==(const Contract&, const Contract&) = default;
};

// A stock routed through SMART in US dollars.
inline Contract stock_contract(std::string symbol) {
  Contract c;
  c.symbol = std::move(symbol);
  c.sec_type = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

// The order fields this client sends (placeOrder) and keeps from openOrder messages.
// Every other order attribute travels as IB's default.
struct Order {
  std::int32_t order_id = 0;
  std::int32_t client_id = 0;
  std::int64_t perm_id = 0;
  std::string action;  // BUY / SELL
  std::optional<double> total_quantity;
  std::string order_type;  // MKT / LMT / ...
  std::optional<double> lmt_price;
  std::optional<double> aux_price;
  std::string tif;  // DAY / GTC / IOC / ...
  std::string oca_group;
  std::string account;
  std::string open_close;
  std::int32_t origin = 0;
  std::string order_ref;
  bool transmit = true;
  std::int32_t parent_id = 0;
  bool outside_rth = false;
  bool hidden = false;
  std::string good_after_time;
  std::string good_till_date;
  std::string model_code;
  std::string clearing_intent;
  std::optional<double> trail_stop_price;
  bool what_if = false;
  std::optional<double> cash_qty;
  std::string customer_account;
  bool professional_customer = false;
  bool include_overnight = false;
  std::string ext_operator;
  std::optional<std::int32_t> manual_order_indicator;
  std::string manual_order_time;

  friend bool operator==(const Order&, const Order&) = default;
};

struct OrderState {
  std::string status;
  std::optional<double> init_margin_before;
  std::optional<double> maint_margin_before;
  std::optional<double> equity_with_loan_before;
  std::optional<double> init_margin_change;
  std::optional<double> maint_margin_change;
  std::optional<double> equity_with_loan_change;
  std::optional<double> init_margin_after;
  std::optional<double> maint_margin_after;
  std::optional<double> equity_with_loan_after;
  std::optional<double> commission;
  std::optional<double> min_commission;
  std::optional<double> max_commission;
  std::string commission_currency;
  std::string warning_text;

  friend bool operator==(const OrderState&, const OrderState&) = default;
};

// ---- Server messages -------------------------------------------------------------------------

struct ManagedAccounts {
  std::vector<std::string> accounts;  // empty items dropped
};
struct NextValidId {
  std::int32_t order_id = 0;
};
struct ErrorNotice {
  std::int32_t id = -1;  // request or order id; -1 = not tied to a request
  std::int32_t code = 0;
  std::string message;
  std::string advanced_order_reject_json;

  friend bool operator==(const ErrorNotice&, const ErrorNotice&) = default;
};
struct AccountSummaryRow {
  std::int32_t req_id = 0;
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;

  friend bool operator==(const AccountSummaryRow&, const AccountSummaryRow&) = default;
};
struct AccountSummaryEnd {
  std::int32_t req_id = 0;
};
struct PositionRow {
  std::string account;
  Contract contract;
  std::optional<double> position;
  double avg_cost = 0;

  friend bool operator==(const PositionRow&, const PositionRow&) = default;
};
struct PositionEnd {};
struct OpenOrder {
  Contract contract;
  Order order;
  OrderState state;

  friend bool operator==(const OpenOrder&, const OpenOrder&) = default;
};
struct OrderStatus {
  std::int32_t order_id = 0;
  std::string status;
  std::optional<double> filled;
  std::optional<double> remaining;
  double avg_fill_price = 0;
  std::int64_t perm_id = 0;
  std::int32_t parent_id = 0;
  double last_fill_price = 0;
  std::int32_t client_id = 0;
  std::string why_held;
  double mkt_cap_price = 0;

  friend bool operator==(const OrderStatus&, const OrderStatus&) = default;
};
struct OpenOrderEnd {};
// A finished order of the session (filled, cancelled, inactive) as reqCompletedOrders reports
// it. The message carries no order id and no client id, so `order.order_id` and
// `order.client_id` stay 0 and `order.perm_id` is the order's identity. Nor does it carry an
// average fill price.
struct CompletedOrder {
  Contract contract;
  Order order;
  std::string status;              // orderState.status: "Filled", "Cancelled", "Inactive", …
  std::optional<double> filled;    // filledQuantity
  std::int64_t parent_perm_id = 0;
  std::string completed_time;      // "yyyymmdd hh:mm:ss <zone>", as TWS writes it
  std::string completed_status;    // free text, e.g. "Cancelled by Trader"

  friend bool operator==(const CompletedOrder&, const CompletedOrder&) = default;
};
struct CompletedOrdersEnd {};
struct Execution {
  std::int32_t req_id = -1;
  std::int32_t order_id = 0;
  Contract contract;
  std::string exec_id;
  std::string time;
  std::string account;
  std::string exchange;
  std::string side;  // BOT / SLD
  std::optional<double> shares;
  double price = 0;
  std::int64_t perm_id = 0;
  std::int32_t client_id = 0;
  std::int32_t liquidation = 0;
  std::optional<double> cum_qty;
  double avg_price = 0;
  std::string order_ref;
  std::string ev_rule;
  double ev_multiplier = 0;
  std::string model_code;
  std::int32_t last_liquidity = 0;
  bool pending_price_revision = false;

  friend bool operator==(const Execution&, const Execution&) = default;
};
struct ExecDetailsEnd {
  std::int32_t req_id = 0;
};
struct CommissionReport {
  std::string exec_id;
  double commission = 0;
  std::string currency;
  std::optional<double> realized_pnl;
  std::optional<double> yield;
  std::int32_t yield_redemption_date = 0;

  friend bool operator==(const CommissionReport&, const CommissionReport&) = default;
};
struct PnL {
  std::int32_t req_id = 0;
  std::optional<double> daily;  // the max-double literal ("not available") reads as absent
  std::optional<double> unrealized;
  std::optional<double> realized;

  friend bool operator==(const PnL&, const PnL&) = default;
};
struct ContractDescription {
  Contract contract;  // con_id, symbol, sec_type, primary_exchange, currency, description, issuer_id
  std::vector<std::string> derivative_sec_types;

  friend bool operator==(const ContractDescription&, const ContractDescription&) = default;
};
struct SymbolSamples {
  std::int32_t req_id = 0;
  std::vector<ContractDescription> descriptions;
};
using TagValue = std::pair<std::string, std::string>;
struct ContractDetails {
  Contract contract;
  std::string market_name;
  double min_tick = 0;
  std::string order_types;
  std::string valid_exchanges;
  std::int32_t price_magnifier = 0;
  std::int32_t under_con_id = 0;
  std::string long_name;
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;  // ';'-separated sessions
  std::string liquid_hours;
  std::string ev_rule;
  double ev_multiplier = 0;
  std::vector<TagValue> sec_id_list;
  std::int32_t agg_group = 0;
  std::string under_symbol;
  std::string under_sec_type;
  std::string market_rule_ids;
  std::string real_expiration_date;
  std::string stock_type;
  std::optional<double> min_size;
  std::optional<double> size_increment;
  std::optional<double> suggested_size_increment;
  std::vector<TagValue> ineligibility_reasons;

  friend bool operator==(const ContractDetails&, const ContractDetails&) = default;
};
struct ContractData {
  std::int32_t req_id = 0;
  ContractDetails details;
};
struct ContractDataEnd {
  std::int32_t req_id = 0;
};
// ---- Market data ----------------------------------------------------------------------------

// What kind of prices a market-data request delivers (reqMarketDataType / marketDataType).
enum class MarketDataType : std::int32_t { RealTime = 1, Frozen = 2, Delayed = 3, DelayedFrozen = 4 };

// One price of a subscribed contract. Tick types: 1 bid, 2 ask, 4 last, 66/67/68 their delayed
// forms (others exist; the reader decides which it uses). A price of -1 means "no price now".
struct TickPrice {
  std::int32_t req_id = 0;
  std::int32_t tick_type = 0;
  double price = 0;
  std::optional<double> size;  // the size of the same side, when the message carries one
  std::int32_t attr_mask = 0;  // bit 0 can auto-execute, bit 1 past limit, bit 2 pre-open

  friend bool operator==(const TickPrice&, const TickPrice&) = default;
};
// Tick types: 0 bid size, 3 ask size, 5 last size, 8 volume, 69/70/71 the delayed sizes.
struct TickSize {
  std::int32_t req_id = 0;
  std::int32_t tick_type = 0;
  std::optional<double> size;

  friend bool operator==(const TickSize&, const TickSize&) = default;
};
// Text ticks, such as 45 (last trade time, epoch seconds) and 88 (its delayed form).
struct TickString {
  std::int32_t req_id = 0;
  std::int32_t tick_type = 0;
  std::string value;

  friend bool operator==(const TickString&, const TickString&) = default;
};
// Sent once at the start of a market-data request.
struct TickReqParams {
  std::int32_t req_id = 0;
  double min_tick = 0;
  std::string bbo_exchange;
  std::int32_t snapshot_permissions = 0;

  friend bool operator==(const TickReqParams&, const TickReqParams&) = default;
};
// What bars of a historical-data request are made of: trades (stocks), or the middle of bid and
// ask (currency pairs, which TWS reports no trades for).
enum class BarSource : std::uint8_t { Trades, Midpoint };
// A historical-data request: bars of `bar_size` over `duration` ending at `end_time` (empty: now),
// within regular trading hours or not; bar times come as seconds since the epoch.
struct HistoryQuery {
  std::string end_time;
  std::string duration = "1 D";
  std::string bar_size = "1 min";
  BarSource source = BarSource::Trades;
  bool regular_hours = true;
};
// One bar: its start (seconds since the epoch as text, as asked), prices, and the volume and
// average price where TWS gives them (-1 where it has none, as for midpoints).
struct Bar {
  std::string time;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::optional<double> volume;
  std::optional<double> wap;
  std::int32_t count = 0;

  friend bool operator==(const Bar&, const Bar&) = default;
};
// The whole answer to a historical-data request (at these versions one message carries every
// bar and ends the request).
struct HistoricalData {
  std::int32_t req_id = 0;
  std::string start;
  std::string end;
  std::vector<Bar> bars;

  friend bool operator==(const HistoricalData&, const HistoricalData&) = default;
};
// Which kind of data a request delivers from now on; the raw number is kept for unknown kinds.
struct MarketDataTypeNotice {
  std::int32_t req_id = 0;
  std::int32_t type = 0;

  friend bool operator==(const MarketDataTypeNotice&, const MarketDataTypeNotice&) = default;
};

// A message id this client does not handle; its frame is skipped whole.
struct UnknownMessage {
  std::int32_t id = 0;
};

}  // namespace tws
