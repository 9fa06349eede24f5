/*
 * Turns broker text into JSON values and reads loosely typed fields from them. A strict parse runs
 * the size and depth limited parser with a `RepeatedKeys` watching its events; the first object
 * found to repeat a key stops the parse by an exception, which becomes an ordinary error before it
 * reaches the caller. The field helpers keep no state and answer an unsuitable value with absence
 * or null.
 */
#include "json_reading.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace ztx {
namespace {
// Not derived from `Json::exception`, so the handlers in `parse_json_within_limits` let it through
// to `parse_json_strict`.
struct DuplicateKey {
  std::string key;
};

}  // namespace

std::string describe_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::string:
      // By default `dump` throws on invalid UTF-8; `replace` keeps the error path itself from
      // failing.
      return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::optional<std::string> RepeatedKeys::on_event(Json::parse_event_t event, const Json& parsed) {
  switch (event) {
    case Json::parse_event_t::object_start:
      if (open_.size() <= depth_) open_.emplace_back();
      // The level may still hold the keys of an earlier object at the same depth.
      open_[depth_++].clear();
      break;
    case Json::parse_event_t::key: open_[depth_ - 1].push_back(parsed.get<std::string>()); break;
    case Json::parse_event_t::object_end: {
      auto& keys = open_[--depth_];
      // The object map keeps one entry per distinct key.
      if (parsed.size() == keys.size()) break;
      // Sorting brings equal keys together, and the differing counts guarantee a pair: keys b, a,
      // b against a map of 2 sort to a, b, b and answer b.
      std::sort(keys.begin(), keys.end());
      return *std::adjacent_find(keys.begin(), keys.end());
    }
    default: break;
  }
  return std::nullopt;
}

namespace json_limits {
Error too_large(std::size_t bytes) {
  return Error::json(fmt::format("{} bytes of JSON exceed the limit of {} MiB", bytes,
                                 kMaxJsonBytes >> 20));
}
Error too_deep() {
  return Error::json(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
}
}  // namespace json_limits

Result<Json> parse_json_strict(std::string_view text) {
  RepeatedKeys repeated;
  try {
    return parse_json_within_limits(text, [&repeated](Json::parse_event_t event, const Json& p) {
      if (auto key = repeated.on_event(event, p)) throw DuplicateKey{std::move(*key)};
    });
  } catch (const DuplicateKey& dup) {
    return fail(Error::json(fmt::format("duplicate field `{}`", dup.key)));
  }
}

std::optional<std::string> string_or_number(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  // `dump` would put quotes around a string, hence the separate branch above.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<double> nan_as_none(const Json& value) {
  if (value.is_number()) return value.get<double>();
  return std::nullopt;
}

Json nan_as_none_json(std::optional<double> value) {
  if (value && std::isfinite(*value)) return *value;
  return nullptr;
}

}  // namespace ztx
