// Framing and field encodings: lengths, NULs, numbers, unset values, broken input.
#include <cmath>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tws/messages.hpp"
#include "tws/wire.hpp"

namespace {

TEST(Wire, FramesCarryABigEndianLengthAndNulTerminatedFields) {
  // The payload is 3 bytes for the first field, 2 for the second and 1 for the empty one, which
  // makes 6; with the prefix that is 10 bytes.
  std::string bytes = tws::frame_fields({"17", "1", ""});
  // The literal is split so that the digits of the fields are not taken into the escape before
  // them, and the length is given because the text contains NULs.
  EXPECT_EQ(bytes, std::string("\0\0\0\x06" "17\0" "1\0" "\0", 10));
  tws::FrameDecoder decoder;
  decoder.feed(bytes.substr(0, 3));
  // Three bytes don't even fill the prefix. That is a wait for more data, not an error, so the
  // outer value is present and the inner one empty.
  EXPECT_FALSE(decoder.next()->has_value());
  decoder.feed(bytes.substr(3));
  EXPECT_EQ(**decoder.next(), (tws::Fields{"17", "1", ""}));
  EXPECT_EQ(decoder.buffered(), 0u);
}

TEST(Wire, LengthBeyondTheLimitIsAProtocolError) {
  tws::FrameDecoder decoder;
  // The prefix says 16777216, one more than the limit, and is refused before a payload arrives.
  decoder.feed(std::string("\x01\x00\x00\x00", 4));
  auto frame = decoder.next();
  ASSERT_FALSE(frame);
  EXPECT_NE(frame.error().message.find("16777215"), std::string::npos);
  tws::FrameDecoder at_limit;
  at_limit.feed(std::string("\x00\xff\xff\xff", 4));
  EXPECT_TRUE(at_limit.next().has_value());  // allowed, merely incomplete
}

TEST(Wire, MessagesAroundSixtyFourKibKeepTheirBytesWhateverTheReads) {
  // A long message followed in the same read by the start of the next one: the decoder compacts
  // its buffer past 64 KiB, and the long message must be read out whole before that.
  for (std::size_t size : {65530u, 65532u, 65533u, 65536u, 65540u, 70000u, 131072u}) {
    const std::string text(size, 'e');
    const std::string stream = tws::frame_fields({"4", "2", text}) + tws::frame_fields({"9", "1", "7"});
    // The first frame takes size + 9 bytes: 4 of prefix, 2 for each short field, the text and its
    // NUL. The cuts fall inside the first prefix, in the text, exactly between the frames, three
    // bytes into the second prefix, and two bytes before the end.
    for (std::size_t cut : {std::size_t{3}, size / 2, size + 9, size + 12, stream.size() - 2}) {
      tws::FrameDecoder decoder;
      decoder.feed(std::string_view(stream).substr(0, cut));
      std::vector<tws::Fields> got;
      // Each frame is copied out before the decoder is asked for the next, and the loop stops on
      // an error as well as on an incomplete frame.
      for (auto frame = decoder.next(); frame && *frame; frame = decoder.next()) got.push_back(**frame);
      decoder.feed(std::string_view(stream).substr(cut));
      for (auto frame = decoder.next(); frame && *frame; frame = decoder.next()) got.push_back(**frame);
      ASSERT_EQ(got.size(), 2u) << size << " cut at " << cut;
      // Compared as a bool so that a failure does not print the long text.
      EXPECT_TRUE(got[0] == (tws::Fields{"4", "2", text})) << size << " cut at " << cut;
      EXPECT_EQ(got[1], (tws::Fields{"9", "1", "7"})) << size << " cut at " << cut;
    }
  }
}

TEST(Wire, PayloadWithoutFinalNulIsRefused) {
  // The second field has no terminator, which marks the payload as cut off.
  EXPECT_FALSE(tws::split_payload(std::string("4\0" "2", 3)));
}

TEST(Wire, MessagesOfMoreThanAHundredThousandFieldsAreRefused) {
  // 16 MB of NUL bytes once became 16 million strings, over half a gigabyte.
  struct Case {
    std::size_t fields;
    bool ok;
  };
  // The last case has the largest length the prefix check allows, so it is the field count that
  // must refuse it.
  for (const Case c : {Case{100'000, true}, Case{100'001, false}, Case{(1u << 24) - 1, false}}) {
    // Empty fields: the length prefix, then one NUL for each.
    const auto n = static_cast<std::uint32_t>(c.fields);
    // Highest byte first: 100000 is 0x000186A0 and gives 00 01 86 A0.
    const char prefix[] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 8), static_cast<char>(n)};
    tws::FrameDecoder decoder;
    decoder.feed(std::string(prefix, 4) + std::string(c.fields, '\0'));
    auto frame = decoder.next();
    ASSERT_EQ(frame.has_value(), c.ok) << c.fields;
    if (c.ok) {
      EXPECT_EQ((*frame)->size(), c.fields);
    } else {
      EXPECT_EQ(frame.error().message, "message has more than 100000 fields");
    }
  }
}

TEST(Wire, NumbersAreShortestAndLocaleFree) {
  // Negative zero loses its sign, and a small value such as 1e-7 is written out in digits without
  // an exponent.
  const std::vector<std::pair<double, const char*>> cases = {
      {187.45, "187.45"}, {10, "10"},      {0, "0"},         {-0.0, "0"},
      {2.5, "2.5"},       {0.0001, "0.0001"}, {-25.5, "-25.5"}, {1e-7, "0.0000001"},
      {123456789012.0, "123456789012"}};
  for (auto [value, text] : cases) EXPECT_EQ(tws::format_number(value), text) << value;
}

TEST(Wire, WriterEncodesUnsetAsEmptyAndBooleansAsDigits) {
  tws::FieldWriter w;
  w.opt_number(std::nullopt).opt_int(std::nullopt).decimal(2.5).boolean(true).boolean(false);
  EXPECT_EQ(w.fields(), (tws::Fields{"", "", "2.5", "1", "0"}));
}

TEST(Wire, ReaderTreatsSentinelsAsUnset) {
  // The largest 32-bit integer, double and 64-bit integer mean "not set", just as an empty field
  // does for the optional readers. Infinity is kept as a real value.
  tws::Fields fields = {"",  "2147483647", "1.7976931348623157E308", "9223372036854775807",
                        "7", "Infinity",   "",                      "3"};
  tws::FieldReader r(fields);
  EXPECT_EQ(r.opt_int(), std::nullopt);
  EXPECT_EQ(r.opt_int(), std::nullopt);
  EXPECT_EQ(r.opt_number(), std::nullopt);
  EXPECT_EQ(r.decimal(), std::nullopt);
  EXPECT_EQ(r.int32(), 7);
  EXPECT_TRUE(std::isinf(*r.opt_number()));
  // The plain reader has no unset state, so an empty field becomes 0; the next field shows that
  // "3" counts as true.
  EXPECT_EQ(r.number(), 0.0);
  EXPECT_TRUE(r.boolean());
  EXPECT_TRUE(r.ok());
}

TEST(Wire, BadInputGivesAnErrorValue) {
  struct Case {
    tws::Fields fields;
    const char* needle;
  };
  const std::vector<Case> cases = {
      {{"9", "1", "abc"}, "not an integer"},                            // nextValidId
      {{"94", "9002", "1.5x", "0", "0"}, "not a number"},               // pnl
      {{"61", "3", "DU1"}, "ends before"},                              // truncated position
      {{"x1"}, "message id"},                                           // id not a number
      {{}, "empty"},
  };
  for (const auto& c : cases) {
    // Bad input must come back as an error value whose message contains the needle, without an
    // exception.
    auto m = tws::decode_message(c.fields, 193);
    ASSERT_FALSE(m) << c.needle;
    EXPECT_NE(m.error().message.find(c.needle), std::string::npos) << m.error().message;
  }
  // A well-formed message with an unknown id is no error, so a newer kind of message can be passed
  // over.
  auto unknown = tws::decode_message({"999", "1"}, 193);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(std::get<tws::UnknownMessage>(*unknown).id, 999);
}

}  // namespace
