// Wire format of the TWS API socket protocol: the opening bytes, length-prefixed frames of
// NUL-terminated text fields, and the text encodings of numbers, decimals and unset values.
// Used by the client's codecs and by test servers. Pure functions and single-owner objects:
// no shared state, use one FrameDecoder / FieldReader per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tws/error.hpp"

namespace tws {

using Fields = std::vector<std::string>;

// A length prefix beyond this marks a broken stream.
inline constexpr std::uint32_t MAX_FRAME_LENGTH = 0xFFFFFF;

// "API\0", a 4-byte big-endian length and the version text (no NUL after it).
std::string handshake_bytes(std::string_view version_text);
// 4-byte big-endian payload length, then each field followed by one NUL byte.
std::string frame_fields(const Fields& fields);

// Shortest round-trip decimal text without exponent, '.' as decimal point, locale-independent:
// 187.45 → "187.45", 10 → "10", 0.0001 → "0.0001".
std::string format_number(double value);

// Builds the fields of one outgoing message.
class FieldWriter {
 public:
  FieldWriter& str(std::string_view text);
  FieldWriter& integer(std::int64_t value);
  FieldWriter& opt_int(std::optional<std::int64_t> value);  // empty field when unset
  FieldWriter& number(double value);
  FieldWriter& opt_number(std::optional<double> value);     // empty field when unset
  FieldWriter& decimal(std::optional<double> value);        // quantities; empty when unset
  FieldWriter& boolean(bool value);                         // always "1" or "0"
  FieldWriter& empty(std::size_t count = 1);

  const Fields& fields() const { return fields_; }
  Fields take() { return std::move(fields_); }
  std::string frame() const { return frame_fields(fields_); }

 private:
  Fields fields_;
};

// Splits a byte stream into frames; bytes may arrive in pieces of any size.
class FrameDecoder {
 public:
  void feed(std::string_view bytes);
  // The fields of the next complete frame, nothing while a frame is incomplete, or an error
  // for a length prefix beyond MAX_FRAME_LENGTH or a payload that does not end with a NUL.
  // After an error the stream cannot be resynchronised; stop reading it.
  Result<std::optional<Fields>> next();
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
};

// Splits one payload (the bytes after the length prefix) into its fields; a protocol error when it
// does not end with a NUL or holds more than 100,000 fields (no message of the protocol comes close).
Result<Fields> split_payload(std::string_view payload);

// Reads typed fields in order. The first failure (missing field, text that is not a number of
// the required kind) is kept; later reads return defaults, so a decoder reads straight through
// and checks `ok()` once at the end.
class FieldReader {
 public:
  explicit FieldReader(const Fields& fields, std::size_t start = 0)
      : fields_(fields), pos_(start) {}

  std::string str();
  std::int32_t int32();                      // empty reads as 0
  std::int64_t int64();                      // empty reads as 0
  std::optional<std::int32_t> opt_int();     // empty or 2147483647 = unset
  double number();                           // empty reads as 0
  std::optional<double> opt_number();        // empty or the max-double literal = unset
  std::optional<double> decimal();           // quantities; the unset sentinels = unset
  bool boolean();                            // non-zero = true, empty = false
  void skip(std::size_t count = 1);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return pos_ < fields_.size() ? fields_.size() - pos_ : 0; }

 private:
  const std::string* take(const char* what);
  void fail(std::string text);
  template <class Int>
  Int integer();

  const Fields& fields_;
  std::size_t pos_;
  std::string error_;
};

}  // namespace tws
