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
  EXPECT_EQ(*parse_origin("wss://trade.example.com:443/client"), *a);
  EXPECT_EQ(*parse_origin("ws://127.0.0.1:8080/"), (Origin{"http", "127.0.0.1", 8080}));
  EXPECT_NE(*parse_origin("https://trade.example.com:444"), *a);
  EXPECT_FALSE(parse_origin("file:///etc/passwd"));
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
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace ztx::dxtrade
