/*
 * Turns DXtrade JSON, as text or as an already parsed value, into the program's records. A text
 * overload parses strictly and hands the value to its parsed twin, so the field rules live in one
 * place. A record decoder wraps its object in a Fields reader, names the keys it wants and ends
 * with finish, which gives either the record or the first error. Lists and nested records call
 * these same decoders per element, and an error inside them abandons the whole result. Keys that
 * are not asked for are ignored, and a missing or null key is not an error.
 */
#include "json_reading.hpp"
#include "dxtrade/record_decoders.hpp"

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace ztx::dxtrade {
namespace {


// Reads the fields of one JSON object into a record. The first error wins; later reads are
// skipped so that a record is either complete or not produced at all.
class Fields {
 public:
  // Keeps a reference, so the JSON value must outlive the reader. A value that is not an object
  // sets the error at once; the reads that follow then do nothing and finish reports it.
  explicit Fields(const Json& obj) : obj_(obj) {
    if (!obj.is_object()) {
      error_ = fmt::format("invalid type: {}, expected an object", describe_value(obj));
    }
  }

  // Sets the field when the key holds a string. A number is refused here: ids that may arrive as
  // either kind go through flexible instead.
  void text(const char* key, std::optional<std::string>& out) {
    if (const Json* v = get(key)) {
      if (v->is_string()) out = v->get_ref<const std::string&>();
      else mismatch(key, *v, "a string");
    }
  }
  // Records no error of its own; string_or_number alone decides what a value of another kind
  // becomes.
  void flexible(const char* key, std::optional<std::string>& out) {
    if (const Json* v = get(key)) out = string_or_number(*v);
  }
  // Any JSON number will do, so an integer 5 is stored as 5.0, but the string "5" is an error.
  void number(const char* key, std::optional<double>& out) {
    if (const Json* v = get(key)) {
      if (v->is_number()) out = v->get<double>();
      else mismatch(key, *v, "f64");
    }
  }
  // Leaves the treatment of the value to nan_as_none and records no error, so one odd amount does
  // not cost the caller the whole record.
  void lenient(const char* key, std::optional<double>& out) {
    if (const Json* v = get(key)) out = nan_as_none(*v);
  }
  // Int is deduced from the record's field, so changing that field's type also changes the
  // accepted range and the "i32" or "i64" in the message. A value held as floating point is
  // refused even when it is whole.
  template <class Int>
  void integer(const char* key, std::optional<Int>& out) {
    const Json* v = get(key);
    if (!v) return;
    const char* expected = sizeof(Int) == 8 ? "i64" : "i32";
    // Must be tested before is_number_integer, which is also true for unsigned values: read as
    // signed, 18446744073709551615 would turn into -1 and pass the range check.
    if (v->is_number_unsigned()) {
      auto u = v->get<std::uint64_t>();
      // For a 32-bit field 2147483647 is accepted and 2147483648 is reported as out of range
      // instead of being cut down.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
        out_of_range(key, v->dump(), expected);
      } else {
        out = static_cast<Int>(u);
      }
    } else if (v->is_number_integer()) {
      auto i = v->get<std::int64_t>();
      if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max()) {
        out_of_range(key, v->dump(), expected);
      } else {
        out = static_cast<Int>(i);
      }
    } else {
      mismatch(key, *v, expected);
    }
  }
  void boolean(const char* key, std::optional<bool>& out) {
    if (const Json* v = get(key)) {
      if (v->is_boolean()) out = v->get<bool>();
      else mismatch(key, *v, "a boolean");
    }
  }
  // Copies the value whatever its kind, so the record does not depend on the parsed document; its
  // shape is left for the reader of the field to check.
  void raw(const char* key, std::optional<Json>& out) {
    if (const Json* v = get(key)) out = *v;
  }
  // The nested decoder builds its own record and error. On failure the field stays unset and the
  // error, with this key added, becomes the outer one.
  template <class T, class Decode>
  void record(const char* key, std::optional<T>& out, Decode decode) {
    if (const Json* v = get(key)) {
      auto r = decode(*v);
      if (r) out = std::move(*r);
      else nested(key, r.error());
    }
  }
  // An empty array gives an empty vector, which stays distinct from a missing key. A null element
  // is passed to the decoder like any other, unlike a null field, which is skipped.
  template <class T, class Decode>
  void list(const char* key, std::optional<std::vector<T>>& out, Decode decode) {
    const Json* v = get(key);
    if (!v) return;
    if (!v->is_array()) return mismatch(key, *v, "a sequence");
    std::vector<T> items;
    items.reserve(v->size());
    for (const Json& element : *v) {
      auto r = decode(element);
      if (!r) return nested(key, r.error());
      items.push_back(std::move(*r));
    }
    // Assigned after the last element has decoded, so a failure midway leaves no partial list in
    // the field.
    out = std::move(items);
  }
  // Each value must be a string; a null or a number inside the map is an error. The message names
  // the map's own key, not the entry's.
  void string_map(const char* key, std::optional<std::map<std::string, std::string>>& out) {
    const Json* v = get(key);
    if (!v) return;
    if (!v->is_object()) return mismatch(key, *v, "a map");
    std::map<std::string, std::string> map;
    for (const auto& [k, value] : v->items()) {
      if (!value.is_string()) return mismatch(key, value, "a string");
      map.emplace(k, value.get<std::string>());
    }
    out = std::move(map);
  }

  // Has to be the last call on the reader, as it moves the error text out. Pass the record with
  // std::move: T is then the plain record type that Result<T> needs.
  template <class T>
  Result<T> finish(T&& record) {
    if (error_) return fail(Error::json(std::move(*error_)));
    return std::move(record);
  }

 private:
  // The gate for all reads: it gives null once an error is set, which is why the first error is
  // kept and why find is not reached on a non-object. A missing key and an explicit null look the
  // same to the callers.
  const Json* get(const char* key) {
    if (error_) return nullptr;
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void mismatch(const char* key, const Json& v, const char* expected) {
    error_ = fmt::format("invalid type: {}, expected {} (field `{}`)", describe_value(v), expected,
                         key);
  }
  void out_of_range(const char* key, const std::string& value, const char* expected) {
    error_ = fmt::format("invalid value: integer `{}`, expected {} (field `{}`)", value, expected, key);
  }
  // Appends the outer key, so the path reads from the inside out: a number as a leg's instrument
  // ends in "expected a string (field `instrument`) (in `legs`)".
  void nested(const char* key, const Error& e) {
    error_ = fmt::format("{} (in `{}`)", e.message, key);
  }

  const Json& obj_;
  std::optional<std::string> error_;
};

// The counterpart of Fields::list for a top-level array. The first bad element fails the whole
// list, and its error is passed on without a position or key.
template <class T, class Decode>
Result<std::vector<T>> decode_list(const Json& value, Decode decode) {
  if (!value.is_array()) {
    return fail(
        Error::json(fmt::format("invalid type: {}, expected a sequence", describe_value(value))));
  }
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    auto r = decode(element);
    if (!r) return fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// The parsed document lives until decode returns, long enough for the reader's reference to it.
// The return type is that of the decoder, so a parse error and a decode error reach the caller in
// the same form.
template <class F>
auto from_text(std::string_view text, F decode) -> decltype(decode(std::declval<const Json&>())) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(parsed.error());
  return decode(*parsed);
}

}  // namespace

Result<OrderLeg> decode_order_leg(const Json& v) {
  Fields f(v);
  OrderLeg leg;
  f.text("instrument", leg.instrument);
  f.text("positionEffect", leg.position_effect);
  f.lenient("price", leg.price);
  f.lenient("legRatio", leg.leg_ratio);
  f.lenient("quantity", leg.quantity);
  f.lenient("filledQuantity", leg.filled_quantity);
  f.lenient("remainingQuantity", leg.remaining_quantity);
  f.lenient("averagePrice", leg.average_price);
  return f.finish(std::move(leg));
}

// The amounts use the lenient reader, whereas the three times, the version and the leg count must
// be integers. "tif" and "timeInForce" fill separate fields; neither stands in for the other.
Result<Order> decode_order(const Json& v) {
  Fields f(v);
  Order o;
  f.text("account", o.account);
  f.flexible("orderId", o.order_id);
  f.text("orderCode", o.order_code);
  f.integer("version", o.version);
  f.text("clientOrderId", o.client_order_id);
  f.text("actionCode", o.action_code);
  f.integer("legCount", o.leg_count);
  f.text("type", o.type);
  f.text("instrument", o.instrument);
  f.text("status", o.status);
  f.boolean("finalStatus", o.final_status);
  f.text("side", o.side);
  f.text("tif", o.tif);
  // The lambda gives the list reader a single callable. For overloaded decoders such as
  // decode_order it is required, since the bare name could not be deduced as a template argument.
  f.list("legs", o.legs, [](const Json& j) { return decode_order_leg(j); });
  f.text("issueTime", o.issue_time);
  f.text("transactionTime", o.transaction_time);
  f.flexible("orderChainId", o.order_chain_id);
  f.lenient("quantity", o.quantity);
  f.lenient("limitPrice", o.limit_price);
  f.lenient("averagePrice", o.average_price);
  f.lenient("filledQuantity", o.filled_quantity);
  f.lenient("remainingQuantity", o.remaining_quantity);
  f.text("timeInForce", o.time_in_force);
  f.raw("instruments", o.instruments);
  f.integer("createdTime", o.created_time);
  f.integer("modifiedTime", o.modified_time);
  f.integer("lastFillTime", o.last_fill_time);
  f.text("rejectReason", o.reject_reason);
  return f.finish(std::move(o));
}

Result<PositionKey> decode_position_key(const Json& v) {
  Fields f(v);
  PositionKey k;
  f.flexible("instrumentId", k.instrument_id);
  f.text("positionCode", k.position_code);
  return f.finish(std::move(k));
}

// Unlike an order's amounts, the numbers here are strict: a string in "quantity" or "cost" fails
// the position, and with it the list that holds it.
Result<Position> decode_position(const Json& v) {
  Fields f(v);
  Position p;
  f.text("uid", p.uid);
  f.text("accountId", p.account_id);
  f.record("positionKey", p.position_key, [](const Json& j) { return decode_position_key(j); });
  f.number("quantity", p.quantity);
  f.number("cost", p.cost);
  f.number("costBasis", p.cost_basis);
  f.number("openCost", p.open_cost);
  f.number("marginRate", p.margin_rate);
  f.integer("time", p.time);
  f.integer("modifiedTime", p.modified_time);
  f.text("userLogin", p.user_login);
  f.raw("takeProfit", p.take_profit);
  f.raw("stopLoss", p.stop_loss);
  f.text("symbol", p.symbol);
  return f.finish(std::move(p));
}

Result<Instrument> decode_instrument(const Json& v) {
  Fields f(v);
  Instrument i;
  f.flexible("id", i.id);
  f.text("symbol", i.symbol);
  f.text("description", i.description);
  f.text("type", i.type);
  f.text("subtype", i.subtype);
  f.text("currency", i.currency);
  f.integer("currencyPrecision", i.currency_precision);
  f.integer("precision", i.precision);
  f.number("pipsSize", i.pips_size);
  f.number("quantityIncrement", i.quantity_increment);
  f.integer("quantityPrecision", i.quantity_precision);
  f.number("priceIncrement", i.price_increment);
  f.number("lotSize", i.lot_size);
  f.number("multiplier", i.multiplier);
  f.boolean("open", i.open);
  f.text("tradingHours", i.trading_hours);
  f.string_map("additionalFields", i.additional_fields);
  return f.finish(std::move(i));
}

// No metric is required, so an empty object decodes without error; callers must check a field
// before using it.
Result<AccountMetrics> decode_account_metrics(const Json& v) {
  Fields f(v);
  AccountMetrics m;
  f.number("availableFunds", m.available_funds);
  f.number("openPl", m.open_pl);
  f.number("equity", m.equity);
  f.number("initialMargin", m.initial_margin);
  f.number("maintenanceMargin", m.maintenance_margin);
  f.number("netLiquidation", m.net_liquidation);
  f.number("cashWithoutLoan", m.cash_without_loan);
  f.number("stockBuyingPower", m.stock_buying_power);
  f.number("settledFunds", m.settled_funds);
  f.number("dayClosedPl", m.day_closed_pl);
  f.number("dayNetPl", m.day_net_pl);
  f.number("dayOpenPl", m.day_open_pl);
  return f.finish(std::move(m));
}

Result<std::vector<Order>> decode_orders(const Json& v) {
  return decode_list<Order>(v, [](const Json& j) { return decode_order(j); });
}
Result<std::vector<Position>> decode_positions(const Json& v) {
  return decode_list<Position>(v, [](const Json& j) { return decode_position(j); });
}
Result<std::vector<Instrument>> decode_instruments(const Json& v) {
  return decode_list<Instrument>(v, [](const Json& j) { return decode_instrument(j); });
}

// The lambda's parameter is a Json, which selects the overload for parsed values and not this one
// again.
Result<Order> decode_order(std::string_view t) {
  return from_text(t, [](const Json& j) { return decode_order(j); });
}
Result<std::vector<Order>> decode_orders(std::string_view t) {
  return from_text(t, [](const Json& j) { return decode_orders(j); });
}
Result<Position> decode_position(std::string_view t) {
  return from_text(t, [](const Json& j) { return decode_position(j); });
}
Result<Instrument> decode_instrument(std::string_view t) {
  return from_text(t, [](const Json& j) { return decode_instrument(j); });
}
Result<AccountMetrics> decode_account_metrics(std::string_view t) {
  return from_text(t, [](const Json& j) { return decode_account_metrics(j); });
}

}  // namespace ztx::dxtrade
