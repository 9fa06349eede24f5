/*
 * Checks the functions that judge, split, compare and resolve URLs, each with fixed inputs and
 * without opening a connection. Base URLs are accepted or refused by scheme and host, origins are
 * reduced to a form that can be compared, and URLs are taken apart into the pieces a connection
 * needs. Redirect targets and query values are checked against the exact text expected. The tests
 * share no state and can run in any order.
 */
#include "dxtrade/url.hpp"

#include <gtest/gtest.h>

namespace ztx::dxtrade {
namespace {

TEST(BaseUrl, PlainHttpOnlyReachesThisMachine) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://trade.example.com", true},
      {"https://trade.example.com:8443", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.9.8.7", true},
      {"http://localhost:9000", true},
      {"http://LOCALHOST", true},
      {"http://[::1]:8080", true},
      {"http://trade.example.com", false},
      {"http://10.0.0.5:8080", false},
      {"http://128.0.0.1", false},
      {"ftp://trade.example.com", false},
      {"trade.example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto result = check_base_url(c.url);
    EXPECT_EQ(result.has_value(), c.accepted) << c.url;
    if (!result) {
      EXPECT_EQ(result.error().kind, Error::Kind::Config) << c.url;
    }
  }
  auto refused = check_base_url("http://trade.example.com");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("use https://"), std::string::npos);
}

TEST(BaseUrl, OriginsCompareSchemeHostAndPort) {
  auto a = parse_origin("https://Trade.Example.com/api/x?y=1");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (Origin{"https", "trade.example.com", 443}));
  // wss counts as https and ws as http, and a default port equals the same port written out, so
  // the push channel and the web pages of one site share an origin.
  EXPECT_EQ(*parse_origin("wss://trade.example.com:443/client"), *a);
  EXPECT_EQ(*parse_origin("ws://127.0.0.1:8080/"), (Origin{"http", "127.0.0.1", 8080}));
  EXPECT_NE(*parse_origin("https://trade.example.com:444"), *a);
  EXPECT_FALSE(parse_origin("file:///etc/passwd"));
}

TEST(Urls, SplitIntoWhatASocketNeeds) {
  // The fragment is dropped and "/a/./b/../c" shrinks to "/a/c". User information stays in the
  // authority but not in the host, and the host keeps its capitals here, unlike in an origin.
  auto parts = split_url("HTTPS://user@Trade.example.com/a/./b/../c?x=1#top");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->host, "Trade.example.com");
  EXPECT_EQ(parts->port, "443");
  EXPECT_EQ(parts->authority, "user@Trade.example.com");
  EXPECT_EQ(parts->target, "/a/c?x=1");
  auto v6 = split_url("ws://[::1]:8080");
  ASSERT_TRUE(v6);
  // The brackets belong to URL syntax only; the bare address is what a resolver or socket takes.
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, "8080");
  EXPECT_EQ(v6->target, "/");
  // Ports end at 65535.
  EXPECT_FALSE(split_url("https://host:99999/"));
  EXPECT_FALSE(split_url("https:///path"));
  EXPECT_FALSE(split_url("/relative"));
}

TEST(Urls, RedirectTargetsResolveAsInABrowser) {
  // The path and the query both matter: "next/step" replaces the last segment "login", "../up"
  // climbs one level higher, and the old query is never carried over.
  const std::string base = "https://t.example.com:8443/api/auth/login?x=1";
  EXPECT_EQ(*resolve_url(base, "https://other.example.com/z"), "https://other.example.com/z");
  EXPECT_EQ(*resolve_url(base, "//other.example.com/z"), "https://other.example.com/z");
  EXPECT_EQ(*resolve_url(base, "/home?a=b"), "https://t.example.com:8443/home?a=b");
  EXPECT_EQ(*resolve_url(base, "next/step"), "https://t.example.com:8443/api/auth/next/step");
  EXPECT_EQ(*resolve_url(base, "../up"), "https://t.example.com:8443/api/up");
  EXPECT_EQ(*resolve_url(base, "?y=2"), "https://t.example.com:8443/api/auth/login?y=2");
  // A base without a path counts as "/", so a slash is put in between.
  EXPECT_EQ(*resolve_url("http://127.0.0.1:9", "a"), "http://127.0.0.1:9/a");
  EXPECT_FALSE(resolve_url("not a url", "/x"));
}

TEST(BaseUrl, TrailingSlashesAreRemoved) {
  EXPECT_EQ(trim_base_url("https://x.example.com///"), "https://x.example.com");
  EXPECT_EQ(trim_base_url("https://x.example.com"), "https://x.example.com");
}

TEST(QueryValues, ArePercentEncodedAsUriComponents) {
  EXPECT_EQ(percent_encode("AAPL"), "AAPL");
  EXPECT_EQ(percent_encode("acc-1_2.3~"), "acc-1_2.3~");
  EXPECT_EQ(percent_encode("a b&c=d/e?"), "a%20b%26c%3Dd%2Fe%3F");
  EXPECT_EQ(percent_encode("BRK.B+1"), "BRK.B%2B1");
  // Encoding goes byte by byte, so the two UTF-8 bytes of "é" become two escapes.
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace ztx::dxtrade
