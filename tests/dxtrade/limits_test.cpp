// Limits on what the broker sends: push messages nested too deep or too large, keys given twice
// at scale, answers whose body (as sent or once unpacked) is too large, and a login that cannot
// be written as JSON.
#include <gtest/gtest.h>

#include <chrono>

#include "support/json_text.hpp"
#include "dxtrade/dxtrade.hpp"
#include "dxtrade/http.hpp"
#include "dxtrade/push/internals.hpp"
#include "dxtrade_server/frames.hpp"
#include "dxtrade_server/server.hpp"
#include "dxtrade_server/site.hpp"
#include "support/time_scale.hpp"
#include "push_test_support.hpp"

namespace ztx::dxtrade {
namespace {

using namespace std::chrono_literals;
using testing_support::summary;

using test::nested_arrays;

const std::string QUOTE =
    R"({"type":"QUOTE","accountId":"A","body":[{"symbol":"AAPL","bid":1,"ask":2}]})";

// Each bad part is dropped alone: the quote behind it in the same frame still arrives. Deep values
// once overflowed the push thread's stack when they were copied or printed.
TEST(PushLimits, APartTooDeepOrTooLargeIsDroppedAndTheRestOfTheFrameRead) {
  const std::string deep = nested_arrays(100'000);  // 200 KB
  const std::string parts[] = {
      R"({"type":"QUOTE","accountId":)" + deep + R"(,"body":[]})",
      R"({"type":"ORDERS","accountId":"A","body":[{"orderId":1,"instruments":)" + deep + "}]}",
      R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":)" + deep + "}}}",
      R"({"type":"INSTRUMENTS","body":[{"symbol":"X","id":)" + deep + "}]}",
      R"({"type":"ORDERS","accountId":"A","body":[{"orderId":1,"instruments":)" + nested_arrays(61) +
          "}]}",
      R"({"type":"QUOTE","accountId":"A","body":[{"symbol":")" + std::string(16 << 20, 'x') +
          R"("}]})",
  };
  const char* expected[] = {"Quote[AAPL 1/2/-@-]",
                            "Quote[AAPL 1/2/-@-]",
                            "Quote[AAPL 1/2/-@-]",
                            "Quote[AAPL 1/2/-@-]",
                            "Orders(A)[1] Quote[AAPL 1/2/-@-]",
                            "Quote[AAPL 1/2/-@-]"};
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    for (auto path : {detail::QuotePath::Fast, detail::QuotePath::General}) {
      auto split = detail::parse_frame(sim::tracking_id() + "|" + parts[i] + "|" + QUOTE, path);
      EXPECT_EQ(summary(split.messages), expected[i]) << "part " << i;
      auto announced =
          detail::parse_frame(sim::atmosphere_frame({sim::tracking_id(), parts[i], QUOTE}), path);
      EXPECT_EQ(summary(announced.messages), expected[i]) << "part " << i;
    }
  }
  auto envelope = detail::decode_envelope(parts[0]);
  ASSERT_FALSE(envelope);
  EXPECT_EQ(envelope.error().message, "JSON nested deeper than 64 levels");
}

// Keys given twice in many objects: noting where each sits once copied the whole path (or a long
// key on it) for every one of them — gigabytes for a push of a hundred kilobytes.
TEST(PushLimits, KeysGivenTwiceCostMemoryInProportionToTheText) {
  std::string open, close;
  for (int i = 0; i < 60; ++i) open += R"({"a":1,"a":)", close += "}";
  std::string wide =
      R"({"type":"ORDERS","accountId":"A","body":{")" + std::string(64 * 1024, 'k') + R"(":[)";
  for (int i = 0; i < 10'000; ++i) wide += i ? R"(,{"a":1,"a":2})" : R"({"a":1,"a":2})";
  wide += "]}}";
  const std::string deep = R"({"type":"ORDERS","accountId":"A","body":)" + open + "1" + close + "}";
  for (const std::string& part : {wide, deep}) {
    const auto start = std::chrono::steady_clock::now();
    auto frame = parse_atmosphere_frame(sim::tracking_id() + "|" + part + "|" + QUOTE);
    // Generous for a shared machine: the text is read in milliseconds; it took seconds and
    // hundreds of megabytes to gigabytes before.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms * test::kTimeScale);
    EXPECT_EQ(summary(frame.messages), "Unhandled(ORDERS) Quote[AAPL 1/2/-@-]");
  }

  // Which objects count is unchanged: records refuse a key given twice, raw values keep the last.
  struct Case {
    const char* json;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"type":"ORDERS","body":[{"orderId":1,"legs":[{"price":1,"price":2}]}]})",
       "Unhandled(ORDERS)"},
      {R"({"type":"ORDERS","body":[{"orderId":1,"instruments":{"X":{"a":1,"a":2}}}]})",
       "Orders()[1]"},
      {R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"id":1},{"id":2,"id":3}]}})",
       "Unhandled(ACCOUNTS)"},
      {R"({"type":"ACCOUNTS","body":{"other":[{"id":1},{"id":2,"id":3}]}})", "Accounts[0]"},
      {R"({"type":"POSITIONS","body":[{"positionKey":{"positionCode":"a","positionCode":"b"}}]})",
       "Unhandled(POSITIONS)"},
  };
  for (const auto& c : cases) {
    auto envelope = detail::decode_envelope(c.json);
    ASSERT_TRUE(envelope) << c.json;
    EXPECT_EQ(summary(std::move(*envelope).into_message()), c.expected) << c.json;
  }
}

std::unique_ptr<HttpClient> limited_client(const std::string& base) {
  auto client = HttpClient::create(*parse_origin(base));
  EXPECT_TRUE(client);
  return std::move(*client);
}

// A small gzip body once unpacked to hundreds of megabytes; a plain one was read whole.
TEST(HttpLimits, AnswersOverSixtyFourMibAreRefusedAsSentAndOnceUnpacked) {
  static const std::string zeros(80 << 20, '\0');  // about 80 KB once gzipped
  static const std::string plain((64 << 20) + 1, 'x');
  sim::DxTradeTestServer server([](const sim::RecordedRequest& r) {
    if (r.path == "/") return sim::HttpReply{.status = 200, .headers = {}, .body = "ok"};
    sim::HttpReply reply{.status = 200, .headers = {}, .body = r.path == "/gzip" ? zeros : plain};
    reply.gzip = r.path == "/gzip";
    return reply;
  });
  auto client = limited_client(server.base_url());
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* path;
    std::string error;
  };
  const Case cases[] = {
      {"/gzip", "Failed to decode the gzip body: it exceeds the limit of 64 MiB"},
      {"/plain", "The answer from " + authority + " exceeds the limit of 64 MiB"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto answer =
        client->send({"GET", server.base_url() + c.path, {{"Accept-Encoding", "gzip"}}, {}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.path;
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error().kind, Error::Kind::Io) << c.path;
    EXPECT_EQ(answer.error().message, c.error);
  }
  // The client goes on with a fresh connection.
  auto after = client->send({"GET", server.base_url() + "/", {}, {}});
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_EQ(after->body, "ok");
}

// A stored login that is not UTF-8 once made the JSON writer throw on the connection thread,
// ending the program with a message that quoted a password byte and its place.
TEST(LoginLimits, ALoginThatIsNotUtf8IsALoginErrorThatQuotesNoneOfIt) {
  sim::FakeDxTradeSite site;
  sim::DxTradeTestServer server{site.handler()};
  Config config;
  config.broker.base_url = server.base_url();
  const Timing timing;
  const std::string password = "Pw\xFF\xFE-9";
  for (const Credentials& login :
       {Credentials{"trader-7", password}, Credentials{"tr\xC3", "plain-pw"}}) {
    auto session = connect(config, login, timing);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, Error::Kind::Login);
    const std::string shown = session.error().display();
    for (const std::string& secret : {login.username, login.password}) {
      for (char byte : secret) {
        if (static_cast<unsigned char>(byte) >= 0x80) {
          EXPECT_EQ(shown.find(byte), std::string::npos) << shown;
        }
      }
      EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    }
    EXPECT_EQ(shown.find("0x"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("index"), std::string::npos) << shown;
  }
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/api/auth/login");
}

}  // namespace
}  // namespace ztx::dxtrade
