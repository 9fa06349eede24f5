/*
 * Checks the JSON bodies sent to place an order and to close a position, and the ids such requests
 * carry. Order tests start from one sample order, change the field under test and build the body,
 * then compare the whole text or parse it again to look at a single member. Id tests use fixed
 * UUID bytes where the exact number matters and random ones where the form does.
 */
#include "dxtrade/requests.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

namespace ztx::dxtrade {
namespace {

// The values are given by position and must follow the member order of OrderFields.
OrderFields buy(double quantity, std::string side = "BUY") {
  return OrderFields{"ACC", "AAPL", std::move(side), quantity, "LIMIT", 101.5, "DAY",
                     std::nullopt, std::nullopt};
}

// Returns the member as JSON text, which keeps 3 and 3.0 distinct. A string would be dumped with
// its quotes, so "<absent>" cannot be mistaken for a value.
std::string member(const std::string& body, const std::string& name) {
  auto json = nlohmann::json::parse(body);
  return json.contains(name) ? json.at(name).dump() : "<absent>";
}

TEST(OrderBody, IsCompactWithMembersInAlphabeticalOrder) {
  OrderFields order = buy(1);
  order.instrument_id = "123";
  EXPECT_EQ(order_body(order, "gwt-uid-1234-TRK"),
            R"({"accountId":"ACC","directExchange":false,"legs":[{"instrumentId":123,)"
            R"("positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":101.5,)"
            R"("orderSide":"BUY","orderType":"LIMIT","quantity":1,"requestId":"gwt-uid-1234-TRK",)"
            R"("timeInForce":"DAY"})");
}

TEST(OrderBody, QuantityCarriesTheSideAndStaysIntegralWhenWhole) {
  struct Case {
    const char* side;
    double quantity;
    const char* json;
  };
  // The sign comes from the side alone and the size from the quantity: BUY with -3 gives 3, SELL
  // with -0.25 stays -0.25. Only the exact text "SELL" makes it negative, and zero keeps its
  // decimal point.
  const Case cases[] = {{"SELL", 3, "-3"},     {"BUY", -3, "3"},    {"SELL", 2.5, "-2.5"},
                        {"BUY", 2.5, "2.5"},   {"BUY", 0, "0.0"},   {"sell", 3, "3"},
                        {"SELL", -0.25, "-0.25"}, {"BUY", 100, "100"}};
  for (const auto& c : cases) {
    EXPECT_EQ(member(order_body(buy(c.quantity, c.side), "id"), "quantity"), c.json)
        << c.side << " " << c.quantity;
  }
}

TEST(OrderBody, LimitPriceOnlyForLimitTypesWithAPrice) {
  struct Case {
    const char* type;
    std::optional<double> price;
    const char* json;
  };
  // The price stays a decimal, 100.0, unlike a whole quantity. Other order types drop it even when
  // one is set.
  const Case cases[] = {{"LIMIT", 101.5, "101.5"},   {"STOP_LIMIT", 100.0, "100.0"},
                        {"MARKET", 101.5, "<absent>"}, {"LIMIT", std::nullopt, "<absent>"},
                        {"STOP", 99.0, "<absent>"}};
  for (const auto& c : cases) {
    OrderFields order = buy(1);
    order.order_type = c.type;
    order.limit_price = c.price;
    EXPECT_EQ(member(order_body(order, "id"), "limitPrice"), c.json) << c.type;
  }
}

TEST(OrderBody, InstrumentIdOnlyWhenItIsA64BitInteger) {
  struct Case {
    std::optional<std::string> id;
    const char* json;
  };
  // The whole text must be a number in range: one leading plus is accepted, but blanks, trailing
  // letters and 2^63 are not. The order is still built without the id.
  const Case cases[] = {{"123", "123"},
                        {"+5", "5"},
                        {"-7", "-7"},
                        {"9223372036854775807", "9223372036854775807"},
                        {"9223372036854775808", "<absent>"},
                        {"12a", "<absent>"},
                        {"", "<absent>"},
                        {"+-1", "<absent>"},
                        {" 1", "<absent>"},
                        {std::nullopt, "<absent>"}};
  for (const auto& c : cases) {
    OrderFields order = buy(1);
    order.instrument_id = c.id;
    auto leg = nlohmann::json::parse(order_body(order, "id")).at("legs").at(0);
    EXPECT_EQ(leg.contains("instrumentId") ? leg.at("instrumentId").dump() : "<absent>", c.json)
        << c.id.value_or("(none)");
  }
}

TEST(OrderBody, PositionEffectDefaultsToOpeningAndEmptyAccountIsSent) {
  OrderFields order = buy(1);
  order.account_id = "";
  order.position_effect = "CLOSING";
  auto json = nlohmann::json::parse(order_body(order, "id"));
  EXPECT_EQ(json.at("accountId"), "");
  EXPECT_EQ(json.at("legs").at(0).at("positionEffect"), "CLOSING");
}

TEST(CloseBody, NamesTheAccountOnlyWhenThereIsOne) {
  EXPECT_EQ(close_body("ACC", "P-1", "AAPL", "gwt-uid-1000-x"),
            R"({"positionKey":{"accountId":"ACC","positionCode":"P-1","symbol":"AAPL"},)"
            R"("requestId":"gwt-uid-1000-x"})");
  // Without an account the member is left out, not sent as null.
  EXPECT_EQ(close_body(std::nullopt, "P-1", "AAPL", "r"),
            R"({"positionKey":{"positionCode":"P-1","symbol":"AAPL"},"requestId":"r"})");
}

TEST(RequestId, NumberIsTheUuidModulo9000Plus1000) {
  RandomUuid zero{};
  EXPECT_EQ(zero.request_number(), 1000);
  RandomUuid ones{};
  for (auto& b : ones.bytes) b = 0xFF;
  // The remainder lies between 0 and 8999, so the result has four digits. For 2^128 - 1 it is
  // 7455, giving 8455.
  EXPECT_EQ(ones.request_number(), 8455);
  RandomUuid mixed{{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89,
                    0xab, 0xcd, 0xef}};
  // Unlike equal bytes, these depend on byte order: read with the first byte as the most
  // significant, the remainder is 4215.
  EXPECT_EQ(mixed.request_number(), 5215);
  EXPECT_EQ(mixed.text(), "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(request_id(mixed, "TRK"), "gwt-uid-5215-TRK");
}

TEST(RequestId, IsFourDigitsAndAVersion4Uuid) {
  // The fixed 4 is the UUID version and [89ab] its variant; the remaining hex digits are free and
  // lower case.
  const std::regex id(R"(gwt-uid-[1-9][0-9]{3}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  for (int i = 0; i < 50; ++i) {
    std::string text = request_id(random_uuid().text());
    EXPECT_TRUE(std::regex_match(text, id)) << text;
  }
}

}  // namespace
}  // namespace ztx::dxtrade
