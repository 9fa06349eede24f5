// QUOTE envelopes read straight into quotes, without building a JSON tree: quotes are most of the
// push traffic. The reader accepts only input it can decode exactly as the general reader does
// and gives up on everything else (the general reader then decides and reports).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dxtrade/types_detail.hpp"

namespace ztx::dxtrade::detail {
namespace {

// Decodes a QUOTE envelope in one forward pass over the text, with a cursor that moves towards a
// fixed end. The envelope loop hands the body to the quote readers, which append to the result,
// and steps over members it does not know after checking their syntax. Each step returns false on
// input it will not take, and that travels up until the envelope returns nothing and drops the
// quotes gathered so far. Symbols are copied, but the account id stays a view, so the input text
// must outlive the result.
constexpr int kMaxDepth = 64;

// The text is a view of the whole token, sign included, kept for from_chars; the flag decides
// whether an integer conversion is tried.
struct NumberToken {
  std::string_view text;
  bool integer = false;  // no fraction and no exponent
};

// Keys seen in one object that the reader does not know; a second occurrence makes it give up.
class UnknownKeys {
 public:
  // Returns false for a repeated key and also when the table is full: 16 different keys fit, and
  // the 17th makes the reader give up. Keys are views into the input, so nothing is allocated.
  bool add(std::string_view key) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (keys_[i] == key) return false;
    }
    if (count_ == kMax) return false;
    keys_[count_++] = key;
    return true;
  }

 private:
  static constexpr std::size_t kMax = 16;
  std::string_view keys_[kMax];
  std::size_t count_ = 0;
};

// The cursor never passes the end. After a failed read it may stand in the middle of a token, so a
// scanner serves for one envelope call and is then dropped.
class QuoteScanner {
 public:
  explicit QuoteScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<FastQuote> envelope() {
    FastQuote out;
    // An absent accountId reads the same as an explicit null. The view is of a string literal, so
    // it stays valid.
    out.account_id_json = "null";
    bool have_type = false, have_account = false, have_body = false;
    UnknownKeys unknown;
    skip_ws();
    if (!consume('{')) return std::nullopt;
    skip_ws();
    if (peek() == '}') return std::nullopt;  // no type
    while (true) {
      std::string_view key;
      if (!plain_string(key) || !colon()) return std::nullopt;
      if (key == "type") {
        std::string_view type;
        // Members may come in any order, so the body may already be decoded when another type is
        // found here; its quotes are then discarded.
        if (have_type || !plain_string(type) || type != "QUOTE") return std::nullopt;
        have_type = true;
      } else if (key == "accountId") {
        if (have_account) return std::nullopt;
        have_account = true;
        if (!account_id(out.account_id_json)) return std::nullopt;
      } else if (key == "body") {
        if (have_body || !quote_list(out.quotes)) return std::nullopt;
        have_body = true;
      } else if (!unknown.add(key) || !skip_value(0)) {
        return std::nullopt;
      }
      skip_ws();
      // A comma must be followed by another key, so a trailing comma as in {"type":"QUOTE",} fails
      // at the next plain_string.
      if (consume(',')) {
        skip_ws();
        continue;
      }
      if (consume('}')) break;
      return std::nullopt;
    }
    skip_ws();
    // Text after the closing brace is refused, and so is an envelope without type or body;
    // accountId may be missing.
    if (p_ != end_ || !have_type || !have_body) return std::nullopt;
    return out;
  }

 private:
  // The zero at the end of input matches none of the characters that callers test for, so they
  // need no bounds check of their own.
  char peek() const { return p_ < end_ ? *p_ : '\0'; }

  bool consume(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool colon() {
    skip_ws();
    if (!consume(':')) return false;
    skip_ws();
    return true;
  }

  bool literal(std::string_view word) {
    // The length is tested first so that the comparison cannot read past the end. On a mismatch
    // the cursor stays put, which lets callers try null and then a number or string at the same
    // place.
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // A string of printable ASCII without escapes: its text is its own compact JSON form.
  bool plain_string(std::string_view& out) {
    if (!consume('"')) return false;
    const char* start = p_;
    while (p_ < end_) {
      const char c = *p_;
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      // Where char is signed, bytes above 0x7F are negative and fail the lower bound; where it is
      // unsigned, they fail the upper one.
      if (c == '\\' || c < 0x20 || c > 0x7E) return false;
      ++p_;
    }
    return false;
  }

  // Any ASCII string with the simple escapes; "\u" and non-ASCII text are left to the general
  // reader, which validates them.
  bool skip_string() {
    if (!consume('"')) return false;
    while (p_ < end_) {
      const char c = *p_++;
      if (c == '"') return true;
      // The escaped character is consumed together with its backslash, so an escaped quote does
      // not end the string.
      if (c == '\\') {
        if (p_ == end_) return false;
        switch (*p_++) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
          default: return false;
        }
      } else if (c < 0x20 || c > 0x7E) {
        return false;
      }
    }
    return false;
  }

  bool digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  // Follows the JSON number grammar and records the span without converting it. For -12.5e3 the
  // text is the whole token and integer is false. For 01 it stops after the zero, and the caller
  // then fails on the 1 where it expects a comma or a bracket.
  bool number(NumberToken& out) {
    const char* start = p_;
    consume('-');
    if (consume('0')) {
      // a single zero
    } else if (peek() >= '1' && peek() <= '9') {
      digits();
    } else {
      return false;
    }
    out.integer = true;
    if (consume('.')) {
      if (!digits()) return false;
      out.integer = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++p_;
      // At most one sign is taken; in 1e+-5 the minus is left for digits, which fails.
      if (!consume('+')) consume('-');
      if (!digits()) return false;
      out.integer = false;
    }
    out.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // The parser keeps whole numbers as 64-bit integers when they fit (so "-0" is zero) and reads
  // everything else as a correctly rounded double; floats that overflow are errors.
  static bool to_double(const NumberToken& n, double& out) {
    const char* first = n.text.data();
    const char* last = first + n.text.size();
    if (n.integer) {
      // from_chars takes no minus sign for unsigned types, so negatives go through the signed
      // type. Positives get the full unsigned range: 18446744073709551615 converts as an integer,
      // while one more falls through to the double conversion below.
      if (*first == '-') {
        std::int64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc{} && r.ptr == last) {
          out = static_cast<double>(v);
          return true;
        }
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc{} && r.ptr == last) {
          out = static_cast<double>(v);
          return true;
        }
      }
    }
    auto r = std::from_chars(first, last, out);
    return r.ec == std::errc{} && r.ptr == last && std::isfinite(out);
  }

  static bool to_i64(const NumberToken& n, std::int64_t& out) {
    // Fractions and exponents are refused even for whole values, such as 5.0 or 5e0. Integers
    // outside the signed 64-bit range fail in from_chars.
    if (!n.integer) return false;
    const char* first = n.text.data();
    const char* last = first + n.text.size();
    auto r = std::from_chars(first, last, out);
    return r.ec == std::errc{} && r.ptr == last;
  }

  bool account_id(std::string_view& json) {
    const char* start = p_;
    if (literal("null")) {
      json = "null";
      return true;
    }
    std::string_view text;
    if (!plain_string(text)) return false;
    // The span includes both quotes, so the view is ready JSON: for the id A1 it holds four
    // characters.
    json = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  bool optional_float(std::optional<double>& out) {
    // A null succeeds and leaves the value empty, the same result as a missing key.
    if (literal("null")) return true;
    NumberToken n;
    double v = 0;
    if (!number(n) || !to_double(n, v)) return false;
    out = v;
    return true;
  }

  bool optional_i64(std::optional<std::int64_t>& out) {
    if (literal("null")) return true;
    NumberToken n;
    std::int64_t v = 0;
    if (!number(n) || !to_i64(n, v)) return false;
    out = v;
    return true;
  }

  bool quote_list(std::vector<PriceQuote>& quotes) {
    if (!consume('[')) return false;
    skip_ws();
    if (consume(']')) return true;
    while (true) {
      if (!quote(quotes)) return false;
      skip_ws();
      if (consume(']')) return true;
      if (!consume(',')) return false;
      skip_ws();
    }
  }

  bool quote(std::vector<PriceQuote>& quotes) {
    enum : unsigned { kSymbol = 1, kBid = 2, kAsk = 4, kMark = 8, kDate = 16 };
    if (!consume('{')) return false;
    unsigned seen = 0;
    std::optional<std::string_view> symbol;
    std::optional<double> bid, ask, mark;
    std::optional<std::int64_t> date;
    UnknownKeys unknown;
    skip_ws();
    if (!consume('}')) {
      while (true) {
        std::string_view key;
        if (!plain_string(key) || !colon()) return false;
        auto once = [&seen](unsigned bit) {
          // Each known key has one bit, set before its value is read, so a repeat is caught even
          // when the first value was null.
          if (seen & bit) return false;
          seen |= bit;
          return true;
        };
        bool ok;
        if (key == "symbol") {
          ok = once(kSymbol);
          if (ok && !literal("null")) {
            std::string_view text;
            ok = plain_string(text);
            symbol = text;
          }
        } else if (key == "bid") {
          ok = once(kBid) && optional_float(bid);
        } else if (key == "ask") {
          ok = once(kAsk) && optional_float(ask);
        } else if (key == "markPrice") {
          ok = once(kMark) && optional_float(mark);
        } else if (key == "date") {
          ok = once(kDate) && optional_i64(date);
        } else {
          ok = unknown.add(key) && skip_value(0);
        }
        if (!ok) return false;
        skip_ws();
        if (consume('}')) break;
        if (!consume(',')) return false;
        skip_ws();
      }
    }
    // A quote without a symbol is still checked in full but adds nothing, and the list goes on
    // with the next one.
    if (symbol) quotes.push_back(PriceQuote{std::string(*symbol), bid, ask, mark, date});
    return true;
  }

  bool skip_value(int depth) {
    // Depth starts at 0 for an unknown member's value, wherever that member stands, and grows by
    // one per container. Values at depth 64 are read and those at 65 make the reader give up,
    // which bounds the recursion.
    if (depth > kMaxDepth) return false;
    switch (peek()) {
      case '"': return skip_string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      case '{': return skip_container('}', depth, true);
      case '[': return skip_container(']', depth, false);
      default: {
        NumberToken n;
        double ignored = 0;
        // Skipped numbers are converted too, so that an overflowing one such as 1e400 is turned
        // down even in a member nobody reads. The end of input also lands here and fails in
        // number.
        return number(n) && to_double(n, ignored);
      }
    }
  }

  // Members of nested values are raw JSON to the records, so their keys need no checks.
  bool skip_container(char close, int depth, bool object) {
    // Steps over the opening bracket, which skip_value has only peeked at.
    ++p_;
    skip_ws();
    if (consume(close)) return true;
    while (true) {
      if (object && (!skip_string() || !colon())) return false;
      if (!skip_value(depth + 1)) return false;
      skip_ws();
      if (consume(close)) return true;
      if (!consume(',')) return false;
      skip_ws();
    }
  }

  const char* p_;
  const char* end_;
};

}  // namespace

// Each call uses a fresh scanner, so no state carries over from one message to the next.
std::optional<FastQuote> decode_quote_fast(std::string_view text) {
  return QuoteScanner(text).envelope();
}

}  // namespace ztx::dxtrade::detail
