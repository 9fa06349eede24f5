// Body records of the push messages decoded from parsed JSON. Field kinds follow the core
// records: a missing key or null leaves a field absent, any other wrong type fails the body.
#include <cstdint>
#include <limits>

#include "json_reading.hpp"
#include "dxtrade/push/internals.hpp"

namespace ztx::dxtrade::detail {
namespace {

// Decodes the parsed bodies into typed records and reports problems as `Result` errors. A body
// decoder checks the outer shape first, then reads single objects through `Fields` and lists
// through `decode_list` or `text_list`. The first error ends the work and is passed up, so one bad
// record refuses the whole body. Keys that no decoder asks for are ignored.
Result<std::vector<std::string>> text_list(const Json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    // A null item is refused like any other non-string, although a null field counts as absent.
    if (!item.is_string()) return fail(invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// `T` cannot be deduced and must be named by the caller. An empty list is a valid result, while
// null is refused because it is no array. An item's error is passed on unchanged, without the
// item's position.
template <class T, class DecodeOne>
Result<std::vector<T>> decode_list(const Json& v, DecodeOne decode_one) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    auto one = decode_one(item);
    if (!one) return fail(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

// Reads the fields of one object into a record; the first error wins and later reads do nothing,
// so a record is either complete or not produced.
class Fields {
 public:
  // Keeps a reference, so the object must outlive the reader. For a non-object the error is set
  // here, which turns all later reads into no-ops and makes `finish` fail.
  Fields(const Json& object, std::string_view record) : object_(object) {
    if (!object.is_object()) error_ = invalid_type(object, record);
  }

  Fields& text(const char* key, std::optional<std::string>& out) {
    if (const Json* v = get(key)) {
      if (v->is_string()) out = v->get<std::string>();
      else failed(key, invalid_type(*v, "a string"));
    }
    return *this;
  }
  Fields& f64(const char* key, std::optional<double>& out) {
    if (const Json* v = get(key)) {
      // Whole numbers count as well, so 5 is read as 5.0; the string "5" is refused.
      if (v->is_number()) out = v->get<double>();
      else failed(key, invalid_type(*v, "f64"));
    }
    return *this;
  }
  Fields& i64(const char* key, std::optional<std::int64_t>& out) {
    const Json* v = get(key);
    if (!v) return *this;
    // Must be tested before the signed case: the library's `is_number_integer` is also true for
    // unsigned values, and a large one would then be converted without the range check.
    if (v->is_number_unsigned()) {
      auto u = v->get<std::uint64_t>();
      // 9223372036854775807 is still accepted; one more is an error rather than a wrapped negative
      // number.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(u);
      } else {
        failed(key, Error::json(fmt::format("invalid value: integer `{}`, expected i64", u)));
      }
    } else if (v->is_number_integer()) {
      out = v->get<std::int64_t>();
    } else {
      // Reached by floats too, so 5.0 is refused even though its value is whole.
      failed(key, invalid_type(*v, "i64"));
    }
    return *this;
  }
  Fields& boolean(const char* key, std::optional<bool>& out) {
    if (const Json* v = get(key)) {
      if (v->is_boolean()) out = v->get<bool>();
      else failed(key, invalid_type(*v, "a boolean"));
    }
    return *this;
  }
  // An empty list is stored as present but empty, which differs from a missing key.
  Fields& texts(const char* key, std::optional<std::vector<std::string>>& out) {
    if (const Json* v = get(key)) {
      auto list = text_list(*v);
      if (list) out = std::move(*list);
      else failed(key, std::move(list.error()));
    }
    return *this;
  }

  // Expects an rvalue, as in `finish(std::move(w))`, so that `T` is the record type itself. It
  // moves the error out, so it is the last call on a reader.
  template <class T>
  Result<T> finish(T&& record) {
    if (error_) return fail(std::move(*error_));
    return std::move(record);
  }

 private:
  // A present, non-null member, or nothing once an error is known.
  const Json* get(const char* key) {
    // Keeps the first error from being replaced. If both `bid` and `ask` are bad, `bid` is
    // reported because it is read first, whatever their order in the JSON.
    if (error_) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void failed(const char* key, Error e) {
    // Adds the key to the reason, giving for example "…, expected a string (field `symbol`)".
    e.message += fmt::format(" (field `{}`)", key);
    error_ = std::move(e);
  }

  const Json& object_;
  std::optional<Error> error_;
};

// No field is required, so {} decodes to an empty record; `quotes_from` later drops records
// without a symbol.
Result<QuoteWire> decode_quote_wire(const Json& v) {
  QuoteWire w;
  Fields f(v, "struct QuoteWire");
  f.text("symbol", w.symbol).f64("bid", w.bid).f64("ask", w.ask).f64("markPrice", w.mark_price);
  f.i64("date", w.date);
  return f.finish(std::move(w));
}

Result<TradeWire> decode_trade_wire(const Json& v) {
  TradeWire w;
  Fields f(v, "struct TradeWire");
  f.text("symbol", w.symbol).f64("last", w.last).i64("volume", w.volume);
  f.i64("quantity", w.quantity).i64("time", w.time).i64("lastDirection", w.last_direction);
  return f.finish(std::move(w));
}

// Fields that `quotes_from` does not use are still checked: an `openInterest` of the wrong type
// refuses the body.
Result<SummaryWire> decode_summary_wire(const Json& v) {
  SummaryWire w;
  Fields f(v, "struct SummaryWire");
  f.text("symbol", w.symbol).f64("dayHigh", w.day_high).f64("dayLow", w.day_low);
  f.f64("dayOpen", w.day_open).f64("dayClosePrice", w.day_close_price);
  f.f64("prevDayClose", w.prev_day_close).i64("openInterest", w.open_interest);
  f.i64("quantity", w.quantity);
  return f.finish(std::move(w));
}

// A present, non-null member of an object already known to be one.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Error invalid_type(const Json& v, std::string_view expected) {
  return Error::json(fmt::format("invalid type: {}, expected {}", describe_value(v), expected));
}

// The one required key here is `id`, and it is checked before the types of the other fields. A
// null id passes, since the key is present.
Result<DxTradeAccount> decode_dx_account(const Json& v) {
  if (!v.is_object()) return fail(invalid_type(v, "struct DxTradeAccount"));
  auto id = v.find("id");
  if (id == v.end()) return fail(Error::json("missing field `id`"));
  DxTradeAccount a;
  // Copied as raw JSON, so that any kind of id is accepted; `into_normalized` turns it into text
  // later.
  a.id = *id;
  Fields f(v, "struct DxTradeAccount");
  f.text("accountCode", a.account_code).boolean("paperMoney", a.paper_money);
  f.text("cashType", a.cash_type).texts("tradeAssetTypes", a.trade_asset_types);
  f.text("currency", a.currency);
  return f.finish(std::move(a));
}

Result<AccountsBody> decode_accounts_body(const Json& v) {
  if (!v.is_object()) return fail(invalid_type(v, "struct AccountsBody"));
  AccountsBody body;
  // Null counts as no current account, but an object without `id` fails the whole body.
  if (const Json* current = member(v, "currentAccount")) {
    auto account = decode_dx_account(*current);
    if (!account) return fail(std::move(account.error()));
    body.current_account = std::move(*account);
  }
  // Missing means none; an explicit null is not a list.
  if (auto available = v.find("availableAccounts"); available != v.end()) {
    auto list = decode_list<DxTradeAccount>(*available, decode_dx_account);
    if (!list) return fail(std::move(list.error()));
    body.available_accounts = std::move(*list);
  }
  return body;
}

// Missing or null metrics are a success with an empty field; `into_message` then turns that
// message into `Unhandled` without a failure line.
Result<AccountMetricsBody> decode_account_metrics_body(const Json& v) {
  if (!v.is_object()) return fail(invalid_type(v, "struct AccountMetricsBody"));
  AccountMetricsBody body;
  if (const Json* metrics = member(v, "allMetrics")) {
    auto decoded = decode_account_metrics(*metrics);
    if (!decoded) return fail(std::move(decoded.error()));
    body.all_metrics = std::move(*decoded);
  }
  return body;
}

Result<ShortLocateDestinationsBody> decode_short_locate_body(const Json& v) {
  if (!v.is_object()) return fail(invalid_type(v, "struct ShortLocateDestinationsBody"));
  ShortLocateDestinationsBody body;
  // Missing means none; an explicit null is not a list.
  if (auto codes = v.find("destinationCodes"); codes != v.end()) {
    auto list = text_list(*codes);
    if (!list) return fail(std::move(list.error()));
    body.destination_codes = std::move(*list);
  }
  return body;
}

// The body itself is the list, so an object here fails with "expected a sequence", and an empty
// list gives no quotes.
Result<std::vector<QuoteWire>> decode_quote_wires(const Json& v) {
  return decode_list<QuoteWire>(v, decode_quote_wire);
}

Result<std::vector<TradeWire>> decode_trade_wires(const Json& v) {
  return decode_list<TradeWire>(v, decode_trade_wire);
}

Result<std::vector<SummaryWire>> decode_summary_wires(const Json& v) {
  return decode_list<SummaryWire>(v, decode_summary_wire);
}

}  // namespace ztx::dxtrade::detail
