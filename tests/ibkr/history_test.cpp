// The IBKR connector's history against our loopback TWS stand-in: the day's one-minute bars of a
// stock (trades, regular hours, SMART) and of a currency pair (midpoints) become candles; a pacing
// refusal and a day without data come back as the history's state, not as failures.
#include <gtest/gtest.h>

#include "ibkr/ibkr.hpp"
#include "loopback.hpp"
#include "tws/messages.hpp"

namespace {

using namespace ibkrtest;

// 2025-01-02 14:30 and 14:31 UTC.
constexpr std::int64_t kMinute0 = 1'735'828'200 / 60;

tws::HistoricalData two_bars() {
  return {0, "20250102-14:30:00", "20250102-14:32:00",
          {{"1735828200", 187.45, 187.9, 187.3, 187.6, 12500.0, 187.61, 48},
           {"1735828260", 187.6, 187.65, 187.1, 187.2, 9800.0, 187.35, 37}}};
}

TEST(IbkrHistory, TheDaysBarsBecomeCandlesAndARefusalItsState) {
  auto c = connected();
  ASSERT_TRUE(c.handle);
  c.server->set_contract_details("AAPL", {stock_details("AAPL", 265598)});
  tws::ContractDetails pair = stock_details("EURUSD", 12087792);
  pair.contract.sec_type = "CASH";
  c.server->set_contract_details("EURUSD", {pair});
  c.server->set_history("AAPL", two_bars());
  c.server->set_history("EURUSD", two_bars());

  auto aapl = c.handle->price_history("AAPL");
  ASSERT_TRUE(aapl) << aapl.error().display();
  EXPECT_EQ(aapl->state, HistoryState::Loaded);
  const std::vector<Candle> want = {{kMinute0, 187.45, 187.9, 187.3, 187.6},
                                    {kMinute0 + 1, 187.6, 187.65, 187.1, 187.2}};
  EXPECT_EQ(aapl->bars, want);
  ASSERT_TRUE(c.handle->price_history("EURUSD"));
  const auto asked = c.server->received(tws::out::REQ_HISTORICAL_DATA);
  ASSERT_EQ(asked.size(), 2u);
  // By the resolved contract, SMART, "1 D" of "1 min": trades in regular hours for the stock,
  // midpoints at all hours for the pair.
  EXPECT_EQ(asked[0].fields[2], "265598");
  EXPECT_EQ(asked[0].fields[9], "SMART");
  EXPECT_EQ((std::vector<std::string>(asked[0].fields.begin() + 16, asked[0].fields.begin() + 20)),
            (std::vector<std::string>{"1 min", "1 D", "1", "TRADES"}));
  EXPECT_EQ((std::vector<std::string>(asked[1].fields.begin() + 18, asked[1].fields.begin() + 20)),
            (std::vector<std::string>{"0", "MIDPOINT"}));

  auto nothing = c.handle->price_history("MSFT");  // no contract: the look-up's error
  EXPECT_FALSE(nothing);
  c.server->set_contract_details("MSFT", {stock_details("MSFT", 272093)});
  auto empty = c.handle->price_history("MSFT");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->state, HistoryState::Refused);
  EXPECT_NE(empty->reason.find("HMDS query returned no data"), std::string::npos) << empty->reason;

  c.server->refuse_history_pacing(true);
  auto paced = c.handle->price_history("AAPL");
  ASSERT_TRUE(paced);
  EXPECT_EQ(paced->state, HistoryState::RefusedPacing);
  EXPECT_TRUE(paced->bars.empty());
  c.handle->disconnect();
}

}  // namespace
