// The rules every reader of a broker's JSON keeps: limits on size and nesting, an object that
// names a key twice refused, lenient fields (a number or a text, a number or nothing), and how an
// unexpected value is named in an error. Pure functions: safe anywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "records.hpp"

namespace ztx {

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

}  // namespace ztx
