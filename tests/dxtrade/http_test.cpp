/*
 * Runs HttpClient against a local test server whose handler decides each reply, and checks the
 * client's result beside what the server recorded. The tests fix when a connection is kept or
 * reopened, when a request may go out a second time, and which redirects are followed. Failures
 * are sorted by kind: Http when a request failed or was refused, Io when an answer came but could
 * not be used. outcome_unknown marks a request the server may have acted on. With send_ok, a
 * status such as 400 becomes an Error too.
 */
#include "dxtrade/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "dxtrade_server/server.hpp"
#include "support/tls_env.hpp"

namespace ztx::dxtrade {
namespace {

using sim::DxTradeTestServer;
using sim::HttpReply;
using sim::RecordedRequest;

std::unique_ptr<HttpClient> client_for(const std::string& base) {
  auto origin = parse_origin(base);
  EXPECT_TRUE(origin);
  auto client = HttpClient::create(*origin);
  EXPECT_TRUE(client) << client.error().display();
  return std::move(*client);
}

HttpReply reply(int status, std::string body) {
  return HttpReply{.status = status, .headers = {}, .body = std::move(body)};
}

TEST(HttpClient, SessionRequestsShareOneConnection) {
  DxTradeTestServer server([](const RecordedRequest& r) { return reply(200, r.method); });
  auto client = client_for(server.base_url());
  // The mix has requests with and without a body, as a body left unread or miscounted would upset
  // the next request on the same connection.
  const char* methods[] = {"GET", "POST", "PUT", "DELETE", "POST", "GET"};
  for (const char* method : methods) {
    std::optional<std::string> body;
    if (std::string(method) == "POST" || std::string(method) == "PUT") body = "{\"a\":1}";
    auto answer = client->send_ok({method, server.base_url() + "/api/x", {}, body});
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(answer->body, method);
  }
  EXPECT_EQ(server.connection_count(), 1u);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[1].body, "{\"a\":1}");
  EXPECT_EQ(requests[3].method, "DELETE");
  EXPECT_EQ(requests[3].body, "");
}

TEST(HttpClient, SendsHeadersInOrderAfterHostAndUserAgent) {
  DxTradeTestServer server([](const RecordedRequest&) { return reply(200, ""); });
  auto client = client_for(server.base_url());
  // Empty values such as that of X-CSRF-Token must still be sent, so they are part of the exact
  // comparison.
  HeaderList headers = {{"Content-Type", "application/json; charset=UTF-8"},
                        {"Accept", "*/*"},
                        {"Accept-Encoding", "gzip, deflate, br, zstd"},
                        {"X-CSRF-Token", ""},
                        {"Cookie", ""}};
  // An empty string is a body of length zero, which is why Content-Length: 0 is expected at the
  // end.
  ASSERT_TRUE(client->send_ok({"POST", server.base_url() + "/api/y", headers, std::string()}));
  auto request = server.requests().at(0);
  HeaderList expected = {{"Host", "127.0.0.1:" + std::to_string(server.port())},
                         {"User-Agent", std::string(USER_AGENT)}};
  expected.insert(expected.end(), headers.begin(), headers.end());
  expected.emplace_back("Content-Length", "0");
  EXPECT_EQ(request.headers, expected);
}

TEST(HttpClient, DecodesGzipBodies) {
  DxTradeTestServer server([](const RecordedRequest&) {
    // The decoded text is compared in full, so a body left compressed could not pass, and the tail
    // shows that the end arrives too.
    HttpReply r = reply(200, std::string(5000, 'z') + "end");
    r.gzip = true;
    return r;
  });
  auto client = client_for(server.base_url());
  auto answer = client->send_ok(
      {"GET", server.base_url() + "/", {{"Accept-Encoding", "gzip, deflate, br, zstd"}}, {}});
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->body, std::string(5000, 'z') + "end");
}

TEST(HttpClient, RefusesBodiesInEncodingsItCannotDecode) {
  DxTradeTestServer server([](const RecordedRequest&) {
    // The status is 200, yet the client must fail rather than hand back bytes it cannot decode.
    return HttpReply{.status = 200, .headers = {{"Content-Encoding", "br"}}, .body = "xyz"};
  });
  auto client = client_for(server.base_url());
  auto answer = client->send({"GET", server.base_url() + "/", {}, {}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), Error::io("Unsupported content encoding: br"));
}

TEST(HttpClient, ReopensAConnectionTheServerClosedBetweenRequests) {
  // The second request finds its kept connection dropped without a word and goes once more on a
  // fresh one; the third follows a "Connection: close" answer.
  std::atomic<int> seen = 0;
  DxTradeTestServer server([&](const RecordedRequest&) {
    HttpReply out = reply(200, "ok");
    // Request 1 is answered, 2 is dropped and sent again as 3, whose answer also closes the
    // connection, and 4 is the third round of the loop.
    int n = ++seen;
    if (n == 2) out.raw = "";
    if (n == 3) out.close_connection = true;
    return out;
  });
  auto client = client_for(server.base_url());
  for (int i = 0; i < 3; ++i) {
    auto answer = client->send_ok({"GET", server.base_url() + "/", {}, {}});
    ASSERT_TRUE(answer) << i << ": " << answer.error().display();
    EXPECT_EQ(answer->body, "ok");
  }
  // Three calls and one repeat make four requests. The first connection carries 1 and 2, the
  // second 3 and the third 4.
  EXPECT_EQ(seen.load(), 4);
  EXPECT_EQ(server.connection_count(), 3u);
}

TEST(HttpClient, RequestsThatMayHaveBeenActedOnAreNeverSentTwice) {
  // After a warm-up GET has left the connection kept alive, the request under test meets a server
  // that misbehaves on its n-th attempt. An order (POST) reaches the server at most once; a GET
  // may go once more when the kept connection was dropped before any answer byte.
  enum class Warmup { KeepOpen, HangUpAfter };
  struct Case {
    const char* name;
    Warmup warmup;
    const char* method;
    // Gets the attempt number, counted from 1 without the warm-up, so a case can fail first and
    // then succeed.
    std::function<HttpReply(int attempt)> misbehave;
    // Counts what the server saw, not what the client was asked for, so a silent repeat shows as
    // 2.
    int attempts;
    bool succeeds;
  };
  const auto ok = [](int) { return reply(200, "{\"orderId\":1}"); };
  const Case cases[] = {
      {"idle connection closed between two orders", Warmup::HangUpAfter, "POST", ok, 1, true},
      {"order taken, hang-up without an answer", Warmup::KeepOpen, "POST",
       [](int) { return HttpReply{.raw = ""}; }, 1, false},
      {"order never answered", Warmup::KeepOpen, "POST",
       [](int) { return HttpReply{.never_answer = true}; }, 1, false},
      {"GET on a kept connection reset before any answer", Warmup::KeepOpen, "GET",
       [](int attempt) { return attempt == 1 ? HttpReply{.raw = ""} : reply(200, "{}"); }, 2,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> attempts = 0;
    DxTradeTestServer server([&](const RecordedRequest& r) {
      if (r.path == "/warm") {
        HttpReply out = reply(200, "warm");
        out.hang_up_after = c.warmup == Warmup::HangUpAfter;
        return out;
      }
      return c.misbehave(++attempts);
    });
    auto origin = parse_origin(server.base_url());
    ASSERT_TRUE(origin);
    // A short time limit lets the order that is never answered fail after about 300 ms, not after
    // the default minute.
    auto client = HttpClient::create(*origin, std::chrono::milliseconds(300));
    ASSERT_TRUE(client);
    ASSERT_TRUE((*client)->send_ok({"GET", server.base_url() + "/warm", {}, {}}));
    if (c.warmup == Warmup::HangUpAfter) {
      // The warm-up must be recorded and its connection closed before the order goes out, or the
      // client could write to a connection that is about to close.
      ASSERT_TRUE(server.wait_until([&] { return server.requests().size() == 1; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the FIN is on its way
    }
    std::optional<std::string> body;
    if (std::string_view(c.method) == "POST") body = "{\"orderCode\":\"a\"}";
    auto answer =
        (*client)->send_ok({c.method, server.base_url() + "/api/orders/single", {}, body});
    EXPECT_EQ(attempts.load(), c.attempts);
    ASSERT_EQ(answer.has_value(), c.succeeds);
    if (!c.succeeds) {
      // The server got the order but gave no answer, so the caller must be told that it may have
      // been carried out.
      EXPECT_TRUE(answer.error().outcome_unknown) << answer.error().display();
      EXPECT_EQ(answer.error().kind, Error::Kind::Http) << answer.error().display();
    }
  }
}

TEST(HttpClient, AnInterruptEndsTheRequestInProgressAndEveryLaterOne) {
  DxTradeTestServer server([](const RecordedRequest&) { return HttpReply{.never_answer = true}; });
  auto client = client_for(server.base_url());  // a read time-out of a minute
  std::thread leaving([&] {
    // Waits until the request has reached the server, so the interrupt meets a call in progress
    // and not one yet to start.
    ASSERT_TRUE(server.wait_until([&] { return server.requests().size() == 1; }));
    client->interrupt();
  });
  const auto started = std::chrono::steady_clock::now();
  auto answer = client->send({"POST", server.base_url() + "/api/orders/single", {}, "{}"});
  // Joined before the assertions, because one that ends the test would destroy a thread still
  // joinable and terminate the program.
  leaving.join();
  // Five seconds is far below the read time-out, so it was the interrupt that ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().outcome_unknown) << answer.error().display();

  auto later = client->send({"GET", server.base_url() + "/", {}, {}});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "The session has ended");
  // The count is still one: the later GET fails without reaching the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, RefusedConnectionSaysSo) {
  std::string base;
  {
    DxTradeTestServer gone([](const RecordedRequest&) { return reply(200, ""); });
    // The server is gone at the end of this block, leaving an address on which nothing listens.
    base = gone.base_url();
  }
  auto client = client_for(base);
  auto answer = client->send({"GET", base + "/", {}, {}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, Error::Kind::Http);
  EXPECT_NE(answer.error().message.find("Connection refused"), std::string::npos)
      << answer.error().message;
}

TEST(HttpClient, ErrorStatusNamesStatusUrlAndBody) {
  DxTradeTestServer server([](const RecordedRequest&) { return reply(400, "bad order"); });
  auto client = client_for(server.base_url());
  std::string url = server.base_url() + "/api/orders/single";
  auto answer = client->send_ok({"POST", url, {}, std::string("{}")});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), Error::http("HTTP 400 from " + url + ": bad order"));
  EXPECT_EQ(answer.error().display(), "HTTP error: HTTP 400 from " + url + ": bad order");
}

TEST(HttpClient, FollowsRedirectsAtHomeAndCollectsTheirCookies) {
  DxTradeTestServer server([](const RecordedRequest& r) {
    if (r.path == "/start") {
      // A 303 asks for the next page with GET, so the POST must not be repeated at /next.
      return HttpReply{.status = 303,
                       .headers = {{"Location", "/next"}, {"Set-Cookie", "A=1"}},
                       .body = ""};
    }
    return HttpReply{.status = 200, .headers = {{"Set-Cookie", "B=2"}}, .body = "done"};
  });
  auto client = client_for(server.base_url());
  auto answer = client->send_ok({"POST", server.base_url() + "/start", {}, std::string("{}")});
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->body, "done");
  // The cookie set by the redirect itself is kept ahead of the one from the final answer.
  EXPECT_EQ(answer->set_cookies, (std::vector<std::string>{"A=1", "B=2"}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, "/next");
}

TEST(HttpClient, RefusesRedirectsThatLeaveHome) {
  DxTradeTestServer elsewhere([](const RecordedRequest&) { return reply(200, "stolen"); });
  // Same host but another port, which makes it a different origin.
  const std::string away = elsewhere.base_url() + "/collect";
  DxTradeTestServer server([&](const RecordedRequest&) {
    // A 307 keeps method and body, so following it would hand the cookie and the password to the
    // other server.
    return HttpReply{.status = 307, .headers = {{"Location", away}}, .body = ""};
  });
  auto client = client_for(server.base_url());
  auto answer = client->send({"POST", server.base_url() + "/api/auth/login",
                              {{"Cookie", "SID=secret"}}, std::string("{\"password\":\"pw\"}")});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, Error::Kind::Http);
  EXPECT_NE(answer.error().message.find(away), std::string::npos) << answer.error().message;
  EXPECT_EQ(elsewhere.requests().size(), 0u);
}

TEST(HttpClient, StopsAfterFiveRedirects) {
  DxTradeTestServer server([](const RecordedRequest&) {
    return HttpReply{.status = 302, .headers = {{"Location", "/again"}}, .body = ""};
  });
  auto client = client_for(server.base_url());
  auto answer = client->send({"GET", server.base_url() + "/", {}, {}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), Error::http("Maximum (5) redirects followed"));
  // The first request and five redirects make six; the sixth redirect is not followed.
  EXPECT_EQ(server.requests().size(), 6u);
}

TEST(HttpClient, RefusesHeaderValuesThatWouldSplitTheRequest) {
  DxTradeTestServer server([](const RecordedRequest&) { return reply(200, ""); });
  auto client = client_for(server.base_url());
  auto answer = client->send(
      {"GET", server.base_url() + "/", {{"X-CSRF-Token", "a\r\nX-Evil: 1"}}, {}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, Error::Kind::Http);
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(HttpClient, FailuresWithoutAndWithAnAnswer) {
  // A body cut off after the status line is an answer that could not be read (Io); a hang-up
  // before any answer is a failed request (Http).
  DxTradeTestServer server([](const RecordedRequest& r) {
    HttpReply out;
    // For /cut, 5 of the promised 100 bytes are sent.
    out.raw = r.path == "/cut" ? "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort" : "";
    return out;
  });
  auto client = client_for(server.base_url());
  auto cut = client->send({"GET", server.base_url() + "/cut", {}, {}});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, Error::Kind::Io);
  auto hangup = client->send({"GET", server.base_url() + "/hangup", {}, {}});
  ASSERT_FALSE(hangup);
  EXPECT_EQ(hangup.error().kind, Error::Kind::Http);
}

TEST(HttpClient, NonJsonBodyIsAnIoError) {
  HttpResponse response;
  response.body = "<html>oops</html>";
  auto json = read_json(response);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().kind, Error::Kind::Io);
  EXPECT_TRUE(json.error().message.starts_with("Failed to read JSON: ")) << json.error().message;
}

TEST(HttpClient, TlsTrustsAddedCaAndStillVerifies) {
  test::TestTls tls;
  DxTradeTestServer server([](const RecordedRequest&) { return reply(200, "secure"); },
                          tls.pki.server);
  {
    // The client is made while the variable is set, and the block ends that setting before the
    // second CA takes its place.
    test::ScopedEnv trust("SSL_CERT_FILE", tls.pki.ca_certificate.string());
    auto client = client_for(server.base_url());
    auto answer = client->send_ok({"GET", server.base_url() + "/", {}, {}});
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(answer->body, "secure");
  }
  test::TestTls other;  // a CA the client was never told about
  test::ScopedEnv trust("SSL_CERT_FILE", other.pki.ca_certificate.string());
  // The server still uses the certificate from tls, which the other CA did not sign, so the
  // connection must fail.
  auto client = client_for(server.base_url());
  auto answer = client->send_ok({"GET", server.base_url() + "/", {}, {}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, Error::Kind::Http);
}

// A request of many fields is more buffers than one write of the stream takes, and a large answer
// more than one read: over TCP and over TLS, both arrive whole and in order, twice on one
// connection.
TEST(HttpClient, ManyFieldsAndALargeBodyCrossWholeOverTcpAndTls) {
  test::TestTls tls;
  test::ScopedEnv trust("SSL_CERT_FILE", tls.pki.ca_certificate.string());
  // 3 << 20 is 3,145,728 bytes, or 3 MiB.
  const std::string large(3 << 20, 'b');
  const auto answer_with = [&](const RecordedRequest& r) {
    // The request body is put in front, so an answer belonging to the other round would show.
    HttpReply answer = reply(200, r.body + large);
    for (int n = 0; n < 40; ++n) answer.headers.emplace_back(fmt::format("X-A{}", n), "a");
    return answer;
  };
  HeaderList fields;
  for (int n = 0; n < 40; ++n) fields.emplace_back(fmt::format("X-Field-{}", n), std::to_string(n));
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "TLS" : "TCP");
    DxTradeTestServer server(answer_with,
                             secure ? std::optional(tls.pki.server) : std::nullopt);
    auto client = client_for(server.base_url());
    for (const char* body : {"first", "second"}) {
      auto answer = client->send_ok({"POST", server.base_url() + "/many", fields, body});
      ASSERT_TRUE(answer) << answer.error().display();
      EXPECT_EQ(answer->body, body + large);
      const auto request = server.requests().back();
      EXPECT_EQ(request.body, body);
      ASSERT_EQ(request.headers.size(), fields.size() + 3);  // Host, User-Agent, Content-Length
      // Skips Host and User-Agent, which the client puts first; the 40 fields follow in order, and
      // Content-Length brings the total to 43.
      EXPECT_TRUE(std::equal(fields.begin(), fields.end(), request.headers.begin() + 2));
    }
    EXPECT_EQ(server.connection_count(), 1u);
  }
}

}  // namespace
}  // namespace ztx::dxtrade
