/*
 * Drives a DxTradeHandle against a local test server and checks both sides of a call: the requests
 * that arrived, with method, target, headers and body, and the value or Error that came back. A
 * test scripts replies by path on the fake site, calls the handle, then reads server.requests() in
 * arrival order. An order goes out as two requests, a pre-check and the order itself, and logs to
 * standard error, so those tests capture that stream. The cookies, the account id and the set of
 * subscribed symbols live in the handle and carry over from one call to the next.
 */
#include <gtest/gtest.h>

#include "support/time_scale.hpp"

#include <regex>

#include "dxtrade/dxtrade.hpp"
#include "dxtrade_server/server.hpp"
#include "dxtrade_server/site.hpp"
#include "support/sent_headers.hpp"

namespace ztx::dxtrade {
namespace {

using test::sent_headers;
using sim::HttpReply;

HttpReply answer(int status, std::string body, sim::HeaderList headers = {}) {
  return HttpReply{.status = status, .headers = std::move(headers), .body = std::move(body)};
}

// Member order matters: the server is built from the site's handler and the handle from the
// server's address, so each must be declared after what it uses. Destruction runs the other way,
// and the handle goes first.
class Handle : public ::testing::Test {
 protected:
  sim::FakeDxTradeSite site;
  sim::DxTradeTestServer server{site.handler()};
  std::shared_ptr<DxTradeHandle> handle = make_handle("ACC 1");

  std::shared_ptr<DxTradeHandle> make_handle(std::optional<std::string> account) {
    auto client = HttpClient::create(*parse_origin(server.base_url()));
    // EXPECT is used because ASSERT returns without a value, which a function with a result does
    // not allow.
    EXPECT_TRUE(client);
    CookieJar jar;
    jar.merge("SID=s1");
    return std::make_shared<DxTradeHandle>(server.base_url(), "tok", "TRK", std::move(*client),
                                           std::move(jar), std::move(account));
  }


  HeaderList api(const std::string& cookie = "SID=s1") const {
    return api_headers(server.base_url(), "tok", "TRK", cookie);
  }
};

TEST_F(Handle, PlaceOrderSendsThePreCheckThenTheOrderWithTheSameBody) {
  site.on("/api/orders/single", answer(200, R"({"orderId":"77"})"));
  // 600 characters are more than the log shows; the expected output below has just the first 500.
  site.on("/api/prospectiveMetrics/orders/single", answer(200, std::string(600, 'm')));
  testing::internal::CaptureStderr();
  auto result = handle->place_order(OrderRequest{.symbol = "AAPL",
                                                 .side = OrderSide::Sell,
                                                 .tif = TimeInForce::Gtc,
                                                 .quantity = 3,
                                                 .limit_price = 101.25,
                                                 .instrument_id = 12});
  // The capture ends before the first assertion, as a failing one would leave the test with
  // standard error still redirected.
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, R"({"orderId":"77"})");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/prospectiveMetrics/orders/single");
  EXPECT_EQ(requests[1].target, "/api/orders/single");
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(sent_headers(requests[0]), api());
  EXPECT_EQ(sent_headers(requests[1]), api());
  // A sell of 3 goes out as quantity -3, with ratioQuantity still 1. A pattern is needed because
  // the four digits in requestId are not known beforehand.
  std::regex body(
      R"(\{"accountId":"ACC 1","directExchange":false,"legs":\[\{"instrumentId":12,)"
      R"("positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"\}\],"limitPrice":101\.25,)"
      R"("orderSide":"SELL","orderType":"LIMIT","quantity":-3,"requestId":"gwt-uid-\d{4}-TRK",)"
      R"("timeInForce":"GTC"\})");
  EXPECT_TRUE(std::regex_match(requests[1].body, body)) << requests[1].body;

  std::string base = server.base_url();
  std::string expected = "[order] payload: " + requests[1].body + "\n" + "[order] POST " + base +
                         "/api/prospectiveMetrics/orders/single (pre-check)\n" +
                         "[order] pre-check response: " + std::string(500, 'm') + "\n" +
                         "[order] POST " + base + "/api/orders/single (order)\n";
  EXPECT_EQ(err, expected);
}

TEST_F(Handle, AFailedPreCheckStillSendsTheOrder) {
  site.on("/api/prospectiveMetrics/orders/single", answer(500, "margin service down"));
  site.on("/api/orders/single", answer(200, "accepted"));
  testing::internal::CaptureStderr();
  // The limit price is set on purpose: a market order must leave it out of the body. Purpose Close
  // turns positionEffect from OPENING into CLOSING.
  auto result = handle->place_order(OrderRequest{.symbol = "AAPL",
                                                 .kind = OrderKind::Market,
                                                 .quantity = 1,
                                                 .limit_price = 5.0,
                                                 .purpose = OrderPurpose::Close});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "accepted");
  // The failure is logged, not returned, and the order follows as the second request.
  EXPECT_NE(err.find("[order] pre-check failed (continuing): HTTP 500 from " + server.base_url() +
                     "/api/prospectiveMetrics/orders/single: margin service down\n"),
            std::string::npos)
      << err;
  auto body = nlohmann::json::parse(server.requests().at(1).body);
  EXPECT_FALSE(body.contains("limitPrice"));
  EXPECT_EQ(body["legs"][0]["positionEffect"], "CLOSING");
}

TEST_F(Handle, AnOrderWhosePreCheckOutlastsItsTimeToLeaveIsNotSent) {
  using namespace std::chrono_literals;
  // The pre-check answers after 1500 ms, long past the order's limit of 300 ms, so the time runs
  // out while the handle waits.
  site.on("/api/prospectiveMetrics/orders/single",
          HttpReply{.status = 200, .body = "{}", .delay = 1500ms});
  site.on("/api/orders/single", answer(200, "accepted"));
  testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  auto late = handle->place_order(OrderRequest{.symbol = "AAPL",
                                               .quantity = 1,
                                               .limit_price = 5.0,
                                               .send_by = SendDeadline::from_now(300ms)});
  const auto took = std::chrono::steady_clock::now() - started;
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(late);
  // not_sent tells the caller that no order went out, so the outcome is certain; the single
  // recorded request confirms it.
  EXPECT_TRUE(late.error().not_sent);
  EXPECT_EQ(late.error().message,
            "Not sent: the broker did not answer the pre-check within 0.3 s — nothing was placed");
  // 1400 ms is below the reply's delay of 1500 ms, so with a time scale of 1 the wait must have
  // ended before the answer came.
  EXPECT_LT(took, 1400ms * ztx::test::kTimeScale) << "the pre-check's wait is bounded by the order's time";
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/prospectiveMetrics/orders/single");

  // A pre-check refused at once lets the order go, as ever.
  site.on("/api/prospectiveMetrics/orders/single", answer(500, "margin service down"));
  testing::internal::CaptureStderr();
  auto placed = handle->place_order(OrderRequest{.symbol = "AAPL",
                                                 .quantity = 1,
                                                 .limit_price = 5.0,
                                                 .send_by = SendDeadline::from_now(5s)});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(*placed, "accepted");
}

TEST_F(Handle, ErrorStatusesAndUnreadableAnswersBecomeErrors) {
  site.on("/api/orders/single", answer(400, "rejected: market closed"));
  testing::internal::CaptureStderr();
  auto order = handle->place_order(OrderRequest{.symbol = "AAPL", .quantity = 1, .limit_price = 1.0});
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(order);
  // The error carries the status, the full URL and the broker's own words, so the reason for a
  // refusal is kept.
  EXPECT_EQ(order.error(), Error::http("HTTP 400 from " + server.base_url() +
                                       "/api/orders/single: rejected: market closed"));

  // The header promises 50 bytes and one arrives, so the answer began but could not be read, which
  // is Io rather than Http.
  site.on("/api/positions/close", HttpReply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{"});
  auto close = handle->close_position("P-1", "AAPL");
  ASSERT_FALSE(close);
  EXPECT_EQ(close.error().kind, Error::Kind::Io);

  site.on("/api/suggest", answer(200, "<html>login</html>"));
  auto suggest = handle->search_symbol("AA");
  ASSERT_FALSE(suggest);
  EXPECT_EQ(suggest.error().kind, Error::Kind::Io);
  EXPECT_TRUE(suggest.error().message.starts_with("Failed to read JSON: "));

  // This is valid JSON with a field of the wrong type, which must be reported like unreadable
  // JSON, not thrown.
  site.on("/api/instruments/info", answer(200, R"({"symbol":"AAPL","precision":"two"})"));
  auto info = handle->get_instrument_info("AAPL");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().kind, Error::Kind::Io);
  EXPECT_TRUE(info.error().message.starts_with("Failed to read JSON: "));
}

TEST_F(Handle, CancelAndCloseNameTheirTargets) {
  site.on("/api/orders/cancel", answer(200, "cancelled"));
  site.on("/api/positions/close", answer(200, "closing"));
  // The space and the slash must be escaped in the query, giving ACC%201 and chain%2F55 in the
  // target checked below.
  auto cancel = handle->cancel_order("ACC 1", "chain/55");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(*cancel, "cancelled");
  auto close = handle->close_position("P-1", "AAPL");
  ASSERT_TRUE(close);
  EXPECT_EQ(*close, "closing");

  auto requests = server.requests();
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/api/orders/cancel?accountId=ACC%201&orderChainId=chain%2F55");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(sent_headers(requests[0]), api());
  EXPECT_EQ(requests[1].method, "POST");
  // The requestId ends in a random UUID, whose third group starts with the version digit 4.
  std::regex body(
      R"(\{"positionKey":\{"accountId":"ACC 1","positionCode":"P-1","symbol":"AAPL"\},)"
      R"("requestId":"gwt-uid-\d{4}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}"\})");
  EXPECT_TRUE(std::regex_match(requests[1].body, body)) << requests[1].body;

  auto without_account = make_handle(std::nullopt);
  ASSERT_TRUE(without_account->close_position("P-2", "MSFT"));
  // Without an account the key is left out altogether, not sent as null or empty.
  auto key = nlohmann::json::parse(server.requests().back().body).at("positionKey");
  EXPECT_FALSE(key.contains("accountId"));
}

TEST_F(Handle, LookupsDecodeTheirAnswers) {
  // The id may be a number or text and becomes text either way, unknown fields such as extra are
  // ignored, and an empty object yields an entry of defaults.
  site.on("/api/suggest",
          answer(200, R"({"suggests":[{"id":42,"name":"Apple","description":"Apple Inc.",)"
                      R"("type":"STOCK","extra":true},{"id":"AB-1"},{}]})"));
  auto suggestions = handle->search_symbol("a&b c");
  ASSERT_TRUE(suggestions) << suggestions.error().display();
  ASSERT_EQ(suggestions->size(), 3u);
  EXPECT_EQ((*suggestions)[0], (SymbolSuggest{"42", "Apple", "Apple Inc.", "STOCK"}));
  EXPECT_EQ((*suggestions)[1].id, "AB-1");
  EXPECT_EQ((*suggestions)[2], SymbolSuggest{});
  EXPECT_EQ(server.requests().back().target, "/api/suggest?text=a%26b%20c");

  // A missing suggests list means no matches, not an error.
  site.on("/api/suggest", answer(200, "{}"));
  auto none = handle->search_symbol("zz");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  site.on("/api/instruments/info", answer(200, R"({"id":265598,"symbol":"AAPL","precision":2})"));
  // The reply was scripted for the path, so asking for BRK.B gets the AAPL answer; the point is
  // the target sent and the numeric id read as text.
  auto info = handle->get_instrument_info("BRK.B");
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->id, "265598");
  EXPECT_EQ(info->precision, 2);
  EXPECT_EQ(server.requests().back().target,
            "/api/instruments/info?symbol=BRK.B&timezoneOffset=-300&withExDividends=true");
}

TEST_F(Handle, SwitchAccountSendsItsHeadersAndKeepsTheNewCookies) {
  site.on("/api/accounts/switch", answer(200, "", {{"Set-Cookie", "SID=s2; Path=/"}}));
  ASSERT_TRUE(handle->switch_account("PAPER 2"));
  EXPECT_EQ(handle->account_id(), "PAPER 2");
  auto request = server.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/accounts/switch?accountId=PAPER%202");
  // The switch itself still goes out with the old cookie, since SID=s2 arrives in its answer; from
  // then on the handle sends the new one.
  EXPECT_EQ(sent_headers(request), switch_headers(server.base_url(), "tok", "SID=s1"));
  EXPECT_EQ(handle->auth_headers(), api("SID=s2"));

  site.on("/api/accounts/switch", answer(403, "not yours"));
  testing::internal::CaptureStderr();
  // A refused switch is logged but still counts as success, and account_id moves to the new name.
  EXPECT_TRUE(handle->switch_account("OTHER"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[auth] switch_account got 403 for account OTHER: not yours\n");
  EXPECT_EQ(handle->account_id(), "OTHER");
}

TEST_F(Handle, SubscriptionsAndHistoryAlwaysSucceed) {
  ASSERT_TRUE(handle->subscribe_quotes({"AAPL", "MSFT"}));
  ASSERT_TRUE(handle->request_order_history(-5, 1700000000000));
  auto requests = server.requests();
  // The subscription, then each new symbol's instrument look-up, then the history.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/api/instruments/subscribeInstrumentSymbols");
  EXPECT_EQ(requests[0].body, R"({"instruments":["AAPL","MSFT"]})");
  EXPECT_EQ(requests[1].target, "/api/marketdata");
  EXPECT_EQ(requests[1].body, R"({"symbolsToAdd":["AAPL","MSFT"],"symbolsToRemove":[]})");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_TRUE(requests[2].target.starts_with("/api/instruments/info?symbol=AAPL&"));
  EXPECT_TRUE(requests[3].target.starts_with("/api/instruments/info?symbol=MSFT&"));
  EXPECT_EQ(requests[4].method, "POST");
  EXPECT_EQ(requests[4].target, "/api/orders/historyToOrders?from=-5&to=1700000000000");
  EXPECT_EQ(requests[4].body, "");
  for (const auto& r : requests) EXPECT_EQ(sent_headers(r), api());

  site.on("/api/marketdata", answer(500, "down"));
  // An empty raw reply ends the connection without an answer; together with the 500 above it shows
  // that these calls do not report such failures.
  site.on("/api/orders/historyToOrders", HttpReply{.raw = ""});
  EXPECT_TRUE(handle->subscribe_quotes({"AAPL"}));
  EXPECT_TRUE(handle->request_order_history(0, 1));
}

TEST_F(Handle, QuoteSetChangesAskForWhatChangedAndNameUnknownSymbols) {
  site.on("/api/instruments/info", answer(404, "Unknown instrument"));
  // The second AAPL is dropped, and the returned list names the symbols whose look-up gave 404, in
  // the order asked.
  auto first = handle->subscribe_quotes({"AAPL", "NOPE", "AAPL"});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::vector<std::string>({"AAPL", "NOPE"})) << "every look-up says not found";
  // The same two symbols in another order are the same set, so no market data is asked for and
  // nothing is reported again.
  auto same = handle->subscribe_quotes({"NOPE", "AAPL"});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());
  auto changed = handle->subscribe_quotes({"AAPL", "TSLA"});
  ASSERT_TRUE(changed);
  const auto requests = server.requests();
  std::vector<std::string> market_data;
  for (const auto& r : requests) {
    if (r.target == "/api/marketdata") market_data.push_back(r.body);
  }
  EXPECT_EQ(market_data, (std::vector<std::string>{
                             R"({"symbolsToAdd":["AAPL","NOPE"],"symbolsToRemove":[]})",
                             R"({"symbolsToAdd":["TSLA"],"symbolsToRemove":["NOPE"]})"}))
      << "an unchanged set asks for nothing";
  EXPECT_EQ(requests.back().body, "");
  // Only TSLA is new, so it is the last look-up; AAPL stays subscribed.
  EXPECT_TRUE(requests.back().target.starts_with("/api/instruments/info?symbol=TSLA&"));

  // Back again: subscribed again, not looked up again.
  ASSERT_TRUE(handle->subscribe_quotes({"AAPL", "TSLA", "NOPE"}));
  const auto again = server.requests();
  // The last request is the market data change, since a look-up for NOPE would have come after it.
  EXPECT_EQ(again.back().target, "/api/marketdata");
  EXPECT_EQ(again.back().body, R"({"symbolsToAdd":["NOPE"],"symbolsToRemove":[]})");
}

TEST_F(Handle, DefaultsAnswerWithoutTraffic) {
  EXPECT_EQ(handle->broker_name(), "dxtrade");
  EXPECT_TRUE(handle->get_positions()->empty());
  EXPECT_TRUE(handle->get_orders()->empty());
  EXPECT_FALSE(handle->fetches_positions());
  EXPECT_FALSE(handle->fetches_orders());
  handle->disconnect();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Handle, EveryRequestOfTheSessionUsesOneConnection) {
  ASSERT_TRUE(handle->cancel_order("A", "1"));
  ASSERT_TRUE(handle->switch_account("B"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(handle->place_order(OrderRequest{.symbol = "AAPL", .quantity = 1, .limit_price = 1.0}));
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(handle->search_symbol("A"));
  // One cancel, one switch, two for the order and one search make five.
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(server.connection_count(), 1u);
}

}  // namespace
}  // namespace ztx::dxtrade
