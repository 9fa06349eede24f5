// QUOTE envelopes read straight into quotes, without building a JSON tree: quotes are most of the
// push traffic. The reader accepts only input it can decode exactly as the general reader does
// and gives up on everything else (the general reader then decides and reports).
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "json_reading.hpp"
#include "dxtrade/push/internals.hpp"

namespace ztx::dxtrade::detail {
namespace {

// Gives up a little before the general reader's limit, so that the general reader decides every
// case near it.
constexpr int kMaxDepth = kMaxJsonDepth - 4;

struct NumberToken {
  std::string_view text;
  bool integer = false;  // no fraction and no exponent
  // The digits as one integer and the power of ten that scales it, while at most 18 digits.
  bool negative = false;
  bool short_form = true;
  std::uint64_t mantissa = 0;
  int digit_count = 0;
  int exponent10 = 0;
};

// Powers of ten that doubles hold exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Compares with a literal of known length, so that the compiler inlines the comparison.
template <std::size_t N>
bool is(std::string_view key, const char (&literal)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), literal, N - 1) == 0;
}

// Keys seen in one object that the reader does not know; a second occurrence makes it give up.
// Left uninitialised beyond `count_`: the reader runs for every quote and zeroing costs.
class UnknownKeys {
 public:
  bool add(std::string_view key) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (std::string_view(keys_[i].data, keys_[i].size) == key) return false;
    }
    if (count_ == kMax) return false;
    keys_[count_++] = {key.data(), key.size()};
    return true;
  }

 private:
  struct Key {
    const char* data;
    std::size_t size;
  };
  static constexpr std::size_t kMax = 8;
  Key keys_[kMax];
  std::size_t count_ = 0;
};

// Bytes that stand for themselves inside a JSON string and print unchanged: printable ASCII
// but the quote and the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c <= 0x7E; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return table;
}();

class QuoteScanner {
 public:
  explicit QuoteScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<FastQuote> envelope() {
    FastQuote out;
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
      if (is(key, "type")) {
        std::string_view type;
        if (have_type || !plain_string(type) || !is(type, "QUOTE")) return std::nullopt;
        have_type = true;
      } else if (is(key, "accountId")) {
        if (have_account) return std::nullopt;
        have_account = true;
        if (!account_id(out.account_id_json)) return std::nullopt;
      } else if (is(key, "body")) {
        if (have_body || !quote_list(out.quotes)) return std::nullopt;
        have_body = true;
      } else if (!unknown.add(key) || !skip_value(0)) {
        return std::nullopt;
      }
      skip_ws();
      if (consume(',')) {
        skip_ws();
        continue;
      }
      if (consume('}')) break;
      return std::nullopt;
    }
    skip_ws();
    if (p_ != end_ || !have_type || !have_body) return std::nullopt;
    return out;
  }

 private:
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

  template <std::size_t N>
  bool literal(const char (&word)[N]) {
    if (static_cast<std::size_t>(end_ - p_) < N - 1 || std::memcmp(p_, word, N - 1) != 0) return false;
    p_ += N - 1;
    return true;
  }

  // A string of printable ASCII without escapes: its text is its own compact JSON form.
  bool plain_string(std::string_view& out) {
    if (!consume('"')) return false;
    const char* start = p_;
    while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ == end_ || *p_ != '"') return false;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }

  // Any ASCII string with the simple escapes; "\u" and non-ASCII text are left to the general
  // reader, which validates them.
  bool skip_string() {
    if (!consume('"')) return false;
    while (p_ < end_) {
      const char c = *p_++;
      if (c == '"') return true;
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

  // Digits, gathered into the token's mantissa while it stays within 18 digits.
  bool digits(NumberToken& n, bool fraction) {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      if (++n.digit_count > 18) n.short_form = false;
      n.mantissa = n.mantissa * 10 + static_cast<std::uint64_t>(*p_ - '0');
      if (fraction) --n.exponent10;
      ++p_;
    }
    return p_ != start;
  }

  bool number(NumberToken& out) {
    const char* start = p_;
    out.negative = consume('-');
    if (peek() == '0') {
      ++p_;
    } else if (peek() >= '1' && peek() <= '9') {
      digits(out, false);
    } else {
      return false;
    }
    out.integer = true;
    if (consume('.')) {
      if (!digits(out, true)) return false;
      out.integer = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++p_;
      const bool negative_exponent = consume('-');
      if (!negative_exponent) consume('+');
      const char* exponent_start = p_;
      int exponent = 0;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        if (exponent < 100000) exponent = exponent * 10 + (*p_ - '0');
        ++p_;
      }
      if (p_ == exponent_start) return false;
      out.exponent10 += negative_exponent ? -exponent : exponent;
      out.integer = false;
    }
    out.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // The parser keeps whole numbers as 64-bit integers when they fit (so "-0" is zero) and reads
  // everything else as a correctly rounded double; floats that overflow are errors.
  static bool to_double(const NumberToken& n, double& out) {
    if (n.short_form) {
      if (n.integer) {
        const auto v = static_cast<std::int64_t>(n.mantissa);
        out = static_cast<double>(n.negative ? -v : v);
        return true;
      }
      // Both operands exact, so the one rounding of the division or product is the correct one.
      if (n.mantissa <= (std::uint64_t{1} << 53) && n.exponent10 >= -22 && n.exponent10 <= 22) {
        double v = static_cast<double>(n.mantissa);
        v = n.exponent10 < 0 ? v / kPow10[-n.exponent10] : v * kPow10[n.exponent10];
        out = n.negative ? -v : v;
        return true;
      }
    }
    const char* first = n.text.data();
    const char* last = first + n.text.size();
    if (n.integer) {
      if (n.negative) {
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
    if (!n.integer) return false;
    if (n.short_form) {
      const auto v = static_cast<std::int64_t>(n.mantissa);
      out = n.negative ? -v : v;
      return true;
    }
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
    json = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  bool optional_float(std::optional<double>& out) {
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
          if (seen & bit) return false;
          seen |= bit;
          return true;
        };
        bool ok;
        if (is(key, "symbol")) {
          ok = once(kSymbol);
          if (ok && !literal("null")) {
            std::string_view text;
            ok = plain_string(text);
            symbol = text;
          }
        } else if (is(key, "bid")) {
          ok = once(kBid) && optional_float(bid);
        } else if (is(key, "ask")) {
          ok = once(kAsk) && optional_float(ask);
        } else if (is(key, "markPrice")) {
          ok = once(kMark) && optional_float(mark);
        } else if (is(key, "date")) {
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
    if (symbol) quotes.push_back(PriceQuote{std::string(*symbol), bid, ask, mark, date});
    return true;
  }

  bool skip_value(int depth) {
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
        return number(n) && to_double(n, ignored);
      }
    }
  }

  // Members of nested values are raw JSON to the records, so their keys need no checks.
  bool skip_container(char close, int depth, bool object) {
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

std::optional<FastQuote> decode_quote_fast(std::string_view text) {
  if (text.size() > kMaxJsonBytes) return std::nullopt;
  return QuoteScanner(text).envelope();
}

}  // namespace ztx::dxtrade::detail
