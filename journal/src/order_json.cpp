#include "order_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ztx {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"sv;  // U+FFFD

// Control characters as nlohmann writes them: the short escapes where JSON has one, else \u00xx
// in lower-case hex.
void append_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out += "\\b"sv; return;
    case '\t': out += "\\t"sv; return;
    case '\n': out += "\\n"sv; return;
    case '\f': out += "\\f"sv; return;
    case '\r': out += "\\r"sv; return;
    default: break;
  }
  constexpr char kHex[] = "0123456789abcdef";
  const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(escape, sizeof escape);
}

// The number of continuation bytes after `lead` and the range the first of them must fall in
// (the later ones are always 0x80…0xBF): well-formed UTF-8 as Unicode defines it, so overlong
// forms, surrogates and code points past U+10FFFF are refused where nlohmann's decoder refuses
// them. Zero continuations for a byte that cannot start a sequence.
struct Lead {
  int continuations;
  unsigned char low = 0x80, high = 0xBF;
};
Lead lead_of(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {1};
  if (c == 0xE0) return {2, 0xA0, 0xBF};
  if (c == 0xED) return {2, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {2};
  if (c == 0xF0) return {3, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {3};
  if (c == 0xF4) return {3, 0x80, 0x8F};
  return {0};
}

// A JSON string as nlohmann's dump writes it with ensure_ascii off and the replace handler.
// An invalid sequence becomes one U+FFFD; the byte that broke it is then read again as the start
// of what follows, as nlohmann does, and a sequence cut off by the end of the text becomes one
// U+FFFD too.
void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c == '"') out += "\\\""sv;
      else if (c == '\\') out += "\\\\"sv;
      else append_control(out, c);
      ++p;
      continue;
    }
    const Lead lead = lead_of(c);
    if (lead.continuations == 0) {
      out += kReplacement;
      ++p;
      continue;
    }
    int k = 1;
    for (; k <= lead.continuations; ++k) {
      if (p + k == end) break;
      const unsigned char low = k == 1 ? lead.low : 0x80, high = k == 1 ? lead.high : 0xBF;
      if (p[k] < low || p[k] > high) break;
    }
    if (k > lead.continuations) {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(k));
    } else {
      out += kReplacement;
    }
    p += k;
  }
  out.push_back('"');
}

void append_value(std::string& out, const std::optional<std::string>& v) {
  if (v) append_string(out, *v);
  else out += "null"sv;
}

void append_value(std::string& out, const std::optional<std::int64_t>& v) {
  if (!v) {
    out += "null"sv;
    return;
  }
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, *v).ptr;
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

void append_value(std::string& out, const std::optional<bool>& v) {
  out += !v ? "null"sv : *v ? "true"sv : "false"sv;
}

// Numbers the journal cannot represent in JSON (absent, NaN, ±inf) are null. Finite ones go
// through nlohmann's own Grisu2 formatter: its digits are not always the shortest that
// round-trip (std::to_chars' are), and the stored text must not change.
void append_value(std::string& out, const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) {
    out += "null"sv;
    return;
  }
  char buffer[64];
  const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, *v);
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

}  // namespace

void append_order_leg_json(std::string& out, const OrderLeg& leg) {
  out += R"({"instrument":)"sv;
  append_value(out, leg.instrument);
  out += R"(,"positionEffect":)"sv;
  append_value(out, leg.position_effect);
  out += R"(,"price":)"sv;
  append_value(out, leg.price);
  out += R"(,"legRatio":)"sv;
  append_value(out, leg.leg_ratio);
  out += R"(,"quantity":)"sv;
  append_value(out, leg.quantity);
  out += R"(,"filledQuantity":)"sv;
  append_value(out, leg.filled_quantity);
  out += R"(,"remainingQuantity":)"sv;
  append_value(out, leg.remaining_quantity);
  out += R"(,"averagePrice":)"sv;
  append_value(out, leg.average_price);
  out.push_back('}');
}

void append_order_json(std::string& out, const Order& o) {
  out += R"({"account":)"sv;
  append_value(out, o.account);
  out += R"(,"orderId":)"sv;
  append_value(out, o.order_id);
  out += R"(,"orderCode":)"sv;
  append_value(out, o.order_code);
  out += R"(,"version":)"sv;
  append_value(out, o.version);
  out += R"(,"clientOrderId":)"sv;
  append_value(out, o.client_order_id);
  out += R"(,"actionCode":)"sv;
  append_value(out, o.action_code);
  out += R"(,"legCount":)"sv;
  append_value(out, o.leg_count);
  out += R"(,"type":)"sv;
  append_value(out, o.type);
  out += R"(,"instrument":)"sv;
  append_value(out, o.instrument);
  out += R"(,"status":)"sv;
  append_value(out, o.status);
  out += R"(,"finalStatus":)"sv;
  append_value(out, o.final_status);
  out += R"(,"side":)"sv;
  append_value(out, o.side);
  out += R"(,"tif":)"sv;
  append_value(out, o.tif);
  out += R"(,"legs":)"sv;
  if (o.legs) {
    out.push_back('[');
    bool first = true;
    for (const OrderLeg& leg : *o.legs) {
      if (!first) out.push_back(',');
      first = false;
      append_order_leg_json(out, leg);
    }
    out.push_back(']');
  } else {
    out += "null"sv;
  }
  out += R"(,"issueTime":)"sv;
  append_value(out, o.issue_time);
  out += R"(,"transactionTime":)"sv;
  append_value(out, o.transaction_time);
  out += R"(,"orderChainId":)"sv;
  append_value(out, o.order_chain_id);
  out += R"(,"quantity":)"sv;
  append_value(out, o.quantity);
  out += R"(,"limitPrice":)"sv;
  append_value(out, o.limit_price);
  out += R"(,"averagePrice":)"sv;
  append_value(out, o.average_price);
  out += R"(,"filledQuantity":)"sv;
  append_value(out, o.filled_quantity);
  out += R"(,"remainingQuantity":)"sv;
  append_value(out, o.remaining_quantity);
  out += R"(,"timeInForce":)"sv;
  append_value(out, o.time_in_force);
  out.push_back('}');
}

}  // namespace ztx
