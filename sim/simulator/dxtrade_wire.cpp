/*
 * Translates between the simulator's records and the JSON of the DXtrade wire. On the way out,
 * each function takes finished records and builds a fresh value from them; `accounts_body` reuses
 * `account` for both the current entry and the list. On the way in, `parse_order_body` checks a
 * request step by step and returns either a filled OrderRequest or the text of the first problem.
 * Nothing is kept between calls.
 */
#include "simulator/dxtrade_wire.hpp"

#include <cmath>

namespace ztx::sim::dxwire {

namespace {

using nlohmann::json;

// A price with one decimal more than the finest tick listed (EURUSD's 0.00001): limits go out as
// they came in, averages without a tail of binary noise.
double millionths(double price) { return std::round(price * 1'000'000) / 1'000'000; }

// A missing value becomes an explicit null, so the key is still there for the client: an order
// without a limit goes out with "limitPrice": null.
json optional_number(const std::optional<double>& value) {
  return value ? json(millionths(*value)) : json(nullptr);
}

}  // namespace

// Halves round away from zero, so gains and losses are treated alike: 10.126 becomes 1012.6, then
// 1013, then 10.13.
double cents(double money) { return std::round(money * 100) / 100; }

json account(const Account& a) {
  return {{"id", a.id},
          {"accountCode", a.id},
          {"paperMoney", a.paper},
          {"cashType", "MARGIN"},
          {"tradeAssetTypes", json::array({"STOCK"})},
          {"currency", a.currency}};
}

// The current account is null when no account has `current_id`; the list is sent in the order
// given.
json accounts_body(const std::vector<Account>& accounts, const std::string& current_id) {
  json current = nullptr;
  for (const auto& a : accounts) {
    if (a.id == current_id) current = account(a);
  }
  return {{"currentAccount", current}, {"availableAccounts", array_of(accounts, account)}};
}

json metrics_body(const Metrics& m) {
  // Rounded before it enters the day's net, so the net matches the two parts shown beside it:
  // 1.004 realized and 2.004 open go out as 1.00, 2.00 and 3.00, where the exact sum would give
  // 3.01.
  const double day_open = cents(m.open_pl);
  return {{"allMetrics",
           {{"availableFunds", cents(m.available_funds)},
            {"openPl", cents(m.open_pl)},
            {"equity", cents(m.equity)},
            {"initialMargin", cents(m.initial_margin)},
            {"maintenanceMargin", cents(m.maintenance_margin)},
            {"netLiquidation", cents(m.equity)},
            {"cashWithoutLoan", cents(m.cash)},
            {"stockBuyingPower", cents(m.buying_power)},
            {"settledFunds", cents(m.cash)},
            {"dayClosedPl", cents(m.day_realized_pl)},
            {"dayNetPl", cents(m.day_realized_pl + day_open)},
            {"dayOpenPl", day_open}}}};
}

// `costBasis` is the average price of one unit, while `cost` and `openCost` both carry the whole
// position's cost.
json position(const Position& p, const std::string& user_login) {
  return {{"uid", p.uid()},
          {"accountId", p.account_id},
          {"positionKey", {{"instrumentId", p.instrument_id}, {"positionCode", p.code()}}},
          {"quantity", p.quantity},
          {"cost", cents(p.cost())},
          {"costBasis", millionths(p.average_price)},
          {"openCost", cents(p.cost())},
          {"marginRate", 0.5},
          {"time", p.opened_ms},
          {"modifiedTime", p.modified_ms},
          {"userLogin", user_login},
          {"takeProfit", nullptr},
          {"stopLoss", nullptr},
          {"symbol", p.symbol}};
}

json order(const Order& o) {
  // Only the order's own size carries the side. A sell of 100 with 40 filled goes out with
  // quantity -100 and filledQuantity 40.
  const double sign = o.side == Side::Buy ? 1 : -1;
  // The single leg repeats the order's figures at ratio 1, so these must change together with the
  // same fields below.
  json leg = {{"instrument", o.symbol},
              {"positionEffect", to_text(o.position_effect)},
              {"price", optional_number(o.limit_price)},
              {"legRatio", 1},
              {"quantity", sign * o.quantity},
              {"filledQuantity", o.filled_quantity},
              {"remainingQuantity", o.remaining_quantity()},
              {"averagePrice", optional_number(o.average_price)}};
  // The first version of an order is announced as NEW and later ones as UPDATE. The `instruments`
  // object is keyed by symbol, and `json::array` keeps `legs` a list although it holds one
  // element.
  json out = {{"orderId", o.order_id},
              {"orderCode", o.order_code},
              {"version", o.version},
              {"clientOrderId", o.client_order_id},
              {"actionCode", o.version == 1 ? "NEW" : "UPDATE"},
              {"legCount", 1},
              {"type", to_text(o.type)},
              {"status", to_text(o.status)},
              {"finalStatus", o.is_final()},
              {"tif", o.time_in_force},
              {"legs", json::array({leg})},
              {"orderChainId", o.chain_id},
              {"quantity", sign * o.quantity},
              {"limitPrice", optional_number(o.limit_price)},
              {"averagePrice", optional_number(o.average_price)},
              {"filledQuantity", o.filled_quantity},
              {"remainingQuantity", o.remaining_quantity()},
              {"instruments", {{o.symbol, {{"id", o.instrument_id}, {"symbol", o.symbol}}}}},
              {"createdTime", o.created_ms},
              {"modifiedTime", o.modified_ms},
              {"lastFillTime", o.last_fill_ms ? json(*o.last_fill_ms) : json(nullptr)}};
  // Unlike the absent prices, which are sent as null, this key is left out altogether when there
  // is no reason.
  if (!o.reject_reason.empty()) out["rejectReason"] = o.reject_reason;
  return out;
}

// One tick serves as both pip size and price increment, and the lot size as both lot and quantity
// increment. Type, trading hours and the open flag are the same for every instrument, currency
// pairs included.
json instrument(const Instrument& i) {
  return {{"id", i.id},
          {"symbol", i.symbol},
          {"description", i.description},
          {"type", "STOCK"},
          {"subtype", "COMMON"},
          {"currency", i.currency},
          {"currencyPrecision", 2},
          {"precision", i.price_decimals},
          {"pipsSize", i.price_increment},
          {"quantityIncrement", i.lot_size},
          {"quantityPrecision", 0},
          {"priceIncrement", i.price_increment},
          {"lotSize", i.lot_size},
          {"multiplier", 1.0},
          {"open", true},
          {"tradingHours", "09:30-16:00 America/New_York"},
          {"additionalFields", {{"exchange", "SIM"}}}};
}

// Prices go out as the market gives them, without rounding here; `markPrice` is the last price.
json quote(const Quote& q) {
  return {{"symbol", q.symbol}, {"bid", q.bid}, {"ask", q.ask}, {"markPrice", q.last},
          {"date", q.time}};
}

json summary(const Quote& q) { return {{"symbol", q.symbol}, {"prevDayClose", q.previous_close}}; }

json suggestion(const Instrument& i) {
  return {{"id", i.id}, {"name", i.symbol}, {"description", i.description}, {"type", "STOCK"}};
}

// Every error return carries an empty request, so a half-read order never leaves this function.
// Callers must look at `error` before using `request`.
ParsedOrder parse_order_body(const std::string& body) {
  ParsedOrder out;
  // With exceptions switched off, malformed text yields a discarded value, which is not an object
  // and so fails the next check along with arrays and plain values.
  const json j = json::parse(body, nullptr, false);
  if (!j.is_object()) return {.request = {}, .error = "Order body is not a JSON object"};
  // A key of the wrong type counts as missing: a numeric accountId reads as no accountId.
  auto text = [&](const json& o, const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  OrderRequest& r = out.request;
  // A missing account is no error here; it is passed on as an empty id, and so is a missing symbol
  // below.
  r.account_id = text(j, "accountId").value_or("");
  const auto side = side_from_text(text(j, "orderSide").value_or(""));
  const auto type = order_type_from_text(text(j, "orderType").value_or(""));
  auto legs = j.find("legs");
  auto quantity = j.find("quantity");
  if (!side) return {.request = {}, .error = "orderSide must be BUY or SELL"};
  if (!type) return {.request = {}, .error = "orderType must be LIMIT or MARKET"};
  // The order of these tests matters: element 0 may be read only once the array is known to hold
  // one.
  if (legs == j.end() || !legs->is_array() || legs->size() != 1 || !(*legs)[0].is_object()) {
    return {.request = {}, .error = "legs must hold exactly one leg"};
  }
  if (quantity == j.end() || !quantity->is_number()) {
    return {.request = {}, .error = "quantity must be a number"};
  }
  const json& leg = (*legs)[0];
  r.symbol = text(leg, "symbol").value_or("");
  // The effect is optional and stays unset when absent, but a text that is not recognized refuses
  // the order.
  if (auto effect = text(leg, "positionEffect")) {
    r.position_effect = position_effect_from_text(*effect);
    if (!r.position_effect) return {.request = {}, .error = "positionEffect must be OPENING or CLOSING"};
  }
  r.side = *side;
  r.type = *type;
  // The direction comes from `orderSide` alone, so a SELL of -100 and a SELL of 100 both ask for
  // 100.
  r.quantity = std::abs(quantity->get<double>());
  // A null or missing limit, as in a market order, leaves `limit_price` unset.
  if (auto limit = j.find("limitPrice"); limit != j.end() && limit->is_number()) {
    r.limit_price = limit->get<double>();
  }
  r.time_in_force = text(j, "timeInForce").value_or("DAY");
  // The client's own id for the request, kept in the field that `order` writes as clientOrderId.
  r.client_order_id = text(j, "requestId").value_or("");
  return out;
}

}  // namespace ztx::sim::dxwire
