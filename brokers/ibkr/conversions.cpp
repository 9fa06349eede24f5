/*
 * Turns what TWS sends into the words and records the rest of the program shows, field by field,
 * keeping no changing state between calls. The record converters lean on the small word mappers:
 * an order passes its status, type and time in force through them, and symbol suggestions and
 * instruments share the security type names. Positions and instruments share one multiplier
 * parser, so both read a contract's size the same way. Several fields stay unset when TWS leaves
 * the value out, so that a caller can tell "not known" from zero.
 */
#include "ibkr/conversions.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace ztx::ibkr {

std::string normalize_order_status(std::string_view status) {
  // None of these three counts as working yet. A word with no rule here, such as PendingCancel,
  // reaches the caller as TWS wrote it.
  if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted") {
    return "PENDING";
  }
  if (status == "Submitted") return "WORKING";
  if (status == "Filled") return "FILLED";
  if (status == "Cancelled" || status == "ApiCancelled") return "CANCELLED";
  if (status == "Inactive") return "REJECTED";
  return std::string(status);
}

std::string order_type_from_ibkr(std::string_view type) {
  if (type == "MKT") return "MARKET";
  if (type == "LMT") return "LIMIT";
  if (type == "STP") return "STOP";
  if (type == "STP LMT") return "STOP_LIMIT";
  return std::string(type);
}

// An empty word also becomes DAY, so an order that names no time in force still shows one.
std::string time_in_force_from_ibkr(std::string_view tif) {
  if (tif == "GTC" || tif == "IOC" || tif == "GTD") return std::string(tif);
  return "DAY";
}

std::string security_type_name(std::string_view code) {
  // Built once, on the first call. The views stay valid because they point at string literals;
  // keys made from temporary strings would dangle.
  static const std::map<std::string_view, std::string_view> names = {
      {"STK", "Stock"},       {"OPT", "Option"},   {"FUT", "Future"},   {"IND", "Index"},
      {"FOP", "FuturesOption"}, {"CASH", "ForexPair"}, {"BAG", "Spread"}, {"WAR", "Warrant"},
      {"BOND", "Bond"},       {"CMDTY", "Commodity"}, {"NEWS", "News"}, {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},   {"CFD", "CFD"}};
  auto it = names.find(code);
  if (it != names.end()) return std::string(it->second);
  return fmt::format("Other(\"{}\")", code);
}

// The status message, when given, wins over the state inside the open order. Without one, the
// average price, filled and remaining quantities are not set here at all, so nothing claims that
// an order is unfilled.
Order order_from_ibkr(const tws::OpenOrder& open, const std::optional<tws::OrderStatus>& status) {
  const tws::Order& o = open.order;
  Order order;
  // An order left without an account is filed under the current one by IbkrHandle::get_orders.
  if (!o.account.empty()) order.account = o.account;
  order.order_id = std::to_string(o.order_id);
  order.order_chain_id = order.order_id;
  // The permanent id names the order across connections and client ids: a finished order comes
  // back under it alone, and the session finds the row it already shows by it.
  if (o.perm_id != 0) order.order_code = "perm " + std::to_string(o.perm_id);
  order.type = order_type_from_ibkr(o.order_type);
  order.instrument = open.contract.symbol;
  order.status = normalize_order_status(status ? status->status : open.state.status);
  // Any action other than BUY reads as SELL, so a short sale word does too.
  order.side = o.action == "BUY" ? "BUY" : "SELL";
  order.tif = time_in_force_from_ibkr(o.tif);
  order.time_in_force = order.tif;
  order.quantity = o.total_quantity;
  order.limit_price = o.lmt_price;
  if (status) {
    // An average of 0 means that nothing has filled, not a price of 0, so the field stays unset.
    if (status->avg_fill_price > 0) order.average_price = status->avg_fill_price;
    order.filled_quantity = status->filled;
    order.remaining_quantity = status->remaining;
  }
  return order;
}

Account account_from_ibkr(const std::string& account_id) {
  Account account;
  account.id = account_id;
  account.account_code = account_id;
  // A fixed starting value: the account id says nothing about currency. The real base currency
  // comes out of fetch_account_summary.
  account.currency = "USD";
  account.paper_money = account_id.starts_with("DU");
  return account;
}

std::optional<double> contract_multiplier(const tws::Contract& c) {
  if (c.multiplier.empty()) return std::nullopt;
  double value = 0;
  auto [ptr, ec] =
      std::from_chars(c.multiplier.data(), c.multiplier.data() + c.multiplier.size(), value);
  // The number must use up the whole text: "100" gives 100, while "100x" gives nothing rather than
  // 100.
  if (ec != std::errc{} || ptr != c.multiplier.data() + c.multiplier.size()) return std::nullopt;
  return value;
}

Position position_from_ibkr(const tws::PositionRow& row) {
  Position p;
  std::string con_id = std::to_string(row.contract.con_id);
  // IbkrHandle::close_position compares its position code with this exact form, account, dash,
  // contract id, so the two must change together.
  p.uid = row.account + "-" + con_id;
  p.account_id = row.account;
  p.position_key = PositionKey{con_id, row.contract.symbol};
  double quantity = row.position.value_or(0);
  p.quantity = quantity;
  // The sign is dropped here and kept in the quantity. Short 2 option contracts at an average cost
  // of 250 with multiplier 100 gives cost 2 * 250 = 500 and a cost basis of 250 / 100 = 2.5.
  p.cost = std::abs(quantity) * row.avg_cost;
  // TWS's average cost is per contract, the multiplier in it (an option's 100); the cost basis
  // is a price per unit, as DXtrade's is.
  const std::optional<double> multiplier = contract_multiplier(row.contract);
  // A multiplier that is missing, unreadable or zero leaves the average cost undivided, which also
  // keeps a zero out of the division.
  p.cost_basis = multiplier && *multiplier > 0 ? row.avg_cost / *multiplier : row.avg_cost;
  p.symbol = row.contract.symbol;
  return p;
}

AccountMetrics metrics_from_summary(const std::map<std::string, double>& values) {
  // A tag that did not arrive gives an unset metric, not 0, which would read as an empty account.
  auto get = [&](const char* tag) -> std::optional<double> {
    auto it = values.find(tag);
    return it == values.end() ? std::nullopt : std::optional<double>(it->second);
  };
  AccountMetrics m;
  m.available_funds = get("AvailableFunds");
  m.open_pl = get("UnrealizedPnL");
  m.equity = get("EquityWithLoanValue");
  m.initial_margin = get("InitMarginReq");
  m.maintenance_margin = get("MaintMarginReq");
  m.net_liquidation = get("NetLiquidation");
  m.cash_without_loan = get("TotalCashValue");
  m.stock_buying_power = get("BuyingPower");
  m.day_closed_pl = get("RealizedPnL");
  return m;
}

SymbolSuggest suggest_from_ibkr(const tws::ContractDescription& description) {
  const tws::Contract& c = description.contract;
  SymbolSuggest s;
  s.id = std::to_string(c.con_id);
  s.name = c.symbol;
  if (!c.description.empty()) s.description = c.description;
  s.type = security_type_name(c.sec_type);
  return s;
}

Instrument instrument_from_ibkr(const tws::ContractDetails& d) {
  const tws::Contract& c = d.contract;
  Instrument i;
  i.id = std::to_string(c.con_id);
  i.symbol = c.symbol;
  // Contract details carry no description text of their own; the long name is the
  // company or product name TWS shows.
  if (!c.description.empty()) {
    i.description = c.description;
  } else if (!d.long_name.empty()) {
    i.description = d.long_name;
  }
  i.type = security_type_name(c.sec_type);
  i.currency = c.currency;
  // A tick of zero is no usable step, so the increment stays unset.
  if (d.min_tick > 0) i.price_increment = d.min_tick;
  i.multiplier = contract_multiplier(c);
  std::string hours;
  std::size_t begin = 0;
  const std::string& text = d.trading_hours;
  // Splits at semicolons, drops empty pieces and joins the rest with "; ": "A;;B" becomes "A; B".
  // The test is <= so that empty text still makes one harmless pass; begin then moves past the end
  // and the loop stops.
  while (begin <= text.size()) {
    std::size_t end = text.find(';', begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) {
      if (!hours.empty()) hours += "; ";
      hours.append(text, begin, end - begin);
    }
    begin = end + 1;
  }
  if (!hours.empty()) i.trading_hours = hours;
  return i;
}

std::string connect_hint(std::string_view error_text) {
  // The match is case-sensitive, so the needles must keep the exact spelling of the client's error
  // texts. The returned hints start with a space because they are appended directly to the
  // message.
  auto has = [&](std::string_view needle) { return error_text.find(needle) != std::string::npos; };
  if (has("fill whole buffer") || has("connection reset")) {
    return " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
           "failed). Check that TWS is running and API connections are enabled.";
  }
  if (has("Connection refused") || has("No connection")) {
    return " — is TWS/Gateway running and accepting API connections?";
  }
  return "";
}

std::optional<std::int32_t> parse_order_id(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading plus.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Without this check a second sign would slip through: "+-5" leaves "-5", which from_chars would
  // read as a number.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{}) return std::nullopt;
  if (negative) value = -value;
  // Parsing in 64 bits lets the limit be tested after the sign is applied: "-2147483648" is
  // accepted, "2147483648" is not.
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::vector<Candle> candles_from_bars(const std::vector<tws::Bar>& bars) {
  std::vector<Candle> out;
  out.reserve(bars.size());
  for (const tws::Bar& bar : bars) {
    std::int64_t seconds = 0;
    const char* end = bar.time.data() + bar.time.size();
    // A formatted time stops the parse at its first space, before the end, so that bar is skipped.
    // The result can therefore be shorter than the input and must not be matched to it by index.
    if (bar.time.empty() || std::from_chars(bar.time.data(), end, seconds).ptr != end) continue;
    out.push_back({minute_of(seconds * 1000), bar.open, bar.high, bar.low, bar.close});
  }
  return out;
}

}  // namespace ztx::ibkr
