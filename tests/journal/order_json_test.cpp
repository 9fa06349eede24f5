// The journal's order text is written directly, without a JSON tree; readers of existing journals
// rely on its bytes, so it must stay exactly what dumping the tree gave. The tree builder is kept
// here as the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "order_json.hpp"
#include "support/order_encoding.hpp"
#include "records.hpp"

namespace ztx {
namespace {

using Tree = nlohmann::ordered_json;

// The value's own type picks the JSON kind: text becomes a string, an int64 an integer, a bool
// true or false. An absent value becomes an explicit null, so its key still appears in the text.
template <class T>
Tree opt(const std::optional<T>& v) {
  return v ? Tree(*v) : Tree(nullptr);
}

// Absent, NaN and both infinities end as null, since JSON has no spelling for the last three. A
// finite value stays a floating-point node, which is why 101.0 dumps as 101.0 and not as 101.
Tree finite_or_null(std::optional<double> v) {
  if (v && std::isfinite(*v)) return *v;
  return nullptr;
}

// The order of these assignments is the order of the keys in the text, because an ordered_json
// keeps insertion order. Moving a line here changes the reference.
Tree leg_tree(const OrderLeg& leg) {
  Tree j;
  j["instrument"] = opt(leg.instrument);
  j["positionEffect"] = opt(leg.position_effect);
  j["price"] = finite_or_null(leg.price);
  j["legRatio"] = finite_or_null(leg.leg_ratio);
  j["quantity"] = finite_or_null(leg.quantity);
  j["filledQuantity"] = finite_or_null(leg.filled_quantity);
  j["remainingQuantity"] = finite_or_null(leg.remaining_quantity);
  j["averagePrice"] = finite_or_null(leg.average_price);
  return j;
}

std::string dump(const Tree& j) { return j.dump(-1, ' ', false, Tree::error_handler_t::replace); }

std::string reference_leg(const OrderLeg& leg) { return dump(leg_tree(leg)); }

// Works as leg_tree does, one key per assignment in text order. The created, modified and
// last-fill times and the reject reason get no key, so a writer that emits one of them no longer
// matches.
std::string reference_order(const Order& o) {
  Tree j;
  j["account"] = opt(o.account);
  j["orderId"] = opt(o.order_id);
  j["orderCode"] = opt(o.order_code);
  j["version"] = opt(o.version);
  j["clientOrderId"] = opt(o.client_order_id);
  j["actionCode"] = opt(o.action_code);
  j["legCount"] = opt(o.leg_count);
  j["type"] = opt(o.type);
  j["instrument"] = opt(o.instrument);
  j["status"] = opt(o.status);
  j["finalStatus"] = opt(o.final_status);
  j["side"] = opt(o.side);
  j["tif"] = opt(o.tif);
  if (o.legs) {
    // Starts as an array so that a present but empty list dumps as []. A default Tree is null and
    // would stay null if no leg were pushed, the same text as an absent list.
    auto legs = Tree::array();
    for (const auto& leg : *o.legs) legs.push_back(leg_tree(leg));
    j["legs"] = std::move(legs);
  } else {
    j["legs"] = nullptr;
  }
  j["issueTime"] = opt(o.issue_time);
  j["transactionTime"] = opt(o.transaction_time);
  j["orderChainId"] = opt(o.order_chain_id);
  j["quantity"] = finite_or_null(o.quantity);
  j["limitPrice"] = finite_or_null(o.limit_price);
  j["averagePrice"] = finite_or_null(o.average_price);
  j["filledQuantity"] = finite_or_null(o.filled_quantity);
  j["remainingQuantity"] = finite_or_null(o.remaining_quantity);
  j["timeInForce"] = opt(o.time_in_force);
  return dump(j);
}

// Compares whole strings, so key order, spacing, escapes and number digits all count. Each leg is
// also encoded alone, which holds the single-leg encoder to the same reference.
void expect_same_text(const Order& order) {
  const std::string direct = encode_order(order);
  EXPECT_EQ(direct, reference_order(order));
  // Appending leaves what the buffer held and adds the same bytes.
  std::string buffer = "prefix";
  append_order_json(buffer, order);
  EXPECT_EQ(buffer, "prefix" + direct);
  if (order.legs) {
    for (const OrderLeg& leg : *order.legs) EXPECT_EQ(encode_order_leg(leg), reference_leg(leg));
  }
}

Order with_text(std::string text) {
  Order o;
  o.order_id = text;
  o.legs = std::vector<OrderLeg>{{.instrument = std::move(text)}};
  return o;
}

Order with_number(double value) {
  Order o;
  o.quantity = value;
  o.legs = std::vector<OrderLeg>{{.price = value, .average_price = -value}};
  return o;
}

// Sets fields outside the text as well, so the comparison fails if one slips in. The order's
// average price and the first leg's are absent, which puts nulls among the numbers.
Order full_order() {
  return Order{
      .account = "ACC-1", .order_id = "500001", .order_code = "SIM-500001", .version = 2,
      .client_order_id = "ztx-00000001", .action_code = "NEW", .leg_count = 2, .type = "LIMIT",
      .instrument = "AAPL", .status = "WORKING", .final_status = false, .side = "BUY",
      .tif = "DAY",
      .legs = std::vector<OrderLeg>{{.instrument = "AAPL", .position_effect = "OPENING",
                                     .price = 101.25, .leg_ratio = 1.0, .quantity = 100.0,
                                     .filled_quantity = 0.0, .remaining_quantity = 100.0},
                                    {.instrument = "MSFT", .position_effect = "CLOSING",
                                     .price = 0.1, .leg_ratio = 2.0, .quantity = 3.0,
                                     .filled_quantity = 1.0, .remaining_quantity = 2.0,
                                     .average_price = 0.3}},
      .issue_time = "2024-03-11T14:00:00.000Z", .transaction_time = "2024-03-11T14:00:01.007Z",
      .order_chain_id = "500001", .quantity = 100.0, .limit_price = 101.25,
      .average_price = std::nullopt, .filled_quantity = 0.0, .remaining_quantity = 100.0,
      .time_in_force = "DAY", .created_time = 1, .modified_time = 2, .last_fill_time = 3,
      .reject_reason = "not part of the text"};
}

TEST(OrderJson, MatchesTheTreeDumpForEachKindOfValue) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Order empty_legs;
  empty_legs.legs = std::vector<OrderLeg>{};
  Order extremes;
  // The smallest int64 has no positive counterpart in the type, so a writer that negates before
  // taking digits would overflow on it.
  extremes.version = std::numeric_limits<std::int64_t>::min();
  extremes.leg_count = std::numeric_limits<std::int64_t>::max();
  extremes.final_status = true;
  // The large powers of ten lie around the sizes where the dump changes from plain digits to an
  // exponent, and 9007199254740994 lies past 2^53, where neighbouring doubles are 2 apart. The
  // control-character text gives its length because it starts with a NUL: 11 escapes and the
  // literal's closing NUL make 12 bytes. In the broken-then-valid text the bytes after a cut-off
  // sequence must survive, so é and ( stay while each broken part is replaced.
  const std::vector<std::pair<const char*, Order>> cases = {
      {"empty", Order{}},
      {"no legs", empty_legs},
      {"full with legs", full_order()},
      {"integer extremes", extremes},
      {"NaN", with_number(std::nan(""))},
      {"+inf", with_number(inf)},
      {"-inf", with_number(-inf)},
      {"101.0", with_number(101.0)},
      {"0.1", with_number(0.1)},
      {"-0.0", with_number(-0.0)},
      {"1e-7", with_number(1e-7)},
      {"1e-5", with_number(1e-5)},
      {"1e21", with_number(1e21)},
      {"1e15", with_number(1e15)},
      {"1e16", with_number(1e16)},
      {"1e17", with_number(1e17)},
      {"max", with_number(std::numeric_limits<double>::max())},
      {"denormal", with_number(std::numeric_limits<double>::denorm_min())},
      {"1/3", with_number(1.0 / 3.0)},
      {"2^53+2", with_number(9007199254740994.0)},
      {"empty text", with_text("")},
      {"quotes and backslashes", with_text(R"(a"b\c/d)")},
      {"control characters", with_text(std::string("\0\x01\b\t\n\v\f\r\x1b\x1f\x7f", 12))},
      {"unicode", with_text("€ 𝄞 ü 日本")},
      {"lone continuation", with_text("a\x80z")},
      {"invalid leads", with_text("\xC0\xC1\xF5\xFF!")},
      {"overlong", with_text("\xE0\x80\xAF|\xF0\x8F\xBF\xBF")},
      {"surrogate", with_text("\xED\xA0\x80")},
      {"past U+10FFFF", with_text("\xF4\x90\x80\x80")},
      {"broken then valid", with_text("\xE2\x82\xC3\xA9\xE2(")},
      {"cut off at the end", with_text("ok\xF0\x9F\x98")},
      {"cut off lead at the end", with_text("ok\xE2")},
      {"long text", with_text(std::string(3000, 'x') + "\"\xE2\x82\xAC" + std::string(600, '\n'))},
  };
  for (const auto& [name, order] : cases) {
    SCOPED_TRACE(name);
    expect_same_text(order);
  }
}

// Random orders: every field present or absent, numbers from every range and bit pattern, texts
// of random bytes biased towards the ones that need care.
TEST(OrderJson, MatchesTheTreeDumpForRandomOrders) {
  // A fixed seed makes every run draw the same orders, so the n in a failure's trace leads back to
  // the same order. One draw more or less anywhere shifts all that follow.
  std::mt19937_64 random(20240311);
  const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  const auto text = [&]() -> std::optional<std::string> {
    if (chance(15)) return std::nullopt;
    static constexpr unsigned char kInteresting[] = {
        0x00, 0x08, 0x1f, '"', '\\', 0x7f, 0x80, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xed,
        0xef, 0xf0, 0xf4, 0xf5, 0xff, 0xa0, 0x9f, 0x90, 0x8f, 'a', 'Z', ' ', '/'};
    // Length 0 to 11, so empty strings come up too. Every byte is overwritten below: about half
    // from the table, the rest the low eight bits of a draw.
    std::string s(random() % 12, '\0');
    for (char& c : s) {
      c = static_cast<char>(chance(50) ? kInteresting[random() % sizeof kInteresting]
                                       : static_cast<unsigned char>(random()));
    }
    if (chance(20)) s += "€𝄞é";
    return s;
  };
  const auto number = [&]() -> std::optional<double> {
    if (chance(15)) return std::nullopt;
    switch (random() % 5) {
      case 0: {  // any bit pattern: NaNs, infinities, denormals, huge and tiny
        const std::uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      // Whole numbers from -1000000 to 999999. The cast to signed comes before the subtraction; in
      // unsigned arithmetic a draw of 5 would wrap instead of giving -999995.
      case 1: return static_cast<double>(static_cast<std::int64_t>(random() % 2000000) - 1000000);
      case 2: return static_cast<double>(random() % 100000) / 100.0;
      case 3: {
        const int exponent = static_cast<int>(random() % 160) - 80;
        return std::ldexp(static_cast<double>(random() % 1000) - 500, exponent);
      }
      default: {
        const double magnitude = std::pow(10.0, static_cast<double>(random() % 60) - 30);
        return chance(50) ? -magnitude : magnitude;
      }
    }
  };
  const auto integer = [&]() -> std::optional<std::int64_t> {
    if (chance(15)) return std::nullopt;
    // Shifting a signed value right keeps its sign, so shifts of 0 to 63 give numbers of every
    // length: a shift of 60 leaves -8 to 7, one of 63 leaves 0 or -1.
    return static_cast<std::int64_t>(random()) >> (random() % 64);
  };
  const auto flag = [&]() -> std::optional<bool> {
    if (chance(30)) return std::nullopt;
    return chance(50);
  };
  const auto leg = [&] {
    // Filled by position: two texts, then six numbers. A braced list is evaluated left to right,
    // which keeps the draws in a fixed order.
    return OrderLeg{text(), text(), number(), number(), number(), number(), number(), number()};
  };
  for (int n = 0; n < 3000; ++n) {
    Order o{.account = text(), .order_id = text(), .order_code = text(), .version = integer(),
            .client_order_id = text(), .action_code = text(), .leg_count = integer(),
            .type = text(), .instrument = text(), .status = text(), .final_status = flag(),
            .side = text(), .tif = text()};
    if (!chance(20)) {
      // The list is now present but empty, and a draw of 0 leaves it so; the fifth of the orders
      // that skips this block has no list at all. The text must tell the two apart, as [] and
      // null.
      o.legs.emplace();
      for (auto legs = random() % 4; legs > 0; --legs) o.legs->push_back(leg());
    }
    o.issue_time = text();
    o.transaction_time = text();
    o.order_chain_id = text();
    o.quantity = number();
    o.limit_price = number();
    o.average_price = number();
    o.filled_quantity = number();
    o.remaining_quantity = number();
    o.time_in_force = text();
    SCOPED_TRACE(n);
    expect_same_text(o);
    if (HasFailure()) break;  // one order's report is enough to go on
  }
}

// Spelled out by hand, so this still catches a change made to the writer and the reference tree
// together. The legs are null here, not [].
TEST(OrderEncoding, AbsentFieldsAreNullAndKeysKeepTheirOrder) {
  EXPECT_EQ(encode_order(Order{}),
            R"({"account":null,"orderId":null,"orderCode":null,"version":null,"clientOrderId":null,)"
            R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
            R"("finalStatus":null,"side":null,"tif":null,"legs":null,"issueTime":null,)"
            R"("transactionTime":null,"orderChainId":null,"quantity":null,"limitPrice":null,)"
            R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,"timeInForce":null})");
}

TEST(OrderEncoding, ValuesLegsAndNonFiniteNumbers) {
  Order o;
  o.order_id = "A\"1";
  o.version = 3;
  o.final_status = true;
  o.quantity = 101.0;
  o.limit_price = std::numeric_limits<double>::infinity();
  o.average_price = std::nan("");
  o.legs = std::vector<OrderLeg>{};
  o.created_time = 5;  // never written
  // Parsing undoes the escape in the order id and compares values, where 101 and 101.0 are equal.
  // That is why the .0 of the quantity is looked up in the raw text below.
  auto j = Json::parse(encode_order(o));
  EXPECT_EQ(j["orderId"], "A\"1");
  EXPECT_EQ(j["version"], 3);
  EXPECT_EQ(j["finalStatus"], true);
  EXPECT_TRUE(j["limitPrice"].is_null());
  EXPECT_TRUE(j["averagePrice"].is_null());
  EXPECT_EQ(j["legs"], Json::array());
  EXPECT_FALSE(j.contains("createdTime"));
  EXPECT_NE(encode_order(o).find(R"("quantity":101.0)"), std::string::npos);

  OrderLeg leg;
  leg.price = 1.5;
  leg.position_effect = "OPENING";
  EXPECT_EQ(encode_order_leg(leg),
            R"({"instrument":null,"positionEffect":"OPENING","price":1.5,"legRatio":null,)"
            R"("quantity":null,"filledQuantity":null,"remainingQuantity":null,"averagePrice":null})");
}

}  // namespace
}  // namespace ztx
