// The program's records read from DXtrade's JSON: leniency by field kind, the limits on outside
// JSON, and the journal's text of an order reading back as the same order.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "support/json_text.hpp"
#include "dxtrade/record_decoders.hpp"
#include "support/order_encoding.hpp"
#include "json_reading.hpp"
#include "records.hpp"

namespace ztx::dxtrade {
namespace {

// A row gives a text, whether it decodes, and a check of the resulting order. Rows with ok false
// may leave check null, since the loop moves on before calling it.
struct DecodeCase {
  const char* name;
  const char* json;
  bool ok;
  std::function<void(const Order&)> check;
};

TEST(OrderDecoding, LeniencyTable) {
  // Three kinds of field show here. Ids accept any JSON value and keep it as compact text, so [1,
  // 2] becomes "[1,2]", with null meaning absent. Prices and quantities that are not numbers
  // become absent. Version, status and side are strict: a wrong type fails the whole order, as
  // does a repeated key, even inside a leg.
  const DecodeCase cases[] = {
      {"numeric id", R"({"orderId":12})", true, [](const Order& o) { EXPECT_EQ(o.order_id, "12"); }},
      {"text id", R"({"orderId":"12"})", true, [](const Order& o) { EXPECT_EQ(o.order_id, "12"); }},
      {"float id", R"({"orderId":1.5})", true, [](const Order& o) { EXPECT_EQ(o.order_id, "1.5"); }},
      {"bool id", R"({"orderId":true})", true, [](const Order& o) { EXPECT_EQ(o.order_id, "true"); }},
      {"array chain id", R"({"orderChainId":[1, 2]})", true,
       [](const Order& o) { EXPECT_EQ(o.order_chain_id, "[1,2]"); }},
      {"null id", R"({"orderId":null})", true, [](const Order& o) { EXPECT_FALSE(o.order_id); }},
      {"NaN price", R"({"limitPrice":"NaN"})", true, [](const Order& o) { EXPECT_FALSE(o.limit_price); }},
      {"integer price", R"({"limitPrice":101})", true,
       [](const Order& o) { EXPECT_EQ(o.limit_price, 101.0); }},
      {"text quantity", R"({"quantity":"5"})", true, [](const Order& o) { EXPECT_FALSE(o.quantity); }},
      {"negative version", R"({"version":-1})", true, [](const Order& o) { EXPECT_EQ(o.version, -1); }},
      {"float version", R"({"version":1.0})", false, nullptr},
      {"text version", R"({"version":"1"})", false, nullptr},
      {"version beyond i64", R"({"version":9223372036854775808})", false, nullptr},
      {"text final status", R"({"finalStatus":"true"})", false, nullptr},
      {"numeric side", R"({"side":1})", false, nullptr},
      {"duplicate key", R"({"side":"BUY","side":"SELL"})", false, nullptr},
      {"duplicate key in a leg", R"({"legs":[{"price":1,"price":2}]})", false, nullptr},
      {"legs not a list", R"({"legs":{}})", false, nullptr},
      {"tif and timeInForce", R"({"tif":"GTC","timeInForce":"DAY"})", true,
       [](const Order& o) {
         // The two spellings fill separate fields; neither serves as a fallback for the other or
         // overwrites it.
         EXPECT_EQ(o.tif, "GTC");
         EXPECT_EQ(o.time_in_force, "DAY");
       }},
      {"instrument and instruments", R"({"instrument":"AAPL","instruments":{"MSFT":{}}})", true,
       [](const Order& o) {
         EXPECT_EQ(o.instrument, "AAPL");
         ASSERT_TRUE(o.instruments);
         EXPECT_TRUE(o.instruments->contains("MSFT"));
       }},
      {"unknown keys ignored", R"({"whatever":[1,{"a":2}],"side":"SELL"})", true,
       [](const Order& o) { EXPECT_EQ(o.side, "SELL"); }},
      {"not an object", R"([1])", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view names the text overload explicitly, as a character pointer could also be turned
    // into a Json value.
    auto from_text = decode_order(std::string_view(c.json));
    ASSERT_EQ(from_text.has_value(), c.ok) << (from_text ? "" : from_text.error().message);
    if (!c.ok) {
      EXPECT_EQ(from_text.error().kind, Error::Kind::Json);
      // A failed row has no order to check, so it stops after its error kind; the value overload
      // is tried just for texts that decode.
      continue;
    }
    c.check(*from_text);
    // Decoding from an already parsed value must give the same order as decoding from text, so
    // callers may use whichever form they have.
    auto from_value = decode_order(Json::parse(c.json));
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, *from_text);
  }
}

TEST(RecordDecoding, StrictFieldsOfOtherRecords) {
  // Here a quantity in quotes fails the record, whereas the same text in an order merely leaves
  // the quantity absent.
  EXPECT_FALSE(decode_position(std::string_view(R"({"quantity":"5"})")));
  EXPECT_EQ(decode_position(std::string_view(R"({"quantity":5})"))->quantity, 5.0);
  EXPECT_EQ(decode_position(std::string_view(R"({"positionKey":{"instrumentId":77,"positionCode":"P1"}})"))
                ->position_key->instrument_id,
            "77");

  // The precisions are 32-bit: 2147483647 is the largest accepted value, and one step beyond
  // either end of the range is an error, not a wrapped or clipped number.
  EXPECT_EQ(decode_instrument(std::string_view(R"({"currencyPrecision":2147483647})"))->currency_precision,
            2147483647);
  EXPECT_FALSE(decode_instrument(std::string_view(R"({"currencyPrecision":2147483648})")));
  EXPECT_FALSE(decode_instrument(std::string_view(R"({"precision":-2147483649})")));
  // The map holds text only, so a number as a value fails the instrument instead of being
  // converted as an id would be.
  EXPECT_FALSE(decode_instrument(std::string_view(R"({"additionalFields":{"a":1}})")));
  auto with_fields = decode_instrument(std::string_view(R"({"additionalFields":{"a":"x"}})"));
  ASSERT_TRUE(with_fields);
  EXPECT_EQ(with_fields->additional_fields->at("a"), "x");

  EXPECT_FALSE(decode_account_metrics(std::string_view(R"({"equity":"1"})")));
  EXPECT_EQ(decode_account_metrics(std::string_view(R"({"equity":3})"))->equity, 3.0);
}

TEST(RecordDecoding, EmptyObjectLeavesEveryFieldAbsent) {
  // A default-constructed record is the expected result, which also covers fields added later,
  // provided the record's equality compares them.
  EXPECT_EQ(*decode_order(std::string_view("{}")), Order{});
  EXPECT_EQ(*decode_order_leg(Json::object()), OrderLeg{});
  EXPECT_EQ(*decode_position(std::string_view("{}")), Position{});
  EXPECT_EQ(*decode_position_key(Json::object()), PositionKey{});
  EXPECT_EQ(*decode_instrument(std::string_view("{}")), Instrument{});
  EXPECT_EQ(*decode_account_metrics(std::string_view("{}")), AccountMetrics{});
}

TEST(RecordDecoding, ListFailsWhenOneElementFails) {
  EXPECT_EQ(decode_orders(std::string_view(R"([{"side":"BUY"},{}])"))->size(), 2u);
  // The valid first order is not returned on its own: a list decodes completely or not at all.
  EXPECT_FALSE(decode_orders(std::string_view(R"([{"side":"BUY"},{"version":"x"}])")));
  EXPECT_FALSE(decode_orders(std::string_view("not json")));
}

TEST(OrderEncoding, RoundTripsThroughDecoding) {
  auto decoded = decode_order(std::string_view(
      R"({"account":"A","orderId":7,"version":2,"legs":[{"instrument":"X","quantity":-1}],"side":"SELL","limitPrice":1.25})"));
  ASSERT_TRUE(decoded);
  auto again = decode_order(std::string_view(encode_order(*decoded)));
  ASSERT_TRUE(again);
  // Records are compared, not texts, because the first reading already turns the numeric id 7 into
  // the text "7" and the encoder may write it differently from the input.
  EXPECT_EQ(*again, *decoded);
}

using test::nested_arrays;

// Broker JSON is held to 64 levels and 16 MiB per message: deeper values once overflowed the
// reader's stack when the record copied or printed them.
TEST(OutsideJson, DeeperOrLargerTextIsAJsonErrorForThatRecord) {
  struct Case {
    const char* name;
    std::string text;
    // Hides the record type behind a yes or no, so that instruments and orders share one table;
    // the wording of the error is checked separately through the strict parser.
    std::function<bool(std::string_view)> decodes;
    std::string error;  // empty: decodes
  };
  auto instrument = [](std::string_view t) { return decode_instrument(t).has_value(); };
  auto order = [](std::string_view t) { return decode_order(t).has_value(); };
  const std::string too_deep = "JSON error: JSON nested deeper than 64 levels";
  // The record's own object counts as a level, so 63 nested arrays inside it make exactly 64 and
  // pass, while 64 make 65 and fail. The wrapper around the symbol adds 13 bytes: 16777216 + 13
  // gives the 16777229 in the message, and 16777216 - 14 + 13 stays one byte below the limit.
  const Case cases[] = {
      {"id of 100,000 levels", R"({"id":)" + nested_arrays(100'000) + "}", instrument, too_deep},
      {"instruments of 100,000 levels", R"({"instruments":)" + nested_arrays(100'000) + "}", order, too_deep},
      {"65 levels with the record", R"({"id":)" + nested_arrays(64) + "}", instrument, too_deep},
      {"64 levels with the record", R"({"id":)" + nested_arrays(63) + "}", instrument, ""},
      {"over 16 MiB", R"({"symbol":")" + std::string(16 << 20, 'x') + "\"}", instrument,
       "JSON error: 16777229 bytes of JSON exceed the limit of 16 MiB"},
      {"just under 16 MiB", R"({"symbol":")" + std::string((16 << 20) - 14, 'x') + "\"}",
       instrument, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_strict(c.text);
    EXPECT_EQ(c.decodes(c.text), c.error.empty()) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << c.name;
    } else {
      // Stops here if the text parsed after all, since there would be no error to read on the next
      // step.
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error().display(), c.error) << c.name;
    }
  }
  auto id = decode_instrument(std::string_view(R"({"id":)" + nested_arrays(63) + "}"));
  ASSERT_TRUE(id);
  // At the permitted depth the id is kept complete, with nothing cut from its printed form.
  EXPECT_EQ(id->id, nested_arrays(63));
}

// A value built in the program (the parser refuses such text) holding invalid UTF-8 where another
// type was expected: the error names it with the bytes replaced instead of the printer throwing.
TEST(OutsideJson, WrongTypeWithInvalidUtf8IsDescribedNotThrown) {
  // The nested braces build an object with one member, precision. The byte 0xFF cannot occur in
  // UTF-8, and the expected message shows U+FFFD (EF BF BD) in its place.
  auto instrument = decode_instrument(Json{{"precision", "a\xFF"}});
  ASSERT_FALSE(instrument);
  EXPECT_EQ(instrument.error().message,
            "invalid type: string \"a\xEF\xBF\xBD\", expected i32 (field `precision`)");
}

}  // namespace
}  // namespace ztx::dxtrade
