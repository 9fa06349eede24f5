/*
 * Tests how the push channel is opened, from building the upgrade request to the state gathered
 * from the first messages. Most tests give a local server a script of socket actions, run the
 * handshake against it, and then look at the result and at the requests the server recorded. The
 * script order matters, because the handshake reads in two phases: account data ends the first,
 * and later messages are still applied in the second. The rest covers refused upgrades, redirects,
 * TLS trust, time limits and the cap on message size.
 */
#include "dxtrade/ws.hpp"

#include <gtest/gtest.h>

#include "support/time_scale.hpp"

#include "dxtrade_server/server.hpp"
#include "dxtrade_server/site.hpp"
#include "support/push_fixtures.hpp"
#include "support/silent_listener.hpp"
#include "support/tls_env.hpp"

namespace ztx::dxtrade::ws {
namespace {

using namespace std::chrono_literals;
using sim::atmosphere_frame;
using sim::DxTradeTestServer;
using sim::HttpReply;
using sim::RecordedRequest;
using sim::tracking_id;
using sim::WsAction;
using test::accounts_envelope;
using test::fast_timing;
using test::metrics_envelope;
using test::quote_envelope;

// Compared as one string, so the order of the parameters and their escaping are part of what is
// checked.
constexpr const char* CHANNEL_QUERY =
    "X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
    "&sessionState=dx-new&guest-mode=false";

// A path in the base URL is kept in front of the connector path but does not appear in the Host
// value. A port is named only if the base names one.
TEST(PushChannelRequest, UrlAndHostFollowTheBaseUrl) {
  struct Case {
    const char* base;
    std::string url;
    const char* host;
  };
  const Case cases[] = {
      {"http://dx.example.com:8080", std::string("ws://dx.example.com:8080/client/connector?") +
                                         CHANNEL_QUERY,
       "dx.example.com:8080"},
      {"https://dx.example.com", std::string("wss://dx.example.com/client/connector?") +
                                     CHANNEL_QUERY,
       "dx.example.com"},
      {"https://dx.example.com/web", std::string("wss://dx.example.com/web/client/connector?") +
                                         CHANNEL_QUERY,
       "dx.example.com"},
  };
  for (const auto& c : cases) {
    auto request = build_upgrade_request(c.base, "A=1");
    ASSERT_TRUE(request) << c.base;
    EXPECT_EQ(request->url, c.url);
    EXPECT_EQ(request->host, c.host);
    EXPECT_EQ(request->origin, c.base);
    EXPECT_EQ(request->cookie, "A=1");
  }
}

TEST(PushChannelRequest, RefusesHeaderValuesThatCannotBeSent) {
  // A line break in the cookie would end that header and begin a new one, so no request may be
  // built from it.
  auto request = build_upgrade_request("https://dx.example.com", "A=1\r\nX-Evil: 1");
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().kind, Error::Kind::WebSocket);
  EXPECT_TRUE(request.error().display().starts_with("WebSocket error: Failed to build WS request: "))
      << request.error().display();
}

class Handshake : public ::testing::Test {
 protected:
  // Declared before the server, which is built from its handler; members are destroyed in reverse
  // order, so the server goes first.
  sim::FakeDxTradeSite site;
  DxTradeTestServer server{site.handler()};

  // Plays one script for the next channel and returns what the handshake made of it. The shortened
  // timing keeps scripts that fall silent from holding up the tests.
  Result<HandshakeResult> run(std::vector<WsAction> script, std::string cookie = "A=1; B=2") {
    server.set_ws_scripts({std::move(script)});
    return handshake(server.base_url(), cookie, fast_timing());
  }
};

TEST_F(Handshake, SendsTheBrowsersUpgradeHeadersAndNoUserAgent) {
  auto result = run({WsAction::text(atmosphere_frame({accounts_envelope()}))});
  ASSERT_TRUE(result) << result.error().display();
  auto upgrade = server.requests().at(0);
  EXPECT_EQ(upgrade.method, "GET");
  EXPECT_EQ(upgrade.target, std::string("/client/connector?") + CHANNEL_QUERY);
  // The list is compared in order and in full, so an additional header such as User-Agent fails
  // the test just as a missing one does.
  const std::vector<std::string> names = {"Host",    "Cookie",
                                          "Origin",  "Connection",
                                          "Upgrade", "Sec-WebSocket-Version",
                                          "Sec-WebSocket-Key"};
  EXPECT_EQ(upgrade.header_names(), names);
  EXPECT_EQ(upgrade.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(upgrade.header("Cookie"), "A=1; B=2");
  EXPECT_EQ(upgrade.header("Origin"), server.base_url());
  EXPECT_EQ(upgrade.header("Connection"), "Upgrade");
  // The key is 16 random bytes in base64, which is always 24 characters long.
  EXPECT_EQ(upgrade.header("Sec-WebSocket-Key")->size(), 24u);
}

// The metrics come 50 ms after the accounts and still reach the state, while the tracking id that
// comes with them does not replace the first.
TEST_F(Handshake, AccountsEndTheFirstPhaseAndTheSecondStillApplies) {
  auto result = run({
      WsAction::text(atmosphere_frame({tracking_id(1), accounts_envelope()})),
      WsAction::wait(50ms),
      WsAction::text(atmosphere_frame({tracking_id(2), metrics_envelope("PAPER-1", 1234.5)})),
  });
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->tracking_id, tracking_id(1));
  ASSERT_TRUE(result->state.current_account);
  EXPECT_EQ(result->state.current_account->id, "PAPER-1");
  EXPECT_EQ(result->state.accounts.size(), 2u);
  ASSERT_TRUE(result->state.metrics);
  EXPECT_EQ(result->state.metrics->equity, 1234.5);
}

// The accounts arrive without an id, so the second phase may supply it: id 2 is taken and id 3
// ignored. Only the id is frozen; the quote next to id 3 still updates the bid from 1.5 to 1.7.
TEST_F(Handshake, SecondPhaseTakesOnlyTheFirstTrackingIdWhenNoneArrivedBefore) {
  auto result = run({
      WsAction::text(atmosphere_frame({accounts_envelope()})),
      WsAction::text(atmosphere_frame({tracking_id(2), quote_envelope("AAPL", 1.5, 1.6)})),
      WsAction::text(atmosphere_frame({tracking_id(3), quote_envelope("AAPL", 1.7, 1.8)})),
  });
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->tracking_id, tracking_id(2));
  EXPECT_EQ(result->state.quotes.at("AAPL").bid, 1.7);
}

// While no accounts have come, a newer id replaces an older one, so id 2 wins here, the reverse of
// the rule in the second phase. Running out of messages without accounts is still a success, with
// no current account.
TEST_F(Handshake, WithoutAccountsTheFirstPhaseKeepsTheLatestTrackingId) {
  auto result = run({
      WsAction::text(atmosphere_frame({tracking_id(1), quote_envelope("MSFT", 2.0, 2.1)})),
      WsAction::text(atmosphere_frame({tracking_id(2)})),
  });
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->tracking_id, tracking_id(2));
  EXPECT_FALSE(result->state.current_account);
  EXPECT_TRUE(result->state.accounts.empty());
  EXPECT_EQ(result->state.quotes.at("MSFT").ask, 2.1);
}

TEST_F(Handshake, ServerEndingTheChannelEarlyStillSucceeds) {
  // Three ways to end: a proper close, a dropped connection and a frame broken off halfway. The
  // last one carries accounts, and the check for no current account below shows that a partial
  // message is never applied.
  const std::vector<WsAction> endings = {
      WsAction::close(), WsAction::hangup(),
      WsAction::cut_mid_frame(atmosphere_frame({accounts_envelope()}))};
  for (const auto& ending : endings) {
    auto result = run({WsAction::text(atmosphere_frame({metrics_envelope("PAPER-1", 10.0)})),
                       ending});
    ASSERT_TRUE(result) << result.error().display();
    ASSERT_TRUE(result->state.metrics);
    EXPECT_EQ(result->state.metrics->equity, 10.0);
    EXPECT_FALSE(result->state.current_account);
    // The caller gets the socket even though the channel has ended, and learns of the end from its
    // first read.
    EXPECT_EQ(result->socket->read().kind, WebSocket::Message::Kind::Closed);
  }
}

// Broken text, binary data, a ping, a quote with a bad price and an account without an id come
// before the good accounts. None of them may end the handshake or leave anything in the state.
TEST_F(Handshake, MalformedPushesAreDroppedWithoutHarm) {
  auto result = run({
      WsAction::text("12|this is not json|7|{broken"),
      WsAction::binary("\x01\x02"),
      WsAction::ping(),
      WsAction::text(atmosphere_frame({sim::envelope(
          "QUOTE", nullptr, nlohmann::json::parse(R"([{"symbol":"X","bid":"oops"}])"))})),
      WsAction::text(atmosphere_frame({sim::envelope(
          "ACCOUNTS", nullptr,
          nlohmann::json::parse(R"({"availableAccounts":[{"accountCode":"NOID"}]})"))})),
      WsAction::text(atmosphere_frame({accounts_envelope()})),
  });
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(result->state.quotes.empty());
  ASSERT_TRUE(result->state.current_account);
  EXPECT_EQ(result->state.current_account->id, "PAPER-1");
}

TEST_F(Handshake, UpgradeFailuresAreWebSocketErrors) {
  // One reply refuses the upgrade outright, and the last promises it but stops before the blank
  // line that would end its headers.
  const std::vector<HttpReply> replies = {
      HttpReply{.status = 403, .headers = {}, .body = "forbidden"},
      HttpReply{.raw = std::string()},
      HttpReply{.raw = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n")},
  };
  for (const auto& reply : replies) {
    // Sets a new answer for the same path on every round, so each reply is met by a fresh
    // handshake.
    site.on("/client/connector", reply);
    auto result = run({});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Error::Kind::WebSocket);
  }
  site.on("/client/connector", HttpReply{.status = 403, .headers = {}, .body = ""});
  auto refused = run({});
  // The status code has to appear in the message, so that a refused upgrade can be told from a
  // broken connection.
  EXPECT_NE(refused.error().message.find("403"), std::string::npos) << refused.error().message;
}

TEST_F(Handshake, FollowsRedirectsOnlyAtHome) {
  // A relative Location is resolved against the URL just requested, and its query is used as
  // given.
  site.on("/client/connector",
          HttpReply{.status = 302, .headers = {{"Location", "/client/moved?x=1"}}, .body = ""});
  site.on("/client/moved", HttpReply::accept_websocket());
  auto moved = run({WsAction::text(atmosphere_frame({accounts_envelope()}))});
  ASSERT_TRUE(moved) << moved.error().display();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/client/moved?x=1");
  // The cookie goes along on a redirect that stays at the same origin.
  EXPECT_EQ(requests[1].header("Cookie"), "A=1; B=2");

  sim::FakeDxTradeSite elsewhere_site;
  // A second server on this machine differs in its port alone, and that is enough to make it a
  // different origin.
  DxTradeTestServer elsewhere(elsewhere_site.handler());
  site.on("/client/connector",
          HttpReply{.status = 307,
                    .headers = {{"Location", elsewhere.base_url() + "/client/connector"}},
                    .body = ""});
  auto away = run({});
  ASSERT_FALSE(away);
  EXPECT_NE(away.error().message.find(elsewhere.base_url()), std::string::npos);
  // The redirect must be refused before anything is sent; an empty request list shows that the
  // cookie never got there.
  EXPECT_TRUE(elsewhere.requests().empty());

  site.on("/client/connector", HttpReply{.status = 302,
                                         .headers = {{"Location", "/client/connector"}},
                                         .body = ""});
  // The server keeps the requests of the earlier runs in this test, so only the difference belongs
  // to the loop.
  std::size_t before = server.requests().size();
  auto loop = run({});
  ASSERT_FALSE(loop);
  EXPECT_EQ(server.requests().size() - before, 4u);  // the first request and three redirects
}

// The same server is tried twice, first with its own authority as the trusted one and then with an
// unrelated one, so the certificate alone decides the outcome.
TEST(HandshakeTls, VerifiesTheServerAgainstAnAddedCa) {
  test::TestTls tls;
  sim::FakeDxTradeSite site;
  DxTradeTestServer server(site.handler(), tls.pki.server);
  server.set_ws_scripts({{WsAction::text(atmosphere_frame({tracking_id(7), accounts_envelope()}))}});
  {
    // Lasts for this block only, so the second attempt starts without this setting.
    test::ScopedEnv trust("SSL_CERT_FILE", tls.pki.ca_certificate.string());
    auto result = handshake(server.base_url(), "A=1", test::fast_timing());
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->tracking_id, tracking_id(7));
    EXPECT_EQ(server.requests().at(0).header("Origin"), server.base_url());
  }
  test::TestTls other;
  // The server certificate was not issued by this authority. The second attempt must notice the
  // changed variable although a handshake already succeeded in the same process.
  test::ScopedEnv trust("SSL_CERT_FILE", other.pki.ca_certificate.string());
  auto untrusted = handshake(server.base_url(), "A=1", test::fast_timing());
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, Error::Kind::WebSocket);
}

// Each step of opening the channel gives up on a server that falls silent in it, within the
// step's bound, with a WebSocket error that names the step.
TEST(OpenDeadline, ASilentServerEndsEachStepWithAnError) {
  test::TestTls tls;
  test::ScopedEnv trust("SSL_CERT_FILE", tls.pki.ca_certificate.string());
  sim::FakeDxTradeSite site;
  site.on("/client/connector", HttpReply{.never_answer = true});
  // Works as far as the HTTP request and then never answers, so connecting succeeds and the
  // upgrade step is the one that runs out of time.
  DxTradeTestServer upgrade_stalls(site.handler());
  DxTradeTestServer tls_stalls(site.handler(), tls.pki.server);
  // The TCP connection is accepted but the TLS handshake makes no progress, which puts the silence
  // in the middle step.
  tls_stalls.stall_tls_handshakes(true);
  test::SilentListener connect_stalls;

  struct Case {
    std::string base;
    const char* message;
  };
  // The exact message shows which step gave up; a limit that covered the whole opening could not
  // name it.
  const Case cases[] = {
      {connect_stalls.base_url(), "connect timed out after 300 ms"},
      {tls_stalls.base_url(), "TLS handshake timed out after 300 ms"},
      {upgrade_stalls.base_url(), "upgrade timed out after 300 ms"},
  };
  Timing timing = fast_timing();
  // Short enough for a quick test, and it also appears in the expected messages, so the two must
  // be changed together.
  timing.open_step = 300ms;
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto result = handshake(c.base, "A=1", timing);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().kind, Error::Kind::WebSocket);
    EXPECT_EQ(result.error().message, c.message);
    // The lower bound proves that the step really waited and did not fail at once for some other
    // reason. The upper bound is loose and scaled for slow builds; it only shows that the wait
    // ends.
    EXPECT_GE(took, 300ms) << c.message;
    EXPECT_LT(took, 3s * ztx::test::kTimeScale) << c.message;
  }
}

// One message past the cap ends the channel with an error instead of being read into memory.
TEST_F(Handshake, AMessagePastTheCapEndsTheChannel) {
  // The accounts let the handshake finish first. The next message is a single byte over the cap,
  // so the test sits right at the limit.
  auto result = run({WsAction::text(atmosphere_frame({accounts_envelope()})),
                     WsAction::text(std::string(kMessageMax + 1, 'x'))});
  // The handshake itself still succeeds; the oversized message shows up as an error on the read
  // that follows.
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_TRUE(result->state.current_account);
  // Reading the oversized message to its cap takes a while in a slow (sanitized) build; the read
  // ends as soon as the cap is hit, so a long bound costs nothing.
  result->socket->set_read_timeout(30s);
  const WebSocket::Message after = result->socket->read();
  EXPECT_EQ(after.kind, WebSocket::Message::Kind::Closed);
  // A channel closed in the ordinary way has the same kind, so the error text is what proves that
  // the cap was the cause.
  EXPECT_NE(after.error.find("limit"), std::string::npos) << after.error;
}

}  // namespace
}  // namespace ztx::dxtrade::ws
