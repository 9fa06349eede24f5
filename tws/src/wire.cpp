/*
 * Converts between typed values and the length-prefixed, NUL-separated text messages on the
 * connection. Outgoing values are collected as text by FieldWriter and framed by `frame_fields`.
 * Incoming chunks go into FrameDecoder, which cuts out whole frames and splits them into fields
 * for FieldReader to parse in order. FieldReader keeps its first error and returns defaults from
 * then on, so a message can be read straight through and checked once at the end.
 */
#include "tws/wire.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tws {
namespace {

// Most significant byte first: 258 is written as the bytes 0, 0, 1, 2.
void put_be32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xFF));
  out.push_back(static_cast<char>((value >> 16) & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

std::uint32_t get_be32(const char* p) {
  // Going through unsigned char matters where char is signed: a byte of 0xFF would otherwise widen
  // to 0xFFFFFFFF and swamp the other three.
  auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// More than any message the client reads carries; 100,000 fields take about 3 MB as texts.
constexpr std::size_t MAX_FIELDS = 100'000;

constexpr std::string_view MAX_DOUBLE_TEXT = "1.7976931348623157E308";

// The largest double stands for "unset". Comparing the value as well catches other spellings of
// it, such as one with "e+308".
bool is_max_double(std::string_view text, double value) {
  return text == MAX_DOUBLE_TEXT || value == std::numeric_limits<double>::max();
}

// Strips a plus sign, which from_chars rejects, and requires the whole text to be used: "+12"
// gives 12, while "12a", an empty text or a value too large for Int fails.
template <class Int>
bool parse_int(std::string_view text, Int& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && ptr == text.data() + text.size();
}

// Follows the same rules as `parse_int`, but from_chars also reads "inf" and "nan", so success
// does not imply a finite value.
bool parse_double(std::string_view text, double& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && ptr == text.data() + text.size();
}

}  // namespace

std::string handshake_bytes(std::string_view version_text) {
  // The explicit length keeps the NUL, at which a plain C string would end. The version text after
  // the prefix gets no NUL of its own.
  std::string out("API\0", 4);
  put_be32(out, static_cast<std::uint32_t>(version_text.size()));
  out.append(version_text);
  return out;
}

std::string frame_fields(const Fields& fields) {
  std::size_t length = 0;
  // Each field costs one byte more for its NUL: "71" and "2" give a length of 5 and a frame of 9
  // bytes, as the prefix does not count itself. A field must not contain a NUL, or it would be
  // read back as two.
  for (const auto& f : fields) length += f.size() + 1;
  std::string out;
  out.reserve(length + 4);
  put_be32(out, static_cast<std::uint32_t>(length));
  for (const auto& f : fields) {
    out.append(f);
    out.push_back('\0');
  }
  return out;
}

std::string format_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";  // also folds -0
  // Fixed notation writes out every zero: the largest double has 309 digits and the smallest takes
  // 326 characters, so 400 is enough. The digits are the fewest that read back as the same value,
  // so 0.1 stays "0.1".
  std::array<char, 400> buffer{};
  auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buffer.data(), ptr);
}

FieldWriter& FieldWriter::str(std::string_view text) {
  fields_.emplace_back(text);
  return *this;
}

FieldWriter& FieldWriter::integer(std::int64_t value) {
  fields_.push_back(std::to_string(value));
  return *this;
}

// An unset value still takes up a field, which keeps the positions of later ones.
FieldWriter& FieldWriter::opt_int(std::optional<std::int64_t> value) {
  return value ? integer(*value) : empty();
}

FieldWriter& FieldWriter::number(double value) {
  fields_.push_back(format_number(value));
  return *this;
}

FieldWriter& FieldWriter::opt_number(std::optional<double> value) {
  return value ? number(*value) : empty();
}

FieldWriter& FieldWriter::decimal(std::optional<double> value) { return opt_number(value); }

FieldWriter& FieldWriter::boolean(bool value) {
  fields_.emplace_back(value ? "1" : "0");
  return *this;
}

FieldWriter& FieldWriter::empty(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) fields_.emplace_back();
  return *this;
}

void FrameDecoder::feed(std::string_view bytes) {
  // Once everything is consumed the buffer restarts from the front, with no bytes to move.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.append(bytes);
}

// An empty optional means that more bytes are needed. One chunk can hold several frames, so call
// this repeatedly after each `feed` until it returns one.
Result<std::optional<Fields>> FrameDecoder::next() {
  if (buffered() < 4) return std::optional<Fields>{};
  std::uint32_t length = get_be32(buffer_.data() + start_);
  // Checked before waiting for the body, so a huge length is not buffered first. The position
  // stays put, and later calls return the same error.
  if (length > MAX_FRAME_LENGTH) {
    return fail(Error::protocol("message length " + std::to_string(length) +
                                " exceeds the limit of 16777215 bytes"));
  }
  if (buffered() < 4 + static_cast<std::size_t>(length)) return std::optional<Fields>{};
  std::string_view payload(buffer_.data() + start_ + 4, length);
  // Read the fields before the buffer is compacted: the payload points into it.
  auto fields = split_payload(payload);
  // Moves on even when the split failed, so the next call starts at the following frame.
  start_ += 4 + length;
  // Waits until the consumed part is large and more than half of the buffer, so each erase moves
  // fewer bytes than it drops. With 70,000 consumed of 100,000 it runs; of 200,000 it does not.
  if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  if (!fields) return fail(fields.error());
  return std::optional<Fields>(std::move(*fields));
}

Result<Fields> split_payload(std::string_view payload) {
  Fields fields;
  if (payload.empty()) return fields;
  // This also guarantees that the search below finds a NUL for each field. A payload of "a", NUL,
  // NUL gives the fields "a" and "".
  if (payload.back() != '\0') return fail(Error::protocol("message does not end with a NUL byte"));
  std::size_t begin = 0;
  while (begin < payload.size()) {
    // A message of empty fields would cost 32 bytes of memory for each byte read.
    if (fields.size() == MAX_FIELDS) {
      return fail(Error::protocol("message has more than " + std::to_string(MAX_FIELDS) +
                                  " fields"));
    }
    std::size_t end = payload.find('\0', begin);
    fields.emplace_back(payload.substr(begin, end - begin));
    begin = end + 1;
  }
  return fields;
}

// Returns null once an error is recorded or the fields run out. `pos_` then counts the field just
// taken, so messages number fields from 1.
const std::string* FieldReader::take(const char* what) {
  if (!ok()) return nullptr;
  if (pos_ >= fields_.size()) {
    fail("message ends before field " + std::to_string(pos_ + 1) + " (" + what + ")");
    return nullptr;
  }
  return &fields_[pos_++];
}

void FieldReader::fail(std::string text) {
  if (error_.empty()) error_ = std::move(text);
}

std::string FieldReader::str() {
  const std::string* f = take("text");
  return f ? *f : std::string();
}

// An empty field reads as 0 without an error, but a malformed one also gives 0, so the value means
// something only while `ok()` holds.
template <class Int>
Int FieldReader::integer() {
  const std::string* f = take("integer");
  if (!f || f->empty()) return 0;
  Int value = 0;
  if (!parse_int(*f, value)) {
    fail("field " + std::to_string(pos_) + " is not an integer: \"" + *f + "\"");
    return 0;
  }
  return value;
}

std::int32_t FieldReader::int32() { return integer<std::int32_t>(); }

std::int64_t FieldReader::int64() { return integer<std::int64_t>(); }

std::optional<std::int32_t> FieldReader::opt_int() {
  const std::string* f = take("integer");
  if (!f || f->empty()) return std::nullopt;
  std::int64_t value = 0;
  if (!parse_int(*f, value) || value > std::numeric_limits<std::int32_t>::max() ||
      value < std::numeric_limits<std::int32_t>::min()) {
    fail("field " + std::to_string(pos_) + " is not an integer: \"" + *f + "\"");
    return std::nullopt;
  }
  // The largest 32-bit value stands for "unset": "2147483647" gives no value, while "2147483648"
  // has already failed above.
  if (value == std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

double FieldReader::number() {
  const std::string* f = take("number");
  if (!f || f->empty()) return 0;
  double value = 0;
  if (!parse_double(*f, value)) {
    fail("field " + std::to_string(pos_) + " is not a number: \"" + *f + "\"");
    return 0;
  }
  return value;
}

std::optional<double> FieldReader::opt_number() {
  const std::string* f = take("number");
  if (!f || f->empty()) return std::nullopt;
  double value = 0;
  if (!parse_double(*f, value)) {
    fail("field " + std::to_string(pos_) + " is not a number: \"" + *f + "\"");
    return std::nullopt;
  }
  if (is_max_double(*f, value)) return std::nullopt;
  return value;
}

std::optional<double> FieldReader::decimal() {
  const std::string* f = take("decimal");
  if (!f || f->empty()) return std::nullopt;
  // Integer markers for "unset" are compared as text, because a double cannot hold the 19-digit
  // ones exactly and nearby quantities would match too.
  if (*f == "2147483647" || *f == "9223372036854775807" || *f == "-9223372036854775808") {
    return std::nullopt;
  }
  double value = 0;
  if (!parse_double(*f, value)) {
    fail("field " + std::to_string(pos_) + " is not a decimal: \"" + *f + "\"");
    return std::nullopt;
  }
  if (is_max_double(*f, value)) return std::nullopt;
  return value;
}

bool FieldReader::boolean() {
  const std::string* f = take("boolean");
  if (!f || f->empty()) return false;
  std::int64_t value = 0;
  if (!parse_int(*f, value)) {
    fail("field " + std::to_string(pos_) + " is not a boolean: \"" + *f + "\"");
    return false;
  }
  // Any non-zero integer is true; a word such as "true" is recorded as an error.
  return value != 0;
}

void FieldReader::skip(std::size_t count) {
  // Skipping past the end records an error, just as reading there would.
  for (std::size_t i = 0; i < count; ++i) take("skipped");
}

}  // namespace tws
