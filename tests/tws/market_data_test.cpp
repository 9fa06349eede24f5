// Market data: our requests against the bytes @stoqey/ib sends, our decoders and the test
// server's encoders against the server vectors, and a subscription through the client over
// loopback (ticks routed by request id, errors to their request, cancel on the wire).
#include <chrono>
#include <functional>
#include <variant>

#include <gtest/gtest.h>

#include "tws/client.hpp"
#include "tws/requests.hpp"
#include "tws_server/server_messages.hpp"
#include "tws_server/tws_server.hpp"
#include "loopback.hpp"
#include "vectors.hpp"

namespace {

using namespace std::chrono_literals;
using namespace twstest;

// The contract id and primary exchange are what set request 9006 apart from the plain symbol
// request 9005.
tws::Contract aapl_by_con_id() {
  tws::Contract c = tws::stock_contract("AAPL");
  c.con_id = 265598;
  c.primary_exchange = "NASDAQ";
  return c;
}

TEST(MarketDataVectors, RequestsMatchTheCapturedBytes) {
  // Each encoder call is wrapped in a lambda, so it runs inside the loop next to the vector it is
  // compared with.
  const std::vector<std::pair<const char*, std::function<tws::Fields()>>> cases = {
      {"c2s_v193_reqMarketDataType-realtime",
       [] { return tws::encode_req_market_data_type(tws::MarketDataType::RealTime); }},
      {"c2s_v193_reqMarketDataType-delayed",
       [] { return tws::encode_req_market_data_type(tws::MarketDataType::Delayed); }},
      {"c2s_v193_reqMktData", [] { return tws::encode_req_mkt_data(9005, tws::stock_contract("AAPL")); }},
      {"c2s_v193_reqMktData-conId", [] { return tws::encode_req_mkt_data(9006, aapl_by_con_id()); }},
      {"c2s_v193_cancelMktData", [] { return tws::encode_cancel_mkt_data(9005); }},
  };
  for (const auto& [name, encode] : cases) {
    EXPECT_EQ(to_hex(tws::frame_fields(encode())), to_hex(load_vector(name).bytes)) << name;
  }
}

TEST(MarketDataVectors, TicksDecodeToTheirValues) {
  struct Case {
    const char* vector;
    tws::TickPrice tick;
  };
  // Delayed ticks have type numbers of their own with no constant offset: bid goes from 1 to 66
  // and ask from 2 to 67, but last from 4 to 68. In the noprice case the decoder hands on -1 as it
  // came, so users of a tick must expect it as a price.
  const std::vector<Case> prices = {
      {"s2c_v193_tickPrice-bid", {9005, 1, 187.45, 300.0, 1}},
      {"s2c_v193_tickPrice-ask", {9005, 2, 187.47, 200.0, 1}},
      {"s2c_v193_tickPrice-last", {9005, 4, 187.46, 100.0, 0}},
      {"s2c_v193_tickPrice-close", {9005, 9, 186.9, 0.0, 0}},
      {"s2c_v193_tickPrice-noprice", {9005, 1, -1, 0.0, 0}},
      {"s2c_v193_tickPrice-delayed-bid", {9005, 66, 187.4, 500.0, 0}},
      {"s2c_v193_tickPrice-delayed-ask", {9005, 67, 187.5, 400.0, 0}},
      {"s2c_v193_tickPrice-delayed-last", {9005, 68, 187.44, 25.0, 0}},
  };
  for (const auto& c : prices) {
    EXPECT_EQ(as<tws::TickPrice>(decode_vector(c.vector)), c.tick) << c.vector;
  }
  EXPECT_EQ(as<tws::TickSize>(decode_vector("s2c_v193_tickSize-bid")),
            (tws::TickSize{9005, 0, 300.0}));
  EXPECT_EQ(as<tws::TickSize>(decode_vector("s2c_v193_tickSize-volume")),
            (tws::TickSize{9005, 8, 1234567.0}));
  // The timestamp stays text; the decoder does not turn it into a number.
  EXPECT_EQ(as<tws::TickString>(decode_vector("s2c_v193_tickString-lastTimestamp")),
            (tws::TickString{9005, 45, "1735828200"}));
  EXPECT_EQ(as<tws::TickReqParams>(decode_vector("s2c_v193_tickReqParams")),
            (tws::TickReqParams{9005, 1, "9c0001", 3}));
  EXPECT_EQ(as<tws::MarketDataTypeNotice>(decode_vector("s2c_v193_marketDataType-realtime")),
            (tws::MarketDataTypeNotice{9005, 1}));
  EXPECT_EQ(as<tws::MarketDataTypeNotice>(decode_vector("s2c_v193_marketDataType-delayed")),
            (tws::MarketDataTypeNotice{9005, 3}));
  // std::pair deduces const char* for each literal, which gives names of different lengths one
  // common type, as the braced list requires. The id checked below is the request id, by which the
  // client can hand an error to its subscription.
  for (auto [name, code] : {std::pair{"s2c_v193_error-mktdata-354", 354},
                            std::pair{"s2c_v193_error-mktdata-10089", 10089},
                            std::pair{"s2c_v193_error-mktdata-10167", 10167},
                            std::pair{"s2c_v193_error-mktdata-10168", 10168}}) {
    auto notice = as<tws::ErrorNotice>(decode_vector(name));
    EXPECT_EQ(notice.id, 9005) << name;
    EXPECT_EQ(notice.code, code) << name;
  }
}

// The expected bytes include the error text, so the message literal must match the vector to the
// letter.
TEST(MarketDataVectors, TestServerEncodesTheSameBytes) {
  const std::vector<std::pair<const char*, tws::Fields>> cases = {
      {"s2c_v193_tickPrice-bid", simtws::tick_price({9005, 1, 187.45, 300.0, 1})},
      {"s2c_v193_tickPrice-delayed-last", simtws::tick_price({9005, 68, 187.44, 25.0, 0})},
      {"s2c_v193_tickSize-volume", simtws::tick_size({9005, 8, 1234567.0})},
      {"s2c_v193_tickString-lastTimestamp", simtws::tick_string({9005, 45, "1735828200"})},
      {"s2c_v193_tickReqParams", simtws::tick_req_params({9005, 1, "9c0001", 3})},
      {"s2c_v193_marketDataType-delayed",
       simtws::market_data_type(9005, tws::MarketDataType::Delayed)},
      {"s2c_v193_error-mktdata-10167",
       simtws::error_message(9005, 10167,
                             "Requested market data is not subscribed. Displaying delayed market "
                             "data.")},
  };
  for (const auto& [name, fields] : cases) {
    EXPECT_EQ(to_hex(tws::frame_fields(fields)), to_hex(load_vector(name).bytes)) << name;
  }
}

// Returns null after a failed connection, with the reason in the test output, so callers assert
// the result first.
std::shared_ptr<tws::Client> connect(const simtws::TwsServer& server) {
  tws::ConnectOptions options;
  options.timeout = WAIT;
  options.diagnostics = [](std::string_view) {};
  auto client = tws::Client::connect(server.address(), 2001, options);
  EXPECT_TRUE(client) << (client ? "" : client.error().message);
  return client ? *client : nullptr;
}

// The kinds of item a subscription delivered, in order, until `count` arrived.
std::vector<std::size_t> kinds(tws::Subscription<tws::MarketDataItem>& sub, std::size_t count,
                               std::vector<tws::MarketDataItem>* items = nullptr) {
  // Records the variant index of each item. WAIT bounds each item, not the whole call, so five
  // items may take up to 25 seconds. On a timeout or an ended subscription the result is shorter
  // than `count`, which fails the caller's comparison. Items are appended to `items`, which is
  // never cleared here.
  std::vector<std::size_t> out;
  while (out.size() < count) {
    auto item = sub.next_for(WAIT);
    if (!item) break;
    out.push_back(item->index());
    if (items) items->push_back(*item);
  }
  return out;
}

// Positions of the alternatives in MarketDataItem, compared with index(). Reordering that variant
// means changing these too.
constexpr std::size_t PRICE = 0, REQ_PARAMS = 3, DATA_TYPE = 4, ERROR = 5;

TEST(MarketDataClient, TicksReachTheirRequestAndCancelGoesOnTheWire) {
  auto server = simtws::TwsServer::start();
  ASSERT_TRUE(server);
  auto& s = **server;
  s.set_quote("AAPL", {.bid = 187.45, .ask = 187.47, .last = 187.46, .bid_size = 300});
  auto client = connect(s);
  ASSERT_TRUE(client);
  auto sub = client->market_data(tws::stock_contract("AAPL"));
  ASSERT_TRUE(sub);
  std::vector<tws::MarketDataItem> items;
  // The data type and the request parameters come before any tick, then one price for each of the
  // three prices quoted: bid, ask and last.
  EXPECT_EQ(kinds(*sub, 5, &items),
            (std::vector<std::size_t>{DATA_TYPE, REQ_PARAMS, PRICE, PRICE, PRICE}));
  // kinds() may have stopped early and the check above does not end the test, so the size is
  // asserted before indexing.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(std::get<tws::TickPrice>(items[2]),
            (tws::TickPrice{sub->request_id(), 1, 187.45, 300.0, 1}));

  // Only the bid is given, and a single tick for it is awaited.
  s.set_quote("AAPL", {.bid = 187.5});
  EXPECT_EQ(kinds(*sub, 1, &items), std::vector<std::size_t>{PRICE});
  // The new tick was appended behind the first five, hence back() and not items[0].
  EXPECT_EQ(std::get<tws::TickPrice>(items.back()).price, 187.5);

  // Shows that the server had the subscription open, so that finding none at the end can be put
  // down to the cancel.
  ASSERT_EQ(s.open_market_data().size(), 1u);
  sub->cancel();
  // The cancel travels over the socket, so the server's state may be looked at only after its
  // arrival.
  ASSERT_TRUE(s.wait_for(tws::out::CANCEL_MKT_DATA, 1, WAIT));
  EXPECT_EQ(s.received(tws::out::CANCEL_MKT_DATA)[0].fields,
            (tws::Fields{"2", "1", std::to_string(sub->request_id())}));
  EXPECT_TRUE(s.open_market_data().empty());
}

TEST(MarketDataClient, RefusedLiveDataArrivesAsAnErrorOfItsRequestThenDelayedTicks) {
  auto server = simtws::TwsServer::start();
  ASSERT_TRUE(server);
  auto& s = **server;
  s.set_quote("TSLA", {.bid = 250.1, .ask = 250.2});
  s.refuse_live_data("TSLA");
  auto client = connect(s);
  ASSERT_TRUE(client);
  // Opened before the first request, so an error that went to the general stream by mistake would
  // be caught by the loop at the end.
  auto notices = client->notices();
  auto live = client->market_data(tws::stock_contract("TSLA"));
  ASSERT_TRUE(live);
  std::vector<tws::MarketDataItem> items;
  ASSERT_EQ(kinds(*live, 1, &items), std::vector<std::size_t>{ERROR});
  EXPECT_EQ(std::get<tws::ErrorNotice>(items[0]).code, 354);
  EXPECT_TRUE(live->end_reason() == std::nullopt);  // the caller decides what an error ends

  // The switch affects the request made after it. The refused subscription stays open, and a
  // second one is made for the delayed ticks.
  ASSERT_TRUE(client->request_market_data_type(tws::MarketDataType::Delayed));
  auto delayed = client->market_data(tws::stock_contract("TSLA"));
  ASSERT_TRUE(delayed);
  // Without this, items[0] would still be the 354 error of the live request.
  items.clear();
  // The notice of the delayed type comes first, then error 10167, which here accompanies data
  // instead of refusing it. Two prices follow, because only bid and ask were quoted.
  EXPECT_EQ(kinds(*delayed, 5, &items),
            (std::vector<std::size_t>{DATA_TYPE, ERROR, REQ_PARAMS, PRICE, PRICE}));
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(std::get<tws::MarketDataTypeNotice>(items[0]).type, 3);
  EXPECT_EQ(std::get<tws::ErrorNotice>(items[1]).code, 10167);
  EXPECT_EQ(std::get<tws::TickPrice>(items[3]).tick_type, 66);
  EXPECT_EQ(std::get<tws::TickPrice>(items[4]).tick_type, 67);
  // Nothing of it went to the general notices stream.
  while (auto n = notices.try_next()) EXPECT_GE(n->code, 2100) << n->message;
}

}  // namespace
