// Push frames into messages: "|" splitting, length prefixes (also around "|" inside strings),
// the tracking id, bad parts, the "[ws]" diagnostic lines, and the QUOTE shortcut giving exactly
// what the general reader gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <random>

#include "diag.hpp"
#include "dxtrade/push/internals.hpp"
#include "state.hpp"
#include "push_test_support.hpp"

namespace ztx::dxtrade {
namespace {

using testing_support::StderrCapture;
using testing_support::summary;

// Length as the server counts it: UTF-16 code units.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    // Continuation bytes (10xxxxxx) add nothing, so a character is counted at its lead byte. A
    // lead byte of 0xF0 or more starts a four-byte character, which UTF-16 writes as a surrogate
    // pair, hence 2. "é" is two bytes but one unit; "😀" is four bytes and two units.
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Puts the right length in front, so kQuoteEmpty, 43 ASCII characters long, becomes "43|{...}".
std::string prefixed(std::string_view json) { return fmt::format("{}|{}", utf16_length(json), json); }

const std::string kQuoteEmpty = R"({"type":"QUOTE","accountId":null,"body":[]})";
const std::string kQuoteAapl =
    R"({"type":"QUOTE","accountId":"A1","body":[{"symbol":"AAPL","bid":1.5,"ask":2,"markPrice":1.75,"date":1700000000000}]})";
// A plain split at "|" would cut this JSON inside the symbol and leave two invalid halves. It can
// be read whole only when the prefix gives its exact length, 52.
const std::string kQuotePipe = R"({"type":"QUOTE","body":[{"symbol":"BRK|B","bid":1}]})";
// The text member holds 8 UTF-16 units in 12 bytes, so a prefix counted in bytes overshoots the
// end of the message by 4. The pipes then make the wrong length visible, because splitting cannot
// rescue the message.
const std::string kUnicodePipe = R"({"type":"NOTE|X","body":{"text":"é 😀 | ü"}})";
// The mixed-case group (9F43) checks that upper-case hex digits are recognised and that the id
// comes back with its case unchanged.
const std::string kUuid = "0f6c1c7e-3b0e-4d8e-9F43-2a1d5b7c9e10";
const std::string kUuid2 = "11111111-2222-3333-4444-555555555555";

// One frame and what both readers must make of it. An unset tracking_id means the frame must yield
// none, and messages is the text that summary() gives for the whole list, in frame order.
struct FrameCase {
  const char* name;
  std::string frame;
  std::optional<std::string> tracking_id;
  std::string messages;
};

// A prefix matters only when it is needed: JSON without a pipe decodes behind a wrong, zero or
// oversized number, while JSON with a pipe in a string is lost unless the number is exact. Bad
// parts are dropped without harming their neighbours, and the first UUID wins wherever it stands.
std::vector<FrameCase> frame_cases() {
  // markPrice is shown in the third place, as the last price, and date after the "@"; the whole
  // number 2 prints without a decimal point.
  const std::string aapl = "Quote[AAPL 1.5/2/1.75@1700000000000]";
  return {
      {"right prefix", prefixed(kQuoteEmpty), {}, "Quote[]"},
      {"wrong prefix", "7|" + kQuoteEmpty, {}, "Quote[]"},
      {"no prefix", kQuoteEmpty, {}, "Quote[]"},
      {"zero prefix", "0|" + kQuoteEmpty, {}, "Quote[]"},
      {"prefix beyond any number", "123456789012345678901234567890|" + kQuoteEmpty, {}, "Quote[]"},
      {"uuid, digits and junk", kUuid + "|12|X", kUuid, ""},
      {"second uuid is an ordinary part", kUuid + "|" + kUuid2, kUuid, ""},
      {"uuid after an envelope", prefixed(kQuoteEmpty) + "|" + kUuid, kUuid, "Quote[]"},
      {"two envelopes", prefixed(kQuoteAapl) + "|" + prefixed(kQuoteEmpty), {}, aapl + " Quote[]"},
      {"back to back behind prefixes", prefixed(kQuoteAapl) + prefixed(kQuoteEmpty), {}, aapl + " Quote[]"},
      {"announced text followed by junk", prefixed(kQuoteEmpty) + "xyz", {}, "Quote[]"},
      {"pipe in a string, right prefix", prefixed(kQuotePipe), {}, "Quote[BRK|B 1/-/-@-]"},
      {"pipe in a string, prefix too long", "99|" + kQuotePipe, {}, ""},
      {"pipe in a string, prefix too short", fmt::format("{}|{}", kQuotePipe.size() - 1, kQuotePipe), {}, ""},
      {"pipe in a string, no prefix", kQuotePipe, {}, ""},
      {"pipe and non-ASCII, UTF-16 prefix", prefixed(kUnicodePipe), {}, "Unhandled(NOTE|X)"},
      {"pipe and non-ASCII, prefix in bytes", fmt::format("{}|{}", kUnicodePipe.size(), kUnicodePipe), {}, ""},
      {"pipe message between others",
       prefixed(kQuoteEmpty) + "|" + prefixed(kQuotePipe) + "|" + prefixed(kQuoteAapl), {},
       "Quote[] Quote[BRK|B 1/-/-@-] " + aapl},
      {"garbage", "hello|{not json}|", {}, ""},
      {"empty frame", "", {}, ""},
      {"only separators", "|||", {}, ""},
      {"trailing characters", kQuoteEmpty + " x", {}, ""},
      {"trailing blanks", kQuoteEmpty + " \r\n\t", {}, "Quote[]"},
      {"accountId without type", R"({"accountId":"A"})", {}, ""},
      {"other types behind prefixes",
       prefixed(R"({"type":"ORDERS","accountId":"A","body":[]})") + "|" +
           prefixed(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})"),
       {}, "Orders(A)[0] AccountSwitched(B)"},
  };
}

TEST(AtmosphereFrame, SplitsPrefixesAndTrackingIds) {
  for (const auto& c : frame_cases()) {
    SCOPED_TRACE(c.name);
    // Running the same table through both readers ties each to the written expectation, so they
    // cannot agree with one another on a wrong answer unnoticed.
    for (auto path : {detail::QuotePath::Fast, detail::QuotePath::General}) {
      auto frame = detail::parse_frame(c.frame, path);
      EXPECT_EQ(frame.tracking_id, c.tracking_id);
      EXPECT_EQ(summary(frame.messages), c.messages);
    }
    // The entry point used by callers picks its own reader, so its messages are held to the same
    // table as well.
    auto frame = parse_atmosphere_frame(c.frame);
    EXPECT_EQ(summary(frame.messages), c.messages);
  }
}

TEST(AtmosphereFrame, QuoteFramesReachTheStateAsPriceUpdates) {
  AppState state;
  // The second frame names only the symbol and markPrice. It shows that absent fields leave
  // earlier values in the state instead of clearing them.
  for (const auto& text : {prefixed(kQuoteAapl),
                           prefixed(R"({"type":"QUOTE","body":[{"symbol":"AAPL","markPrice":3}]})")}) {
    for (auto& message : parse_atmosphere_frame(text).messages) {
      // The conversion is called on a moved message, which gives up its contents; the loop does
      // not read the message again afterwards.
      for (auto& e : std::move(message).into_broker_events()) state.apply(std::move(e));
    }
  }
  ASSERT_EQ(state.quotes.count("AAPL"), 1u);
  // Bid 1.5, ask 2 and the time survive from the first frame, while the last price goes from 1.75
  // to the 3 of the second.
  EXPECT_EQ(state.quotes.at("AAPL"), (PriceQuote{"AAPL", 1.5, 2.0, 3.0, 1700000000000}));
}

// ---- The QUOTE shortcut against the general reader -------------------------------------------

std::vector<std::string> quote_shapes() {
  // Wraps any text as the body of a QUOTE envelope without checking it, which lets a shape be
  // malformed on purpose. The helper after it narrows this to a list with one element made of the
  // given members.
  auto q = [](std::string body) { return R"({"type":"QUOTE","accountId":"A","body":)" + body + "}"; };
  auto one = [&](std::string fields) { return q("[{" + fields + "}]"); };
  // No expected result stands beside a shape, since the tests using this list compare the two
  // readers with each other. A new shape can therefore be added by itself, valid or not; number
  // limits, repeated members, escapes and cut-off text are here because a hand-written reader
  // could easily treat them differently.
  return {
      kQuoteEmpty, kQuoteAapl, kQuotePipe,
      // numbers
      one(R"("symbol":"S","bid":2,"ask":-0,"markPrice":-0.0)"),
      one(R"("symbol":"S","bid":18446744073709551615,"ask":18446744073709551616,"markPrice":-9223372036854775809)"),
      one(R"("symbol":"S","bid":1e400)"), one(R"("symbol":"S","bid":1e-400)"),
      one(R"("symbol":"S","bid":1.5E+2,"ask":2e-3,"markPrice":0.1)"),
      q(R"([{"symbol":"A","bid":189.51,"ask":0.30000000000000004,"markPrice":1e22},
            {"symbol":"B","bid":1e23,"ask":9007199254740993,"markPrice":9007199254740993.0},
            {"symbol":"C","bid":123456789012345678,"ask":1234567890123456789,"markPrice":5e-324},
            {"symbol":"D","bid":1.7976931348623157e308,"ask":-1.5e-5,"markPrice":2.675},
            {"symbol":"E","bid":0.000000000000000000001,"ask":-0.0,"markPrice":1E-0}])"),
      one(R"("symbol":"S","date":-5)"), one(R"("symbol":"S","date":9223372036854775807)"),
      one(R"("symbol":"S","date":9223372036854775808)"), one(R"("symbol":"S","date":1.0)"),
      one(R"("symbol":"S","date":-0)"), one(R"("symbol":"S","bid":01)"), one(R"("symbol":"S","bid":1.)"),
      one(R"("symbol":"S","bid":-)"), one(R"("symbol":"S","bid":.5)"), one(R"("symbol":"S","bid":+1)"),
      // wrong kinds
      one(R"("symbol":"S","bid":"1")"), one(R"("symbol":"S","bid":true)"), one(R"("symbol":5)"),
      one(R"("symbol":"S","date":"1")"),
      // absent symbols, nulls
      one(R"("bid":1)"), one(R"("symbol":null,"bid":1)"), one(R"("symbol":"S","bid":null,"date":null)"),
      q(R"([{"symbol":"A","bid":1},{"ask":2},{"symbol":"C","markPrice":3}])"), q("[{}]"),
      // text the shortcut leaves alone
      one(R"("symbol":"A\u0042")"), one(R"("symbol":"Ünï")"), one(R"("symbol":"A\"B")"),
      one("\"symbol\":\"A\tB\""),
      // unknown members
      one(R"("symbol":"S","extra":{"a":[1,2,{"b":null}],"a":"dup"},"more":"x\ny","bid":1)"),
      one(R"("symbol":"S","extra":1,"extra":2)"), one(R"("symbol":"S","bid":1,"bid":2)"),
      one(R"("symbol":"S","extra":"\x")"), one(R"("symbol":"S","extra":"é")"),
      one(R"("symbol":"S","extra":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])"),
      // envelope shapes
      R"({"body":[{"symbol":"S"}],"accountId":7,"type":"QUOTE"})",
      R"({"body":[{"symbol":"S"}],"accountId":{"x":1},"type":"QUOTE"})",
      R"({"type":"QUOTE","body":[{"symbol":"S"}],"note":"n","note":"m"})",
      R"({"type":"QUOTE","body":[{"symbol":"S"}],"type":"QUOTE"})",
      R"({"type":"QUOTE","body":[],"body":[]})",
      R"({"type":"QUOTE","accountId":"A","accountId":"B","body":[]})",
      R"({"type":"QUOTE","body":null})", R"({"type":"QUOTE"})", R"({"type":"QUOTE","body":{}})",
      R"({"type":"QUOTE","body":[null]})", R"({"type":"QUOTE","body":[[]]})",
      R"({"type":"TRADE","body":[{"symbol":"S","last":1,"time":5}]})", R"({"type":"QUOTE "})",
      R"({"type":"QUOTE","body":[]} x)", R"({"type":"QUOTE","body":[],})", R"({})", R"([])",
      "\xEF\xBB\xBF" R"({"type":"QUOTE","body":[]})",
      " \n {\"type\" : \"QUOTE\" ,\r\n \"body\" : [ { \"symbol\" : \"S\" , \"bid\" : 1 } , { } ] } ",
      R"({"type":"QUOTE","body":[{"symbol":"S","bid":1})", R"({"type":"QUOTE","body":[{"symbol":"S")",
  };
}

TEST(QuoteShortcut, GivesTheSameMessagesAsTheGeneralReader) {
  for (const auto& shape : quote_shapes()) {
    SCOPED_TRACE(shape);
    // The three framings reach the decoder by different routes: bare text, text behind its exact
    // length, and text behind a 5 that matches no shape's length.
    for (const auto& frame : {shape, prefixed(shape), "5|" + shape}) {
      auto fast = detail::parse_frame(frame, detail::QuotePath::Fast);
      auto general = detail::parse_frame(frame, detail::QuotePath::General);
      // The comparison is on the full messages; the summaries are there to make a failure readable
      // and leave out details such as the contents of orders.
      EXPECT_EQ(fast.messages, general.messages) << summary(fast.messages) << " vs " << summary(general.messages);
    }
  }
}

// Prices as the shortcut reads them must be the very doubles the JSON reader makes.
TEST(QuoteShortcut, ReadsNumbersExactlyAsTheJsonReader) {
  // The fixed seed gives the same number sequence on each run, so a failing number can be
  // reproduced.
  std::mt19937_64 random(20240611);
  auto digits = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += static_cast<char>('0' + random() % 10);
    return out;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string integer = digits(1 + static_cast<int>(random() % 12));
    // JSON forbids leading zeros, so they are stripped, but one digit must remain. "007" becomes
    // "7"; for "000" the search finds nothing and the size limit of 2 leaves "0".
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - 1));
    std::string number = (random() % 4 == 0 ? "-" : "") + integer;
    if (random() % 4 != 0) number += "." + digits(1 + static_cast<int>(random() % 12));
    // About one number in five gets an exponent, from -30 to 29, which makes the reader scale by
    // powers of ten in both directions.
    if (random() % 5 == 0) number += fmt::format("e{}", static_cast<int>(random() % 60) - 30);
    const std::string json = R"({"type":"QUOTE","body":[{"symbol":"S","bid":)" + number + "}]}";
    auto fast = detail::decode_quote_fast(json);
    // The shortcut has to accept these numbers itself. Declining one would hide a conversion error
    // behind the general reader.
    ASSERT_TRUE(fast) << number;
    const double expected = Json::parse(json)["body"][0]["bid"].get<double>();
    // Bits are compared because == treats 0.0 and -0.0 as equal, and would let a lost or invented
    // sign on zero pass.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*fast->quotes.at(0).bid), std::bit_cast<std::uint64_t>(expected))
        << number;
  }
}

// Checks which texts the shortcut handles itself, something the equality tests cannot see: if it
// declined everything, the two paths would still agree. Unknown members, even nested ones, are
// skipped over, whereas a price in quotes or another message type makes it decline.
TEST(QuoteShortcut, TakesTheUsualShapeAndLeavesTheRest) {
  EXPECT_TRUE(detail::decode_quote_fast(kQuoteAapl));
  EXPECT_TRUE(detail::decode_quote_fast(R"({"type":"QUOTE","body":[{"symbol":"S","x":[1,{"y":"z"}]}]})"));
  EXPECT_FALSE(detail::decode_quote_fast(R"({"type":"QUOTE","body":[{"symbol":"S","bid":"1"}]})"));
  EXPECT_FALSE(detail::decode_quote_fast(R"({"type":"TRADE","body":[]})"));
}

// The diagnostic switch is read once per process: these run in a fresh child process.
class DecoderDiagnostics : public testing::Test {
 protected:
  // The "threadsafe" style runs the test binary again for the child. A plain fork would inherit a
  // switch that an earlier test in this process had already caused to be read, and setting the
  // variable would then have no effect.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DecoderDiagnostics, BothReadersWriteTheSameLines) {
  // The variable is set before anything is decoded, because the first reading of the switch is
  // final. The child reports through its exit status, the number of differing shapes, so 0 means
  // full agreement.
  EXPECT_EXIT(
      {
        setenv("ZTX_DEBUG", "1", 1);
        int mismatches = 0;
        for (const auto& shape : quote_shapes()) {
          std::string lines[2];
          for (auto path : {detail::QuotePath::Fast, detail::QuotePath::General}) {
            // A fresh capture for each reader keeps their lines apart. Converting to broker events
            // happens inside it too, so that lines written at either stage are compared.
            StderrCapture capture;
            for (auto& message : detail::parse_frame(shape, path).messages) {
              (void)std::move(message).into_broker_events();
            }
            // Taking the text also puts standard error back, so the report of a mismatch further
            // down reaches the real stream instead of the capture.
            lines[path == detail::QuotePath::Fast ? 0 : 1] = capture.text();
          }
          if (lines[0] != lines[1]) {
            ++mismatches;
            fmt::print(stderr, "{}\nfast:\n{}general:\n{}\n", shape, lines[0], lines[1]);
          }
        }
        std::exit(mismatches);
      },
      testing::ExitedWithCode(0), "");
}

// The lines are compared as one exact string, newlines and order included; a frame that causes
// several lines lists them all.
struct LineCase {
  std::string frame;
  std::string lines;
};

std::vector<LineCase> line_cases() {
  // Long enough to be cut. An unhandled body is printed as JSON text up to 200 characters, so the
  // line ends after the opening quote and 199 letters, with no closing quote.
  const std::string long_text(300, 'a');
  // Shows that the two numbers involved use different units: 250 two-byte letters are reported as
  // 500, the byte count, yet the text is cut after 200 whole characters, which is 400 bytes. A cut
  // by bytes would stop at 100 letters.
  std::string e_acute;
  for (int i = 0; i < 250; ++i) e_acute += "é";
  std::string e_acute_200;
  for (int i = 0; i < 200; ++i) e_acute_200 += "é";
  // The raw text of a failed envelope has its own limit of 300 characters, more than the 200 for a
  // body or a non-JSON part.
  const std::string long_envelope = R"({"type":1,"pad":")" + std::string(400, 'p') + "\"}";
  // UUID and digit parts leave no line of their own. A body that fails to decode gives its reason
  // first and then the unhandled line, which prints the parsed value: that is why "bid" comes
  // before "symbol" there although the frame has them the other way round.
  return {
      {prefixed(kQuoteEmpty), "[ws] Got message type=QUOTE accountId=null\n"},
      {kQuoteAapl, "[ws] Got message type=QUOTE accountId=\"A1\"\n"},
      {kUuid + "|12|X", "[ws] Non-JSON frame part (1 chars): X\n"},
      {e_acute, "[ws] Non-JSON frame part (500 chars): " + e_acute_200 + "\n"},
      {R"({"accountId":"A"})",
       "[ws] Failed to parse envelope: missing field `type` | raw: {\"accountId\":\"A\"}\n"},
      {long_envelope, "[ws] Failed to parse envelope: invalid type: integer `1`, expected a string | raw: " +
                          long_envelope.substr(0, 300) + "\n"},
      {R"({"type":"QUOTE","type":"QUOTE","body":[]})",
       "[ws] Failed to parse envelope: duplicate field `type` | raw: "
       "{\"type\":\"QUOTE\",\"type\":\"QUOTE\",\"body\":[]}\n"},
      {R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"accountCode":"X"}]}})",
       "[ws] Got message type=ACCOUNTS accountId=null\n"
       "[ws] Failed to parse ACCOUNTS body: missing field `id`\n"
       "[ws] Unhandled message type=ACCOUNTS body={\"availableAccounts\":[{\"accountCode\":\"X\"}]}\n"},
      {R"({"type":"ACCOUNT_METRICS","accountId":"A","body":{}})",
       "[ws] Got message type=ACCOUNT_METRICS accountId=\"A\"\n"
       "[ws] Unhandled message type=ACCOUNT_METRICS body={}\n"},
      {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})",
       "[ws] Got message type=ACCOUNT_SWITCHED accountId=null\n[ws] ACCOUNT_SWITCHED to B\n"},
      {R"({"type":"ORDERS","accountId":7,"body":[{"orderId":1}]})",
       "[ws] Got message type=ORDERS accountId=7\n[ws] ORDERS raw body: [{\"orderId\":1}]\n"},
      {R"({"type":"POSITIONS","body":[{"quantity":"1"}]})",
       "[ws] Got message type=POSITIONS accountId=null\n"
       "[ws] POSITIONS raw body: [{\"quantity\":\"1\"}]\n"
       "[ws] Failed to parse POSITIONS body: invalid type: string \"1\", expected f64 (field `quantity`)\n"
       "[ws] Unhandled message type=POSITIONS body=[{\"quantity\":\"1\"}]\n"},
      {R"({"type":"QUOTE","body":[{"symbol":"S","bid":"x"}]})",
       "[ws] Got message type=QUOTE accountId=null\n"
       "[ws] Failed to parse QUOTE body: invalid type: string \"x\", expected f64 (field `bid`)\n"
       "[ws] Unhandled message type=QUOTE body=[{\"bid\":\"x\",\"symbol\":\"S\"}]\n"},
      {R"({"type":"TRADE","body":{}})",
       "[ws] Got message type=TRADE accountId=null\n"
       "[ws] Failed to parse TRADE body: invalid type: map, expected a sequence\n"
       "[ws] Unhandled message type=TRADE body={}\n"},
      {R"({"type":"PING","body":")" + long_text + "\"}",
       "[ws] Got message type=PING accountId=null\n[ws] Unhandled message type=PING body=\"" +
           long_text.substr(0, 199) + "\n"},
      {R"({"type":"PING"})", "[ws] Got message type=PING accountId=null\n[ws] Unhandled message type=PING body=null\n"},
  };
}

TEST_F(DecoderDiagnostics, LinesAsWritten) {
  // The exit status is the number of differing cases, or 100 if the switch turns out to be off,
  // which separates a wrong line from a child that was not set up properly.
  EXPECT_EXIT(
      {
        setenv("ZTX_DEBUG", "", 1);
        int mismatches = 0;
        for (const auto& c : line_cases()) {
          StderrCapture capture;
          for (auto& message : parse_atmosphere_frame(c.frame).messages) {
            (void)std::move(message).into_broker_events();
          }
          // This must come before the mismatch report, which would otherwise be written into the
          // capture.
          std::string lines = capture.text();
          if (lines != c.lines) {
            ++mismatches;
            fmt::print(stderr, "frame {}\nexpected:\n{}got:\n{}\n", c.frame, c.lines, lines);
          }
        }
        std::exit(ztx::debug_enabled() ? mismatches : 100);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DecoderDiagnostics, SilentWithoutTheVariable) {
  // The variable is removed first because the child inherits the environment of the test run. The
  // pattern "^$" then requires standard error to be empty over the same frames that produce lines
  // in the previous test.
  EXPECT_EXIT(
      {
        unsetenv("ZTX_DEBUG");
        for (const auto& c : line_cases()) {
          for (auto& message : parse_atmosphere_frame(c.frame).messages) {
            (void)std::move(message).into_broker_events();
          }
        }
        std::exit(ztx::debug_enabled() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace ztx::dxtrade
