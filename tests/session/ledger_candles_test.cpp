// The ledger's candles: a quote arriving unstamped gets the wall clock's minute, a reconnect keeps
// the session's candles (its gap is a gap in them), a fresh connection starts them anew.
#include <gtest/gtest.h>

#include <chrono>

#include "ledger.hpp"

namespace ztx {
namespace ledger_candles_test {

std::int64_t now_minute() {
  return std::chrono::duration_cast<std::chrono::minutes>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(LedgerCandles, QuotesGetTheirMinuteAndAReconnectKeepsThem) {
  Ledger ledger;
  const std::int64_t before = now_minute();
  ledger.apply(event::PriceUpdate{{.symbol = "AAPL", .last = 187.45}});
  const std::int64_t after = now_minute();
  const CandleSeries* series = ledger.state().candles.find("AAPL");
  ASSERT_NE(series, nullptr);
  ASSERT_EQ(series->candles().size(), 1u);
  EXPECT_GE(series->candles()[0].minute, before);
  EXPECT_LE(series->candles()[0].minute, after);

  ledger.take_state(AppState{}, Ledger::Start::Resumed);
  ASSERT_NE(ledger.state().candles.find("AAPL"), nullptr);
  ledger.take_state(AppState{}, Ledger::Start::Fresh);
  EXPECT_EQ(ledger.state().candles.find("AAPL"), nullptr);
}

}  // namespace ledger_candles_test
}  // namespace ztx
