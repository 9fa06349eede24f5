/*
 * Runs connect() against a simulated trading site that answers HTTP requests and plays scripted
 * push messages over a WebSocket, then checks the recorded requests and the resulting session. A
 * successful login loads the page, posts the credentials, opens the push channel and switches to
 * an account, reopening the channel if the account changes. Cookies, the CSRF token and the
 * tracking id gathered on the way go into later requests. Replies and scripts have to be set
 * before connect() is called, since it uses them at once. Further cases cover failures, the
 * live-account check, TLS and what the diagnostics print.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <fstream>
#include <map>
#include <sstream>

#include "dxtrade/dxtrade.hpp"
#include "dxtrade_server/server.hpp"
#include "dxtrade_server/site.hpp"
#include "support/sent_headers.hpp"
#include "support/push_fixtures.hpp"
#include "support/tls_env.hpp"

namespace ztx::dxtrade {
namespace {

using test::sent_headers;
using namespace std::chrono_literals;
using sim::atmosphere_frame;
using sim::FakeDxTradeSite;
using sim::HttpReply;
using sim::WsAction;

// The same strings are spelled out in the expected login bodies and in the search of the
// diagnostics below, so a change here must be made there too.
const Credentials LOGIN{"trader-7", "pw-S3cr3t!"};

Timing fast() {
  Timing timing;
  timing.switch_pause = 10ms;
  timing.ws = test::fast_timing();
  return timing;
}

// First push of a script: the tracking id comes in front of the accounts message in the same
// frame, and connect() picks up both.
WsAction accounts(const std::string& current, const std::string& tracking = sim::tracking_id(1)) {
  return WsAction::text(atmosphere_frame({tracking, test::accounts_envelope(current)}));
}

// Member order matters. The server takes its handler from the site and make_config() reads the
// server's address, so site, server and config must be initialised in that order; destruction runs
// in reverse, so the server goes before the site it serves.
class Connect : public ::testing::Test {
 protected:
  FakeDxTradeSite site;
  sim::DxTradeTestServer server{site.handler()};
  Config config = make_config();

  Config make_config() {
    Config c;
    c.broker.base_url = server.base_url();
    return c;
  }

  // Leaves out the channel's upgrade request, so the indexes count the page, the login and the
  // switch only.
  std::vector<sim::RecordedRequest> http_requests() const {
    std::vector<sim::RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.path != "/client/connector") out.push_back(r);
    }
    return out;
  }
};

// What is sent once both cookies are held. The page's JSESSIONID arrives first, yet DXTFID from
// the login stands in front of it.
constexpr const char* COOKIES = "DXTFID=login-cookie-1; JSESSIONID=page-cookie-1";

TEST_F(Connect, LogsInOpensThePushChannelAndSwitchesToTheCurrentAccount) {
  // Each inner list is the script for one WebSocket connection; here a single connection gets the
  // accounts and then the metrics.
  server.set_ws_scripts({{accounts("PAPER-1"),
                          WsAction::text(atmosphere_frame({test::metrics_envelope("PAPER-1", 5e4)}))}});
  auto session = connect(config, LOGIN, fast());
  ASSERT_TRUE(session) << session.error().display();
  const std::string base = server.base_url();

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(sent_headers(requests[0]), page_headers());
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/auth/login");
  EXPECT_EQ(requests[1].body, R"({"password":"pw-S3cr3t!","username":"trader-7"})");
  EXPECT_EQ(sent_headers(requests[1]), login_headers(base, "JSESSIONID=page-cookie-1"));
  EXPECT_EQ(requests[2].path, "/client/connector");
  EXPECT_EQ(requests[2].header("Cookie"), COOKIES);
  EXPECT_EQ(requests[3].target, "/api/accounts/switch?accountId=PAPER-1");
  EXPECT_EQ(sent_headers(requests[3]), switch_headers(base, FakeDxTradeSite::CSRF, COOKIES));
  EXPECT_EQ(server.websocket_count(), 1u);  // already current: no reopening
  // One connection for the web session, one for the push channel.
  EXPECT_EQ(server.connection_count(), 2u);
  // The switch travels on the connection that fetched the page, so the web session has to keep
  // that connection open between requests.
  EXPECT_EQ(requests[0].connection, requests[3].connection);

  ASSERT_TRUE(session->state.current_account);
  EXPECT_EQ(session->state.current_account->id, "PAPER-1");
  EXPECT_EQ(session->state.metrics->equity, 5e4);
  auto* handle = dynamic_cast<DxTradeHandle*>(session->handle.get());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->account_id(), "PAPER-1");
  EXPECT_EQ(handle->tracking_id(), sim::tracking_id(1));
  EXPECT_EQ(handle->auth_headers(),
            api_headers(base, FakeDxTradeSite::CSRF, sim::tracking_id(1), COOKIES));

  // Calls made after connecting must reuse the same web connection too, so the total stays at two.
  ASSERT_TRUE(session->handle->cancel_order("PAPER-1", "9"));
  EXPECT_EQ(server.requests().back().connection, requests[0].connection);
  EXPECT_EQ(server.connection_count(), 2u);
}

// Pushes are merged by order id: order 1 is only in the first push and must stay, order 3 only in
// the second and must be added, and order 2 is in both and must end with the later status,
// COMPLETED.
TEST_F(Connect, OrdersReportedInSeveralPushesWhileConnectingAreAllKept) {
  const auto orders = [](std::initializer_list<std::pair<int, const char*>> list) {
    nlohmann::json body = nlohmann::json::array();
    for (const auto& [id, status] : list) {
      body.push_back({{"orderId", id}, {"orderChainId", id + 1000}, {"status", status}});
    }
    return WsAction::text(atmosphere_frame({sim::envelope("ORDERS", "PAPER-1", body)}));
  };
  server.set_ws_scripts({{accounts("PAPER-1"), orders({{1, "WORKING"}, {2, "WORKING"}}),
                          orders({{2, "COMPLETED"}, {3, "WORKING"}})}});
  auto session = connect(config, LOGIN, fast());
  ASSERT_TRUE(session) << session.error().display();
  std::map<std::string, std::string> status_by_id;
  for (const Order& o : session->state.orders) status_by_id[o.order_id.value_or("?")] = o.status.value_or("?");
  EXPECT_EQ(status_by_id, (std::map<std::string, std::string>{{"1", "WORKING"}, {"2", "COMPLETED"}, {"3", "WORKING"}}));
}

TEST_F(Connect, StreamsAfterConnecting) {
  // The script halts at wait_for_push() until release_script(), so the quote is sent only after
  // the streamer has started and not while connect() is still reading.
  server.set_ws_scripts({{accounts("PAPER-1"), WsAction::wait_for_push(),
                          WsAction::text(atmosphere_frame({test::quote_envelope("AAPL", 9, 10)}))}});
  auto session = connect(config, LOGIN, fast());
  ASSERT_TRUE(session) << session.error().display();
  auto rx = session->streamer->start();
  ASSERT_TRUE(rx);
  server.release_script();
  // Other events may come before the price. The ten-second limit turns a missing update into a
  // failure instead of a hang.
  for (;;) {
    auto event = rx->recv_for(10s);
    ASSERT_TRUE(event);
    if (auto* price = std::get_if<event::PriceUpdate>(&*event)) {
      EXPECT_EQ(price->quote.ask, 10.0);
      break;
    }
  }
}

TEST_F(Connect, TrailingSlashesAndMissingCsrfChangeNothingElse) {
  config.broker.base_url = server.base_url() + "//";
  site.on("/", HttpReply{.status = 200, .headers = {}, .body = R"(<meta name="csrf">)"});
  server.set_ws_scripts({{accounts("PAPER-1")}});
  auto session = connect(config, LOGIN, fast());
  ASSERT_TRUE(session) << session.error().display();
  auto requests = http_requests();
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[1].header("Origin"), server.base_url());
  EXPECT_EQ(requests[1].header("Referer"), server.base_url() + "/");
  EXPECT_EQ(requests[1].header("Cookie"), "");
  EXPECT_EQ(requests[2].header("X-CSRF-Token"), "");
  // Index 2 of the unfiltered list is the channel's upgrade request, which http_requests() leaves
  // out.
  EXPECT_EQ(server.requests()[2].header("Origin"), server.base_url());
}

TEST_F(Connect, LoginFailuresNameTheirCause) {
  struct Case {
    HttpReply reply;
    Error::Kind kind;
    std::string message;
  };
  const std::string url = server.base_url() + "/api/auth/login";
  // Status 200 alone is no login: successful must be the boolean true, and the text "true" does
  // not do. The message prefers the site's own wording, with line breaks and the blanks around
  // them drawn into one space, and falls back to the body. Refusals 401 and 403 count as login
  // failures, while 502 stays an HTTP error with its address.
  const Case cases[] = {
      {HttpReply{.status = 200, .headers = {}, .body = R"({"loginInfoTO":{"successful":false}})"},
       Error::Kind::Login, R"(Login failed: {"loginInfoTO":{"successful":false}})"},
      // The server's own words, on one line.
      {HttpReply{.status = 200,
                 .headers = {},
                 .body = "{\n  \"loginInfoTO\": {\n    \"errorMessage\": \"Invalid username\\n or "
                         "password\",\n    \"successful\": false\n  }\n}"},
       Error::Kind::Login, "Login failed: Invalid username or password"},
      {HttpReply{.status = 200, .headers = {}, .body = R"({"loginInfoTO":{"successful":"true"}})"},
       Error::Kind::Login, ""},
      {HttpReply{.status = 200, .headers = {}, .body = R"({"ok":true})"}, Error::Kind::Login, ""},
      {HttpReply{.status = 200, .headers = {}, .body = "<html>maintenance</html>"},
       Error::Kind::Io, ""},
      // A refusal of the login itself, not of the way there.
      {HttpReply{.status = 401, .headers = {}, .body = "bad\r\npassword"}, Error::Kind::Login,
       "Login failed: bad password"},
      {HttpReply{.status = 403, .headers = {}, .body = R"({"message":"Account locked"})"},
       Error::Kind::Login, "Login failed: Account locked"},
      {HttpReply{.status = 502, .headers = {}, .body = "gateway"}, Error::Kind::Http,
       "HTTP 502 from " + url + ": gateway"},
  };
  for (const auto& c : cases) {
    site.on("/api/auth/login", c.reply);
    auto session = connect(config, LOGIN, fast());
    ASSERT_FALSE(session) << c.reply.body;
    EXPECT_EQ(session.error().kind, c.kind) << session.error().display();
    if (!c.message.empty()) {
      EXPECT_EQ(session.error().message, c.message);
    }
    if (c.kind == Error::Kind::Io) {
      EXPECT_TRUE(session.error().message.starts_with("Failed to read JSON: "));
    }
  }
  EXPECT_EQ(server.websocket_count(), 0u);
}

// Breaks one step at a time and repairs it before breaking the next: the page, the channel, then
// the switch. The error kind tells web requests and the push channel apart.
TEST_F(Connect, EarlyFailuresStopTheSequence) {
  site.on("/", HttpReply{.status = 503, .headers = {}, .body = "down"});
  auto page = connect(config, LOGIN, fast());
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), Error::http("HTTP 503 from " + server.base_url() + ": down"));

  site.on("/", HttpReply{.status = 200, .headers = {}, .body = ""});
  site.on("/client/connector", HttpReply{.status = 403, .headers = {}, .body = ""});
  auto channel = connect(config, LOGIN, fast());
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error().kind, Error::Kind::WebSocket);

  site.on("/client/connector", HttpReply::accept_websocket());
  site.on("/api/accounts/switch", HttpReply{.raw = ""});
  server.set_ws_scripts({{accounts("PAPER-1")}});
  auto switched = connect(config, LOGIN, fast());
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().kind, Error::Kind::Http);
}

TEST_F(Connect, RefusesPlainHttpToAnotherMachine) {
  config.broker.base_url = "http://trade.example.com";
  auto session = connect(config, LOGIN, fast());
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind, Error::Kind::Config);
}

TEST_F(Connect, AConfiguredAccountIsSwitchedToAndTheChannelReopened) {
  config.account.id = "PAPER-2";
  // Two scripts because the channel is opened twice: the first reports PAPER-1, the second, after
  // the switch, reports PAPER-2 with a new tracking id.
  server.set_ws_scripts(
      {{accounts("PAPER-1", sim::tracking_id(1))},
       {WsAction::text(atmosphere_frame(
           {sim::tracking_id(2),
            sim::envelope("ACCOUNTS", nullptr,
                          sim::accounts_body({{"PAPER-1", true}, {"PAPER-2", true}}, "PAPER-2"))}))}});
  // The switch changes the DXTFID cookie, so the reopened channel shows whether the new value is
  // used.
  site.on("/api/accounts/switch",
          HttpReply{.status = 200, .headers = {{"Set-Cookie", "DXTFID=switched"}}, .body = ""});
  auto session = connect(config, LOGIN, fast());
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(server.websocket_count(), 2u);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[3].target, "/api/accounts/switch?accountId=PAPER-2");
  EXPECT_EQ(requests[4].path, "/client/connector");
  EXPECT_EQ(requests[4].header("Cookie"), "DXTFID=switched; JSESSIONID=page-cookie-1");
  EXPECT_EQ(session->state.current_account->id, "PAPER-2");
  auto* handle = dynamic_cast<DxTradeHandle*>(session->handle.get());
  EXPECT_EQ(handle->account_id(), "PAPER-2");
  EXPECT_EQ(handle->tracking_id(), sim::tracking_id(2));
  // 1005 means a close without a status code. Only the first channel is closed, and the server may
  // notice that after connect() has returned, hence the wait.
  EXPECT_TRUE(server.wait_until([&] { return server.close_codes() == std::vector<int>{1005}; }));
}

// The account refused is the one orders would go to: the configured one if set, otherwise the one
// the channel shows. A missing paper flag counts as live, and with no accounts reported at all the
// id is given as "unknown".
TEST_F(Connect, LiveAccountGuardChecksTheAccountOrdersGoTo) {
  auto accounts_with = [](nlohmann::json body) {
    return std::vector<WsAction>{
        WsAction::text(atmosphere_frame({sim::envelope("ACCOUNTS", nullptr, std::move(body))}))};
  };
  nlohmann::json unknown_flag = nlohmann::json::parse(
      R"({"currentAccount":{"id":"ACC-9"},"availableAccounts":[{"id":"ACC-9"}]})");
  struct Case {
    std::vector<WsAction> script;
    std::optional<std::string> configured;
    bool allow_live;
    std::optional<Error> error;
  };
  const Case cases[] = {
      {{accounts("PAPER-1")}, std::nullopt, false, std::nullopt},
      {{accounts("LIVE-1")}, std::nullopt, false, Error::live_account("LIVE-1", false)},
      {{accounts("LIVE-1")}, std::nullopt, true, std::nullopt},
      {accounts_with(unknown_flag), std::nullopt, false, Error::live_account("ACC-9", std::nullopt)},
      {{}, std::nullopt, false, Error::live_account("unknown", std::nullopt)},
      // The switch to the live account does not take; the channel still shows the paper one.
      {{accounts("PAPER-1")}, "LIVE-1", false, Error::live_account("LIVE-1", false)},
      {{accounts("PAPER-1")}, "GHOST", false, Error::live_account("GHOST", std::nullopt)},
  };
  for (const auto& c : cases) {
    server.set_ws_scripts({c.script});
    // Both settings are written on every pass, since config is shared by the cases and would
    // otherwise carry over the last one.
    config.account.id = c.configured;
    config.account.allow_live = c.allow_live;
    auto session = connect(config, LOGIN, fast());
    if (c.error) {
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error(), *c.error) << session.error().display();
    } else {
      EXPECT_TRUE(session) << session.error().display();
    }
  }
  auto unknown = Error::live_account("ACC-9", std::nullopt).display();
  EXPECT_NE(unknown.find("(paperMoney=None)"), std::string::npos);
}

TEST(ConnectTls, LogsInOverTls) {
  test::TestTls tls;
  // Makes the test's own certificate authority the trusted one; it has to be set before connect()
  // verifies the server.
  test::ScopedEnv trust("SSL_CERT_FILE", tls.pki.ca_certificate.string());
  FakeDxTradeSite site;
  sim::DxTradeTestServer server(site.handler(), tls.pki.server);
  server.set_ws_scripts({{accounts("PAPER-1")}});
  Config config;
  config.broker.base_url = server.base_url();
  auto session = connect(config, LOGIN, fast());
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(session->state.current_account->id, "PAPER-1");
  EXPECT_EQ(server.requests().at(1).body, R"({"password":"pw-S3cr3t!","username":"trader-7"})");
  EXPECT_EQ(server.connection_count(), 2u);
}

// A whole session with every diagnostic switched on. It runs in a fresh copy of this test
// program, because the diagnostic switches read ZTX_DEBUG once per process; the parent then
// searches the child's standard error for anything of the login.
constexpr const char* SECRETS_CHILD = "ZTX_TEST_SECRETS_CHILD";

TEST(ConnectSecrets, SessionWithDiagnosticsOn) {
  // Without the variable a normal run would hold the session in the parent, whose standard error
  // is not searched.
  if (!std::getenv(SECRETS_CHILD)) GTEST_SKIP() << "runs only as the child of the test below";
  FakeDxTradeSite site;
  sim::DxTradeTestServer server(site.handler());
  // A refused switch does not fail connect(), but it produces the switch_account line that the
  // parent looks for.
  site.on("/api/accounts/switch", HttpReply{.status = 400, .headers = {}, .body = "no"});
  server.set_ws_scripts({{accounts("PAPER-1"), WsAction::wait_for_push(),
                          WsAction::text(atmosphere_frame(
                              {test::quote_envelope("AAPL", 1, 2),
                               sim::envelope("ORDERS", "PAPER-1",
                                             nlohmann::json::parse(R"([{"orderId":1}])"))}))}});
  Config config;
  config.broker.base_url = server.base_url();
  auto session = connect(config, LOGIN, fast());
  ASSERT_TRUE(session);
  auto rx = session->streamer->start();
  ASSERT_TRUE(rx);
  server.release_script();
  auto& handle = *session->handle;
  // The order and the quote subscription each print a line that the parent looks for.
  EXPECT_TRUE(handle.place_order(OrderRequest{.symbol = "AAPL", .quantity = 1, .limit_price = 1.5}));
  EXPECT_TRUE(handle.subscribe_quotes({"AAPL"}));
  EXPECT_TRUE(handle.request_order_history(0, 1));
  EXPECT_TRUE(handle.switch_account("PAPER-1"));
  // Waits for the order event, so that the ORDERS message has been handled before the child ends.
  for (;;) {
    auto event = rx->recv_for(10s);
    ASSERT_TRUE(event);
    if (std::holds_alternative<event::Orders>(*event)) break;
  }
}

TEST(ConnectSecrets, NoPasswordCookieOrTokenReachesTheDiagnostics) {
  if (std::getenv(SECRETS_CHILD)) GTEST_SKIP();
  test::TempDir dir;
  const std::string log = (dir.path() / "stderr.txt").string();
  // The parent's process id is written out because "self" in /proc would mean the shell that runs
  // the command. The filter limits the child to the one session test.
  std::string command = std::string(SECRETS_CHILD) + "=1 ZTX_DEBUG=1 /proc/" +
                        std::to_string(getpid()) +
                        "/exe --gtest_filter=ConnectSecrets.SessionWithDiagnosticsOn 2>" + log +
                        " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string err = text.str();
  // These lines prove that the diagnostics were on; on an empty log the search for secrets below
  // would find nothing and pass.
  EXPECT_NE(err.find("[order] payload:"), std::string::npos) << err;
  EXPECT_NE(err.find("[quotes] PUT"), std::string::npos);
  EXPECT_NE(err.find("[ws] Got message type=ORDERS"), std::string::npos);
  EXPECT_NE(err.find("[auth] switch_account got 400"), std::string::npos);
  for (const char* secret :
       {"pw-S3cr3t!", "page-cookie-1", "login-cookie-1", FakeDxTradeSite::CSRF}) {
    EXPECT_EQ(err.find(secret), std::string::npos) << secret << " leaked:\n" << err;
  }
}

}  // namespace
}  // namespace ztx::dxtrade
