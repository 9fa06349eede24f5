// The `[broker] market_data` setting: read, refused when unknown, written back only when it is
// not the default.
#include <gtest/gtest.h>

#include "config.hpp"

namespace {

using namespace ztx;

// Feeds short config texts to parse_config and compares the market data kind it reads with a table
// in which an absent value stands for a refusal. The wording of one refusal is then checked. Last
// comes the other direction: a config is serialized, and the delayed one is parsed back to show
// that the setting survives the round trip.
TEST(IbkrConfig, MarketDataIsLiveOrDelayed) {
  struct Case {
    const char* line;
    std::optional<MarketData> read;  // absent: refused
  };
  const std::vector<Case> cases = {
      {"", MarketData::Live},
      {"market_data = \"live\"", MarketData::Live},
      {"market_data = \"delayed\"", MarketData::Delayed},
      {"market_data = \"Delayed\"", std::nullopt},
      {"market_data = 3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto config = parse_config(std::string("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"\"\n") +
                               c.line + "\n");
    // Presence is compared first, so that once both sides agree a parsed config guarantees that
    // c.read holds a value and may be dereferenced.
    ASSERT_EQ(config.has_value(), c.read.has_value()) << c.line;
    if (config) {
      EXPECT_EQ(config->broker.market_data, *c.read) << c.line;
    }
  }
  auto unknown = parse_config("[broker]\nbase_url = \"\"\nmarket_data = \"frozen\"\n");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("unknown variant `frozen`, expected `live` or `delayed`"),
            std::string::npos)
      << unknown.error().message;

  Config config;
  auto live = serialize_config(config);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->find("market_data"), std::string::npos);
  config.broker.market_data = MarketData::Delayed;
  auto delayed = serialize_config(config);
  ASSERT_TRUE(delayed);
  auto back = parse_config(*delayed);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->broker.market_data, MarketData::Delayed);
}

}  // namespace
