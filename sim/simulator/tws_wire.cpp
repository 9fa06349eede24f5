/*
 * Converts the simulator's instruments, orders, fills, positions and metrics into the tws records
 * an API client reads. The functions keep no state; they copy, format and derive values from their
 * arguments. Every tws contract here starts in contract(): orders and positions supply just an id
 * and a symbol, so they pass through a temporary Instrument, and several callers then blank fields
 * their record should leave empty. Open orders, order statuses and executions all take their
 * permanent id from perm_id(), so a client can match them to one another.
 */
#include "simulator/tws_wire.hpp"

#include <cmath>
#include <ctime>
#include <map>
#include <string_view>

#include <fmt/format.h>

namespace ztx::sim::twswire {

namespace {

std::string money(double value) { return fmt::format("{:.2f}", value); }

// Gives the UTC calendar day as YYYYMMDD. gmtime_r fills the local tm, so concurrent calls share
// no buffer; tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
std::string day_of(EpochMs ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

std::string status_text(OrderStatus status) {
  switch (status) {
    case OrderStatus::Working: return "Submitted";
    case OrderStatus::Filled: return "Filled";
    case OrderStatus::Canceled: return "Cancelled";
    case OrderStatus::Rejected: return "Inactive";
  }
  // Reached only by a status with no case above, which is then reported as still working.
  return "Submitted";
}

// Depends on the order id alone, so repeated reports of one order carry the same id: order 7 gives
// 1500000007.
std::int64_t perm_id(std::int64_t order_id) { return 1'500'000'000 + order_id; }

// The division drops the milliseconds: 1999 ms after the epoch prints as 19700101-00:00:01.
std::string utc_stamp(EpochMs ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{}-{:02}:{:02}:{:02}", day_of(ms), tm.tm_hour, tm.tm_min, tm.tm_sec);
}

tws::Contract contract(const Instrument& i) {
  tws::Contract c;
  c.con_id = static_cast<std::int32_t>(i.id);
  c.symbol = i.symbol;
  c.sec_type = "STK";
  c.exchange = "SMART";
  c.primary_exchange = i.symbol == "SPY" ? "ARCA" : "NASDAQ";
  c.currency = i.currency;
  c.local_symbol = i.symbol;
  c.trading_class = i.symbol == "SPY" ? "SPY" : "NMS";
  c.description = i.description;
  return c;
}

// Only the id and symbol come from the order, so currency and the other Instrument members keep
// their defaults.
tws::Contract contract_of(const Order& o) {
  tws::Contract c = contract(Instrument{.id = o.instrument_id, .symbol = o.symbol});
  c.description.clear();
  return c;
}

tws::OpenOrder open_order(const Order& o, std::int32_t client_id) {
  tws::OpenOrder oo;
  oo.contract = contract_of(o);
  oo.order.order_id = static_cast<std::int32_t>(o.order_id);
  oo.order.client_id = client_id;
  oo.order.perm_id = perm_id(o.order_id);
  oo.order.action = std::string(to_text(o.side));
  oo.order.total_quantity = o.quantity;
  oo.order.order_type = o.type == OrderType::Limit ? "LMT" : "MKT";
  oo.order.lmt_price = o.limit_price;
  oo.order.aux_price = 0.0;
  oo.order.tif = o.time_in_force;
  oo.order.account = o.account_id;
  oo.order.clearing_intent = "IB";
  oo.state.status = status_text(o.status);
  oo.state.commission_currency = "USD";
  return oo;
}

tws::OrderStatus order_status(const Order& o, std::int32_t client_id) {
  tws::OrderStatus s;
  s.order_id = static_cast<std::int32_t>(o.order_id);
  s.status = status_text(o.status);
  s.filled = o.filled_quantity;
  // A final order reports nothing remaining even if it was only partly filled: 40 of 100 shares
  // gives filled 40, remaining 0.
  s.remaining = o.is_final() ? 0.0 : o.remaining_quantity();
  s.avg_fill_price = o.average_price.value_or(0);
  s.perm_id = perm_id(o.order_id);
  s.last_fill_price = o.average_price.value_or(0);
  s.client_id = client_id;
  return s;
}

tws::Execution execution(const Fill& f, const Order& o, std::int32_t client_id) {
  tws::Execution e;
  // -1 is the API's request id for an execution that no reqExecutions call asked for.
  e.req_id = -1;
  e.order_id = static_cast<std::int32_t>(o.order_id);
  e.contract = contract_of(o);
  e.exec_id = f.exec_id;
  e.time = utc_stamp(f.time);
  e.account = f.account_id;
  e.exchange = "SIM";
  e.side = f.side == Side::Buy ? "BOT" : "SLD";
  e.shares = f.quantity;
  e.price = f.price;
  e.perm_id = perm_id(o.order_id);
  e.client_id = client_id;
  // The running totals come from the fill, not the order, so each report describes the order as of
  // that fill.
  e.cum_qty = f.cumulative_quantity;
  e.avg_price = f.average_price;
  e.last_liquidity = 2;  // removed liquidity
  return e;
}

tws::CommissionReport commission(const Fill& f, const Order& o) {
  tws::CommissionReport r;
  r.exec_id = f.exec_id;
  r.commission = 0;  // the simulated broker charges nothing
  r.currency = "USD";
  // For any other effect realized_pnl keeps its default; commission_report() sends the API's unset
  // marker when it holds no value.
  if (o.position_effect == PositionEffect::Closing) r.realized_pnl = f.realized_pl;
  return r;
}

tws::PositionRow position_row(const Position& p) {
  tws::PositionRow row;
  row.account = p.account_id;
  row.contract = contract(Instrument{.id = p.instrument_id, .symbol = p.symbol});
  row.contract.primary_exchange.clear();
  row.position = p.quantity;
  row.avg_cost = p.average_price;
  return row;
}

std::vector<tws::AccountSummaryRow> summary_rows(const std::string& account_id, const Metrics& m,
                                                 const std::string& tags, std::int32_t req_id) {
  // Can go negative when equity falls below maintenance margin. Equity 10000 with maintenance 2500
  // leaves 7500, and a cushion of 0.7500.
  const double excess = m.equity - m.maintenance_margin;
  // Tags in this map are reported in USD, those in plain with an empty currency. The keys view
  // string literals, so they outlive the map. Current, Full and LookAhead variants repeat the same
  // figures.
  const std::map<std::string_view, std::string> values = {
      {"NetLiquidation", money(m.equity)},
      {"TotalCashValue", money(m.cash)},
      {"SettledCash", money(m.cash)},
      {"AccruedCash", money(0)},
      {"BuyingPower", money(m.buying_power)},
      {"EquityWithLoanValue", money(m.equity)},
      {"PreviousEquityWithLoanValue", money(m.equity)},
      {"GrossPositionValue", money(m.gross_position_value)},
      {"RegTEquity", money(m.equity)},
      {"RegTMargin", money(m.initial_margin)},
      {"SMA", money(m.available_funds)},
      {"InitMarginReq", money(m.initial_margin)},
      {"MaintMarginReq", money(m.maintenance_margin)},
      {"AvailableFunds", money(m.available_funds)},
      {"ExcessLiquidity", money(excess)},
      {"FullInitMarginReq", money(m.initial_margin)},
      {"FullMaintMarginReq", money(m.maintenance_margin)},
      {"FullAvailableFunds", money(m.available_funds)},
      {"FullExcessLiquidity", money(excess)},
      {"LookAheadInitMarginReq", money(m.initial_margin)},
      {"LookAheadMaintMarginReq", money(m.maintenance_margin)},
      {"LookAheadAvailableFunds", money(m.available_funds)},
      {"LookAheadExcessLiquidity", money(excess)},
  };
  // Both ratios fall back to 0 when equity is zero or negative, which avoids dividing by zero.
  const std::map<std::string_view, std::string> plain = {
      {"AccountType", "INDIVIDUAL"},
      {"Cushion", fmt::format("{:.4f}", m.equity > 0 ? excess / m.equity : 0)},
      {"LookAheadNextChange", "0"},
      {"HighestSeverity", "0"},
      {"DayTradesRemaining", "-1"},
      {"Leverage", fmt::format("{:.2f}", m.equity > 0 ? m.gross_position_value / m.equity : 0)},
  };
  std::vector<tws::AccountSummaryRow> rows;
  auto add = [&](std::string tag, std::string value, std::string currency) {
    rows.push_back({req_id, account_id, std::move(tag), std::move(value), std::move(currency)});
  };
  std::string_view rest = tags;
  // Rows follow the order of the request, and a repeated tag repeats its rows. For
  // "NetLiquidation,Cushion" the first pass cuts at 14 and leaves "Cushion"; the second finds no
  // comma, takes the whole rest and ends the loop. Spaces are not trimmed, so a tag with a leading
  // space matches nothing.
  while (!rest.empty()) {
    const auto cut = rest.find(',');
    const std::string_view tag = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (auto it = values.find(tag); it != values.end()) {
      add(std::string(tag), it->second, "USD");
    } else if (auto p = plain.find(tag); p != plain.end()) {
      add(std::string(tag), p->second, "");
    } else if (tag == "$LEDGER:ALL" || tag == "$LEDGER") {
      // One ledger tag expands to sixteen rows, the same eight for BASE and USD, with an exchange
      // rate of 1.00 between them.
      for (const char* currency : {"BASE", "USD"}) {
        add("CashBalance", money(m.cash), currency);
        add("TotalCashBalance", money(m.cash), currency);
        add("AccruedCash", money(0), currency);
        // Stock value is derived as equity less cash, so it turns negative when cash exceeds
        // equity.
        add("StockMarketValue", money(m.equity - m.cash), currency);
        add("NetLiquidationByCurrency", money(m.equity), currency);
        add("UnrealizedPnL", money(m.open_pl), currency);
        add("RealizedPnL", money(m.day_realized_pl), currency);
        add("ExchangeRate", "1.00", currency);
      }
    }
  }
  return rows;
}

// Rounds to whole cents. The daily figure is rounded after adding, so it can differ from the sum
// of its parts: 0.004 realized and 0.004 open give 0.01 daily but 0.00 for each part.
tws::PnL pnl(const Metrics& m, std::int32_t req_id) {
  return tws::PnL{.req_id = req_id,
                  .daily = std::round((m.day_realized_pl + m.open_pl) * 100) / 100,
                  .unrealized = std::round(m.open_pl * 100) / 100,
                  .realized = std::round(m.day_realized_pl * 100) / 100};
}

tws::ContractDescription description(const Instrument& i) {
  tws::ContractDescription d;
  d.contract = contract(i);
  d.contract.exchange.clear();
  d.contract.local_symbol.clear();
  d.contract.trading_class.clear();
  d.derivative_sec_types = {"OPT", "WAR"};
  return d;
}

tws::ContractDetails details(const Instrument& i, EpochMs now) {
  tws::ContractDetails d;
  d.contract = contract(i);
  d.contract.description.clear();
  // Must follow the contract() call, which sets the trading class: "SPY" for SPY, "NMS" for other
  // symbols.
  d.market_name = d.contract.trading_class;
  d.min_tick = i.price_increment;
  d.order_types = "LMT,MKT";
  d.valid_exchanges = "SMART,SIM";
  d.price_magnifier = 1;
  d.long_name = i.description;
  d.time_zone_id = "US/Eastern";
  const std::string day = day_of(now);
  d.trading_hours = fmt::format("{0}:0400-{0}:2000", day);
  d.liquid_hours = fmt::format("{0}:0930-{0}:1600", day);
  d.agg_group = 1;
  d.stock_type = "COMMON";
  d.min_size = 1.0;
  d.size_increment = 1.0;
  d.suggested_size_increment = 100.0;
  return d;
}

}  // namespace ztx::sim::twswire
