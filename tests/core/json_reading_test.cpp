// Time formatting of the broker-neutral records and the rules every reader of outside JSON keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "json_reading.hpp"
#include "records.hpp"

namespace ztx {
namespace {

TEST(EpochMsToIso, AroundAndBelowTheEpoch) {
  // Above zero the milliseconds are cut off: 999 is still second 0. Below zero a whole second
  // formats, but -1 and -1500 give empty text. The largest value is first rounded down to a whole
  // second, so its empty result comes from its size, not from a fraction.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {999, "1970-01-01T00:00:00Z"},
      {86'399'999, "1970-01-01T23:59:59Z"},
      {-1000, "1969-12-31T23:59:59Z"},
      {-1, ""},
      {-1500, ""},
      {std::numeric_limits<std::int64_t>::min(), ""},
      {std::numeric_limits<std::int64_t>::max() / 1000 * 1000, ""},
      {1'700'000'000'123, "2023-11-14T22:13:20Z"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(epoch_ms_to_iso(ms), text) << ms;
}

TEST(OutsideJson, KeysGivenTwiceAreFoundAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses
  };
  // The second case names `y` although `z` repeats earlier in the text, so the reported field is
  // not simply the first repeat read. The last one parses because nested and neighbouring objects
  // each have their own keys.
  const Case cases[] = {
      {R"({"a":1,"b":{"c":[{"d":1,"e":0,"d":2}]}})", "duplicate field `d`"},
      {R"([{"x":1},{"z":1,"y":1,"z":2,"y":2}])", "duplicate field `y`"},
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":1}]})", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_strict(c.text);
    EXPECT_EQ(parsed.has_value(), c.error == nullptr) << c.text;
    if (!parsed && c.error) {
      EXPECT_EQ(parsed.error().message, c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace ztx
