/*
 * Builds the JSON text of order and close requests and the ids that tag them. The body functions
 * fill sorted JSON objects and pass them through dump, while the request id is written in by the
 * caller's choice. An id comes from a random UUID reduced to a four-digit number, followed by a
 * suffix. Nothing is shared between calls.
 */
#include "dxtrade/requests.hpp"

#include <openssl/rand.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace ztx::dxtrade {

namespace {

// The default json type keeps members sorted by name, which is the order the server expects.
using SortedJson = nlohmann::json;

// A signed 64-bit decimal integer with an optional sign, and nothing else.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  // from_chars does not take a leading plus, so it is removed here; "+7" gives 7. The second check
  // stops "+-7" from being read as -7.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses trailing characters, as in "12a", and numbers beyond 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

SortedJson quantity_json(double quantity, const std::string& side) {
  double q = std::fabs(quantity);
  if (side == "SELL") q = -q;
  // The limit lies just under 2^63, because converting a larger double to a 64-bit integer is
  // undefined.
  bool whole = std::isfinite(q) && q != 0 && std::trunc(q) == q &&
               std::fabs(q) < 9.2e18;  // inside the signed 64-bit range
  if (whole) return static_cast<std::int64_t>(q);
  return q;
}

std::string dump(const SortedJson& body) {
  try {
    return body.dump();
  } catch (const nlohmann::json::exception& e) {
    return fmt::format("<serialize error: {}>", e.what());
  }
}

}  // namespace

std::string order_body(const OrderFields& order, const std::string& request_id) {
  SortedJson leg = SortedJson::object();
  // An id that is not a plain integer is left out without an error; the symbol is still sent.
  if (order.instrument_id) {
    if (auto id = parse_i64(*order.instrument_id)) leg["instrumentId"] = *id;
  }
  leg["positionEffect"] = order.position_effect.value_or("OPENING");
  leg["ratioQuantity"] = 1;
  leg["symbol"] = order.symbol;

  SortedJson body = SortedJson::object();
  body["accountId"] = order.account_id;
  body["directExchange"] = false;
  body["legs"] = SortedJson::array({leg});
  // A limit price given with another order type is dropped.
  if (order.limit_price && (order.order_type == "LIMIT" || order.order_type == "STOP_LIMIT")) {
    body["limitPrice"] = *order.limit_price;
  }
  body["orderSide"] = order.side;
  body["orderType"] = order.order_type;
  body["quantity"] = quantity_json(order.quantity, order.side);
  body["requestId"] = request_id;
  body["timeInForce"] = order.time_in_force;
  return dump(body);
}

std::string close_body(const std::optional<std::string>& account_id,
                       const std::string& position_code, const std::string& symbol,
                       const std::string& request_id) {
  SortedJson key = SortedJson::object();
  // Without an account the key is omitted, whereas order_body writes its account id even when
  // empty.
  if (account_id) key["accountId"] = *account_id;
  key["positionCode"] = position_code;
  key["symbol"] = symbol;
  SortedJson body = {{"positionKey", key}, {"requestId", request_id}};
  return dump(body);
}

RandomUuid random_uuid() {
  RandomUuid uuid{};
  if (RAND_bytes(uuid.bytes, sizeof uuid.bytes) != 1) {
    // The system generator is the fall-back; request ids are not secrets.
    std::random_device device;
    for (auto& b : uuid.bytes) b = static_cast<unsigned char>(device());
  }
  uuid.bytes[6] = static_cast<unsigned char>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes[8] = static_cast<unsigned char>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

std::string RandomUuid::text() const {
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 gives groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

int RandomUuid::request_number() const {
  // The 128-bit big-endian value modulo 9000, a byte at a time.
  unsigned remainder = 0;
  // Reducing at each step keeps the product below 8999 * 256 + 256, far inside unsigned. Final
  // bytes 0x23 0x28 after zeros make 9000, so the remainder is 0 and the number 1000.
  for (unsigned char b : bytes) remainder = (remainder * 256 + b) % 9000;
  return static_cast<int>(remainder) + 1000;
}

std::string request_id(const RandomUuid& uuid, std::string_view suffix) {
  return fmt::format("gwt-uid-{}-{}", uuid.request_number(), suffix);
}

std::string request_id(std::string_view suffix) { return request_id(random_uuid(), suffix); }

}  // namespace ztx::dxtrade
