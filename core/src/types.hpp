// Broker-neutral records exchanged by connectors, state, screen and journal, and the JSON reading
// rules every reader of a broker's JSON keeps (limits, keys given twice, lenient fields). The
// records' decoders keyed by a broker's field names live with that broker's connector.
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

// Parses JSON text, refusing an object that names one key twice; within the limits below.
Result<Json> parse_json_strict(std::string_view text);

// ---- Limits on JSON from outside ------------------------------------------------------------
// Every reader of a broker's JSON holds each message to these: nlohmann copies, prints and
// compares values recursively, so deeper nesting would overflow the reading thread's stack, and no
// answer or push message we expect comes near either bound.
inline constexpr int kMaxJsonDepth = 64;
inline constexpr std::size_t kMaxJsonBytes = std::size_t{16} << 20;

// Keys given twice in one object, found while nlohmann's parser builds it (its map keeps the last
// occurrence silently). Only the objects still open hold their keys, each key once, so memory
// stays linear in the text.
class RepeatedKeys {
 public:
  // Follows one parser event; at the end of an object that named a key twice, answers the
  // smallest such key.
  std::optional<std::string> on_event(Json::parse_event_t event, const Json& parsed);

 private:
  std::vector<std::vector<std::string>> open_;  // keys of each open object, outermost first
  std::size_t depth_ = 0;                       // open objects; `open_` keeps its spare levels
};

namespace json_limits {
struct TooDeep {};  // thrown by the parser callback, caught by parse_json_within_limits
Error too_large(std::size_t bytes);
Error too_deep();
}  // namespace json_limits

// Parses text from outside: over kMaxJsonBytes, nested deeper than kMaxJsonDepth or not JSON is
// a `Json` error. `watch(event, parsed)` sees each parser event and may throw to stop the parse;
// its exceptions reach the caller.
template <class Watch>
Result<Json> parse_json_within_limits(std::string_view text, Watch&& watch) {
  if (text.size() > kMaxJsonBytes) return fail(json_limits::too_large(text.size()));
  auto callback = [&watch](int depth, Json::parse_event_t event, Json& parsed) {
    // `depth` counts the containers around the one that starts.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw json_limits::TooDeep{};
    }
    watch(event, static_cast<const Json&>(parsed));
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const json_limits::TooDeep&) {
    return fail(json_limits::too_deep());
  } catch (const Json::exception& e) {
    return fail(Error::json(e.what()));
  }
}

// How a reader names an unexpected value: `string "x"`, `integer `5``, `sequence`, `map`, …
// Never throws (invalid UTF-8 in a string is replaced).
std::string describe_value(const Json& value);

// Any JSON value as text: strings unchanged, numbers as the writer prints them, anything else
// as compact JSON; null is absent.
std::optional<std::string> string_or_number(const Json& value);
// A JSON number as a float; every other value is absent. Never fails.
std::optional<double> nan_as_none(const Json& value);
// A present, finite value as a number, anything else as null.
Json nan_as_none_json(std::optional<double> value);

// UTC "YYYY-MM-DDTHH:MM:SSZ", milliseconds dropped; empty for a negative fractional second or a
// date outside the representable range.
std::string epoch_ms_to_iso(std::int64_t ms);

// What identifies an order across its reports: `order_chain_id`, else `order_id`, else "".
std::string_view order_key(const Order& order);

}  // namespace ztx
