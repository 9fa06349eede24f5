// The DXtrade door of the simulator, driven over loopback like a browser would: the login with
// its CSRF token and cookies, refusals, the push channel's greeting and account view, and the
// trading requests whose results come back as pushes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "accounts.hpp"
#include "dx_client.hpp"
#include "simulator/dxtrade_door.hpp"

namespace ztx::sim {
namespace {

using nlohmann::json;
using test::DxClient;
using test::Envelope;
using test::PushReader;


// Drives the door over HTTP and the push channel, and checks each answer against the pushes and
// the broker state it leads to. The fixture builds a broker on a manual clock and the door on that
// broker; a test logs in, opens a channel where it needs pushes, sends requests and then reads the
// envelopes in arrival order. Quotes stand still until a test advances the clock and then the
// broker, so a price read before an order is the price it fills at. The door's log is shared
// through a mutex.
class DxTradeDoorTest : public testing::Test {
 protected:
  // Members are built in declaration order, not in the order of this list: the log and its mutex
  // exist before the door gets a callback that uses them, and the door has its port before the
  // client asks for it.
  DxTradeDoorTest()
      : broker_(BrokerOptions{.seed = 3, .username = "trader", .password = "s3cret"}, clock_),
        door_(broker_, [this](const std::string& line) {
          // Pairs with the lock in log(); without it, a line appended while a test copies the
          // vector would be a data race.
          std::lock_guard lock(log_mutex_);
          log_.push_back(line);
        }),
        client_(door_.port()) {}

  void log_in() { ASSERT_EQ(client_.login("trader", "s3cret").status, 200); }
  // Joins the jar into one Cookie header value, such as "a=1; b=2; ". An empty jar gives an empty
  // string, which the door refuses with 401, so call this after logging in.
  std::string cookies() const {
    std::string out;
    for (const auto& [k, v] : client_.jar) out += k + "=" + v + "; ";
    return out;
  }
  std::unique_ptr<PushReader> open_channel() {
    auto reader = std::make_unique<PushReader>(door_.port(), cookies());
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and need a void
    // function. The reader is handed back even when a check failed.
    EXPECT_TRUE(reader->connected());
    // Read up to the greeting's last envelope so later reads see only new pushes.
    EXPECT_TRUE(reader->next_of("ORDERS"));
    return reader;
  }
  // Builds the body the order endpoint takes. The sign of the quantity carries the side as well:
  // SELL 2 becomes -2, BUY 4 stays 4.
  static json order_body(const std::string& side, double quantity, const std::string& type,
                         std::optional<double> limit = std::nullopt) {
    // The request id is the same for every order built here. It comes back as clientOrderId in the
    // pushes, and the door accepts several orders that share it.
    json body = {{"accountId", kPaper},
                 {"directExchange", false},
                 {"legs", json::array({{{"positionEffect", "OPENING"}, {"ratioQuantity", 1}, {"symbol", "NVDA"}}})},
                 {"orderSide", side},
                 {"orderType", type},
                 {"quantity", side == "SELL" ? -quantity : quantity},
                 {"requestId", "gwt-uid-1234-abc"},
                 {"timeInForce", "DAY"}};
    // Without a limit the key is left out altogether, not sent as null; the "limit without price"
    // case depends on that.
    if (limit) body["limitPrice"] = *limit;
    return body;
  }
  // Returns a copy, so callers can loop over it without holding the lock the door's callback
  // needs.
  std::vector<std::string> log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  ManualClock clock_{kStart};
  Broker broker_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  // Declared after the broker and the log so that it is destroyed before them, and its callback
  // never outlives what it writes to.
  DxTradeDoor door_;
  DxClient client_;
};

TEST_F(DxTradeDoorTest, LoginPageCarriesACsrfTokenAndLoginChecksTheCredentials) {
  // Fetches the page directly to see its markup; login() loads it again to pick up the token.
  const auto page = client_.request("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, testing::HasSubstr("<meta name=\"csrf\" content=\""));
  EXPECT_TRUE(client_.jar.contains("JSESSIONID"));

  // Compares the whole object, so an extra field in the refusal fails the test as well.
  EXPECT_EQ(client_.login("trader", "wrong").json(),
            json::parse(R"({"loginInfoTO":{"reason":"Invalid username or password","successful":false}})"));
  // JSESSIONID comes with the page, but DXTFID is set only by a login that succeeded.
  EXPECT_FALSE(client_.jar.contains("DXTFID"));

  const auto ok = client_.login("trader", "s3cret");
  EXPECT_EQ(ok.json()["loginInfoTO"]["successful"], true);
  EXPECT_EQ(client_.csrf.size(), 32u);
  EXPECT_TRUE(client_.jar.contains("DXTFID"));
  // Shows that the cookies and token the client now holds are enough for an API call.
  EXPECT_EQ(client_.request("GET", "/api/suggest?text=AA").status, 200);
}

TEST_F(DxTradeDoorTest, RefusesRequestsWithoutSessionPageCookieOrCsrfToken) {
  DxClient stranger(door_.port());
  // The credentials are right, but this client never loaded the page and so has neither its cookie
  // nor a token: 403. A call that needs a session gets 401 instead.
  EXPECT_EQ(stranger.request("POST", "/api/auth/login", R"({"password":"s3cret","username":"trader"})").status, 403);
  EXPECT_EQ(stranger.request("GET", "/api/suggest?text=AA").status, 401);
  EXPECT_EQ(PushReader(door_.port(), "").upgrade_status(), 401);

  log_in();
  // The session cookies stay in the jar, so the missing token alone explains the 403; a missing
  // session would have given 401.
  client_.send_csrf = false;
  EXPECT_EQ(client_.request("GET", "/api/suggest?text=AA").status, 403);
  client_.send_csrf = true;
  EXPECT_EQ(client_.request("GET", "/api/nothing").status, 404);
  // The path exists for POST; a wrong method is answered like an unknown path, with 404 and not
  // 405.
  EXPECT_EQ(client_.request("GET", "/api/orders/single").status, 404);
  // One log line per request, none of them with a secret.
  for (const auto& line : log()) {
    EXPECT_THAT(line, testing::StartsWith("dxtrade "));
    EXPECT_THAT(line, testing::Not(testing::HasSubstr("s3cret")));
    EXPECT_THAT(line, testing::Not(testing::HasSubstr(client_.csrf)));
  }
  // Three requests by strangers (login, suggest, channel upgrade), two by log_in (page and login)
  // and three by the logged-in client make 8. Refused requests and the upgrade are logged too.
  EXPECT_EQ(log().size(), 8u);
}

TEST_F(DxTradeDoorTest, PushChannelGreetsWithTrackingIdAccountsAndTheCurrentAccountView) {
  log_in();
  PushReader reader(door_.port(), cookies());
  ASSERT_TRUE(reader.connected());
  // Read raw, because the greeting is a plain message and not an envelope.
  const auto greeting = reader.next_message(std::chrono::seconds(5));
  ASSERT_TRUE(greeting);
  // The leading number counts the characters after the first bar: 36 for the id, 5 for 60000, 1
  // for X and 3 bars make 45.
  EXPECT_THAT(*greeting, testing::MatchesRegex("45\\|[0-9a-f-]{36}\\|60000\\|X\\|"));

  const auto accounts = reader.next();
  ASSERT_TRUE(accounts);
  EXPECT_EQ(accounts->type, "ACCOUNTS");
  EXPECT_EQ(accounts->body["currentAccount"]["id"], kPaper);
  EXPECT_EQ(accounts->body["currentAccount"]["paperMoney"], true);
  ASSERT_EQ(accounts->body["availableAccounts"].size(), 2u);
  EXPECT_EQ(accounts->body["availableAccounts"][1]["paperMoney"], false);

  std::vector<std::string> types;
  // Keeps the last envelope of each type: the second ACCOUNT_METRICS overwrites the first, so five
  // reads leave four entries. The types vector is what records both.
  std::map<std::string, Envelope> by_type;
  for (int i = 0; i < 5; ++i) {
    auto e = reader.next();
    ASSERT_TRUE(e);
    types.push_back(e->type);
    by_type[e->type] = *e;
  }
  // The order is part of the contract here: open_channel() takes ORDERS as the end of the
  // greeting, and anything sent after it would be mistaken for a new push.
  EXPECT_THAT(types, testing::ElementsAre("INSTRUMENTS", "ACCOUNT_METRICS", "ACCOUNT_METRICS",
                                          "POSITIONS", "ORDERS"));
  const json& instruments = by_type["INSTRUMENTS"].body;
  ASSERT_EQ(instruments.size(), 23u);
  EXPECT_EQ(instruments[0]["symbol"], "AAPL");
  EXPECT_EQ(instruments[0]["precision"], 2);
  EXPECT_EQ(instruments[0]["priceIncrement"], 0.01);
  EXPECT_EQ(instruments[5]["symbol"], "EURUSD");
  EXPECT_EQ(instruments[5]["precision"], 5) << "the decimals its increment implies";
  EXPECT_EQ(instruments[5]["priceIncrement"], 0.00001);
  const json& positions = by_type["POSITIONS"].body;
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0]["symbol"], "AAPL");
  EXPECT_EQ(positions[0]["quantity"], 100.0);
  EXPECT_EQ(positions[0]["positionKey"]["instrumentId"], 265598);
  // The uid is the account id, a dash and the instrument id; the close request sends it back as
  // positionCode.
  EXPECT_EQ(positions[0]["uid"], "DU1234567-265598");
  const json& orders = by_type["ORDERS"].body;
  // The paper account starts with seven orders and two positions. Other tests count from these
  // numbers, so a change to the starting book changes their expectations too.
  ASSERT_EQ(orders.size(), 7u);
  const json& sell = orders[1];  // the TSLA short sale
  EXPECT_EQ(sell["quantity"], -20.0);
  EXPECT_EQ(sell["status"], "FILLED");
  EXPECT_EQ(sell["finalStatus"], true);
  EXPECT_TRUE(sell["instruments"].contains("TSLA"));
  EXPECT_EQ(sell["legs"][0]["positionEffect"], "OPENING");
  EXPECT_FALSE(sell.contains("side"));  // the client derives it from the quantity's sign
  EXPECT_EQ(by_type["ORDERS"].account_id, kPaper);
}

TEST_F(DxTradeDoorTest, MarketOrderIsAnsweredThenPushedAsWorkingFilledPositionsAndMetrics) {
  log_in();
  auto reader = open_channel();
  // Taken before the order is sent; the clock does not move in this test, so the fill must match
  // it exactly.
  const double ask = broker_.quote("NVDA")->ask;

  // The same body sent as a pre-check must not place anything. If it did, the first pushes below
  // would belong to another order and the chain ids would not match.
  const auto precheck = client_.request("POST", "/api/prospectiveMetrics/orders/single",
                                        order_body("BUY", 4, "MARKET").dump());
  EXPECT_EQ(precheck.status, 200);
  EXPECT_TRUE(precheck.json().contains("initialMarginChange"));
  const auto placed = client_.request("POST", "/api/orders/single", order_body("BUY", 4, "MARKET").dump());
  ASSERT_EQ(placed.status, 200) << placed.body;
  EXPECT_EQ(placed.json()["status"], "FILLED");

  // The answer already says FILLED, yet the channel still delivers both stages, WORKING as version
  // 1 and FILLED as version 2. Read them in this order, since next_of moves past what it skips.
  const auto working = reader->next_of("ORDERS");
  ASSERT_TRUE(working);
  EXPECT_EQ(working->body[0]["status"], "WORKING");
  EXPECT_EQ(working->body[0]["version"], 1);
  EXPECT_EQ(working->body[0]["clientOrderId"], "gwt-uid-1234-abc");
  const auto filled = reader->next_of("ORDERS");
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->body[0]["status"], "FILLED");
  EXPECT_EQ(filled->body[0]["version"], 2);
  EXPECT_EQ(filled->body[0]["averagePrice"], ask);
  EXPECT_EQ(filled->body[0]["orderChainId"], placed.json()["orderChainId"]);
  const auto positions = reader->next_of("POSITIONS");
  ASSERT_TRUE(positions);
  // The push holds the full list, not just the change: the two starting positions plus NVDA.
  EXPECT_EQ(positions->body.size(), 3u);
  EXPECT_TRUE(reader->next_of("ACCOUNT_METRICS"));
}

TEST_F(DxTradeDoorTest, LimitOrderRestsAndIsCanceledByItsChainId) {
  log_in();
  auto reader = open_channel();
  const auto placed = client_.request("POST", "/api/orders/single",
                                      order_body("SELL", 2, "LIMIT", 999.0).dump());
  ASSERT_EQ(placed.status, 200) << placed.body;
  EXPECT_EQ(placed.json()["status"], "WORKING");
  const auto chain = placed.json()["orderChainId"].get<std::int64_t>();

  const auto cancel = client_.request(
      "DELETE", "/api/orders/cancel?accountId=DU1234567&orderChainId=" + std::to_string(chain));
  EXPECT_EQ(cancel.status, 200) << cancel.body;
  // Takes the push of the placement, still WORKING, so that the next read is the cancellation.
  reader->next_of("ORDERS");
  const auto canceled = reader->next_of("ORDERS");
  ASSERT_TRUE(canceled);
  EXPECT_EQ(canceled->body[0]["status"], "CANCELED");
  EXPECT_EQ(canceled->body[0]["quantity"], -2.0);
  EXPECT_EQ(canceled->body[0]["limitPrice"], 999.0);

  // The order still exists but is final, so a second cancel conflicts (409). An unknown chain id
  // gives 404 and one that is not a number 400.
  EXPECT_EQ(client_.request("DELETE", "/api/orders/cancel?accountId=DU1234567&orderChainId=" +
                                          std::to_string(chain)).status, 409);
  EXPECT_EQ(client_.request("DELETE", "/api/orders/cancel?accountId=DU1234567&orderChainId=1").status, 404);
  EXPECT_EQ(client_.request("DELETE", "/api/orders/cancel?accountId=DU1234567&orderChainId=x").status, 400);
}

TEST_F(DxTradeDoorTest, DroppedAnswerLeavesTheOrderPlacedAndOnlyTheNextOneIsDropped) {
  log_in();
  door_.drop_order_answers(1);
  // The client reads end-of-stream where the answer should be.
  EXPECT_THROW(client_.request("POST", "/api/orders/single", order_body("BUY", 4, "MARKET").dump()),
               std::exception);
  // Seven orders became eight: the broker took the order although the client saw only a broken
  // connection. A client that retries blindly would therefore trade twice.
  EXPECT_EQ(broker_.orders(kPaper).size(), 8u);
  EXPECT_EQ(log().back(), "dxtrade POST /api/orders/single hung up without answering");

  // The allowance of one is used up, so this order is answered normally and brings the count to
  // nine.
  EXPECT_EQ(client_.request("POST", "/api/orders/single", order_body("BUY", 1, "MARKET").dump()).status, 200);
  EXPECT_EQ(broker_.orders(kPaper).size(), 9u);
}

TEST_F(DxTradeDoorTest, BadOrderBodiesAreRefusedWithTheReason) {
  log_in();
  struct Case {
    const char* name;
    json body;
    int status;
  };
  json no_account = order_body("BUY", 1, "MARKET");
  no_account["accountId"] = "";
  const Case cases[] = {
      {"not JSON", "x", 400},
      {"stop order", order_body("BUY", 1, "STOP"), 400},
      {"limit without price", order_body("BUY", 1, "LIMIT"), 400},
      {"zero quantity", order_body("BUY", 0, "MARKET"), 400},
      {"no account", no_account, 400},
  };
  for (const auto& c : cases) {
    // The "not JSON" case holds a JSON string and is sent as the bare letter x; dump() would add
    // quotes and turn it into valid JSON.
    const auto reply = client_.request("POST", "/api/orders/single",
                                       c.body.is_string() ? c.body.get<std::string>() : c.body.dump());
    EXPECT_EQ(reply.status, c.status) << c.name;
    // json() does not throw on a bad body but gives a discarded value, for which contains() is
    // false, so a reply that is not JSON fails here under the case's name.
    EXPECT_TRUE(reply.json().contains("description")) << c.name;
  }
  // Still the seven starting orders: a refused body leaves no trace in the broker.
  EXPECT_EQ(broker_.orders(kPaper).size(), 7u);
}

TEST_F(DxTradeDoorTest, ClosePositionByItsUidSellsItAtTheBid) {
  log_in();
  const double bid = broker_.quote("AAPL")->bid;
  const json body = {{"positionKey", {{"accountId", kPaper}, {"positionCode", "DU1234567-265598"}, {"symbol", "AAPL"}}},
                     {"requestId", "gwt-uid-4321-x"}};
  const auto closed = client_.request("POST", "/api/positions/close", body.dump());
  ASSERT_EQ(closed.status, 200) << closed.body;
  const auto order = broker_.order(closed.json()["orderId"].get<std::int64_t>());
  ASSERT_TRUE(order);
  EXPECT_EQ(order->position_effect, PositionEffect::Closing);
  EXPECT_EQ(*order->average_price, bid);
  // A closed position is removed, not kept with quantity zero, which is why the same request then
  // finds nothing and gets 404.
  EXPECT_EQ(broker_.positions(kPaper).size(), 1u);
  EXPECT_EQ(client_.request("POST", "/api/positions/close", body.dump()).status, 404);
}

TEST_F(DxTradeDoorTest, AccountSwitchPushesTheNewAccountAndItsView) {
  log_in();
  auto reader = open_channel();
  // The refused switch must not push anything either: the first envelope read below has to be
  // ACCOUNT_SWITCHED.
  EXPECT_EQ(client_.request("POST", "/api/accounts/switch?accountId=nobody").status, 404);
  ASSERT_EQ(client_.request("POST", "/api/accounts/switch?accountId=U7654321").status, 200);
  // The current account belongs to the door and not to one channel, so a channel opened later
  // starts from it.
  EXPECT_EQ(door_.current_account(), kLive);

  // Uses next() and not next_of(), so a stray envelope ahead of the switch notice fails the test.
  const auto switched = reader->next();
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->type, "ACCOUNT_SWITCHED");
  EXPECT_EQ(switched->body["accountId"], kLive);
  const auto accounts = reader->next_of("ACCOUNTS");
  ASSERT_TRUE(accounts);
  EXPECT_EQ(accounts->body["currentAccount"]["id"], kLive);
  const auto positions = reader->next_of("POSITIONS");
  ASSERT_TRUE(positions);
  EXPECT_EQ(positions->account_id, kLive);
  ASSERT_EQ(positions->body.size(), 1u);
  EXPECT_EQ(positions->body[0]["symbol"], "SPY");

  // A new channel now starts in the live account.
  PushReader again(door_.port(), cookies());
  const auto greeting_accounts = again.next_of("ACCOUNTS");
  ASSERT_TRUE(greeting_accounts);
  EXPECT_EQ(greeting_accounts->body["currentAccount"]["id"], kLive);
}

TEST_F(DxTradeDoorTest, QuotesArePushedForSubscribedSymbolsOnly) {
  log_in();
  auto reader = open_channel();
  // The unknown symbol is dropped without an error: the answer is 200 and the push lists TSLA
  // alone.
  ASSERT_EQ(client_.request("PUT", "/api/instruments/subscribeInstrumentSymbols",
                            R"({"instruments":["TSLA","NOPE"]})").status, 200);
  const auto instruments = reader->next_of("INSTRUMENTS");
  ASSERT_TRUE(instruments);
  ASSERT_EQ(instruments->body.size(), 1u);
  EXPECT_EQ(instruments->body[0]["symbol"], "TSLA");

  ASSERT_EQ(client_.request("PUT", "/api/marketdata",
                            R"({"symbolsToAdd":["TSLA"],"symbolsToRemove":[]})").status, 200);
  // Subscribing pushes the current quote at once, before the market has moved.
  const auto snapshot = reader->next_of("QUOTE");
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->body.size(), 1u);
  EXPECT_EQ(snapshot->body[0]["symbol"], "TSLA");
  EXPECT_EQ(snapshot->body[0]["bid"], broker_.quote("TSLA")->bid);

  // Ten simulated seconds. A symbol does not move on every step, so forty steps leave ample room
  // for the three quotes read below. The clock goes first, because the broker takes its time from
  // it.
  for (int i = 0; i < 40; ++i) {
    clock_.advance(250);
    broker_.advance();
  }
  for (int i = 0; i < 3; ++i) {
    const auto moved = reader->next_of("QUOTE");
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->body.size(), 1u);
    EXPECT_EQ(moved->body[0]["symbol"], "TSLA");
    // A date after the start rules out a repeat of the snapshot.
    EXPECT_GT(moved->body[0]["date"].get<EpochMs>(), kStart);
  }
}

TEST_F(DxTradeDoorTest, LookupsAndOrderHistory) {
  log_in();
  auto reader = open_channel();
  // The lower-case text finds MSFT, so the search ignores case.
  const auto suggests = client_.request("GET", "/api/suggest?text=ms").json();
  ASSERT_EQ(suggests["suggests"].size(), 1u);
  EXPECT_EQ(suggests["suggests"][0], json::parse(
      R"({"description":"Microsoft Corporation","id":272093,"name":"MSFT","type":"STOCK"})"));

  const auto info = client_.request("GET", "/api/instruments/info?symbol=SPY&timezoneOffset=-300&withExDividends=true");
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.json()["symbol"], "SPY");
  EXPECT_EQ(info.json()["currencyPrecision"], 2);
  EXPECT_EQ(client_.request("GET", "/api/instruments/info?symbol=IBM").status, 404);

  // A window of 12 minutes, or 720,000 ms, ending at the start time. The answer carries just the
  // status; the orders arrive on the channel, which must already be open. Two of the seven fall
  // inside.
  const auto history = client_.request("POST", "/api/orders/historyToOrders?from=" +
                                                   std::to_string(kStart - 12 * 60'000) +
                                                   "&to=" + std::to_string(kStart));
  EXPECT_EQ(history.status, 200);
  const auto orders = reader->next_of("ORDERS");
  ASSERT_TRUE(orders);
  EXPECT_EQ(orders->body.size(), 2u);
  EXPECT_EQ(client_.request("POST", "/api/orders/historyToOrders?from=x&to=1").status, 400);
}

}  // namespace
}  // namespace ztx::sim
