// The chart on the main screen: `g` shows the active symbol's chart above the tables and hides
// it again; its history is asked of the broker once per symbol a session, a pacing refusal is
// said on the chart while the live candles go on; a screen under twenty rows keeps its tables.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "keys.hpp"
#include "run_tui.hpp"
#include "tui/fake_broker.hpp"
#include "tui_support.hpp"
#include "watchlist.hpp"

namespace ztx {
namespace chart_screen_test {

using testing::press;
using testing::settle;

// 2025-01-02 14:30 UTC.
constexpr std::int64_t kT0 = 1'735'828'200'000;
constexpr std::int64_t kMinute = 60'000;

bool shows(const termkit::Buffer& buf, std::string_view text) {
  for (const std::string& line : buf.to_lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class ChartScreen : public testing::FakeSessionTest {
 protected:
  void SetUp() override {
    // The time axis is the local clock: UTC here, whatever the machine's zone.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    app.desk.session.take_over(session.broker, std::nullopt, AppState{}, "ibkr");
    app.use_watchlist(Watchlist::parse("AAPL\nMSFT\n"), {}, {});
    active("AAPL");
  }
  void TearDown() override {
    if (old_tz_) {
      ::setenv("TZ", old_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Each settles twice: the turn that asks for a history, and the next that takes its answer.
  void active(std::string symbol) {
    SessionScene::active_symbol(app.desk.session, std::move(symbol));
    settle(app);
    settle(app);
  }
  void key(char32_t ch) {
    (void)dispatch_key(app, press(ch));
    settle(app);
    settle(app);
  }
  void trade(const std::string& symbol, double price, std::int64_t at_ms) {
    SessionScene::state(app.desk.session)
        .apply(event::PriceUpdate{{.symbol = symbol, .last = price}, at_ms});
  }
  termkit::Buffer screen(uint16_t width, uint16_t height) { return tui_test::draw(app, width, height); }

  std::optional<std::string> old_tz_ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ"))
                                                         : std::nullopt;
};

TEST_F(ChartScreen, GShowsAndHidesTheChartAndAsksEachSymbolsHistoryOnce) {
  EXPECT_FALSE(shows(screen(100, 30), "AAPL 1m"));
  key(U'g');
  const termkit::Buffer shown = screen(100, 30);
  EXPECT_TRUE(shows(shown, "┌ AAPL 1m "));
  EXPECT_TRUE(shows(shown, "No price history yet"));
  EXPECT_EQ(broker.history_asks, std::vector<std::string>{"AAPL"});

  broker.histories["MSFT"] =
      event::PriceHistory{.symbol = "MSFT", .state = HistoryState::RefusedPacing};
  active("MSFT");
  EXPECT_EQ(broker.history_asks, (std::vector<std::string>{"AAPL", "MSFT"}));
  EXPECT_TRUE(shows(screen(100, 30), "history refused by TWS: pacing"));
  // The live candles go on under the refusal.
  trade("MSFT", 410.10, kT0);
  trade("MSFT", 410.30, kT0 + kMinute);
  const termkit::Buffer live = screen(100, 30);
  EXPECT_TRUE(shows(live, "history refused by TWS: pacing"));
  EXPECT_FALSE(shows(live, "No price history yet"));
  EXPECT_TRUE(shows(live, "410.30"));

  // Hidden and shown again, back and forth: nothing asked twice.
  key(U'g');
  EXPECT_FALSE(shows(screen(100, 30), "MSFT 1m"));
  key(U'g');
  active("AAPL");
  active("MSFT");
  EXPECT_EQ(broker.history_asks, (std::vector<std::string>{"AAPL", "MSFT"}));
}

TEST_F(ChartScreen, UnderTwentyRowsTheTablesKeepTheirRoom) {
  key(U'g');
  EXPECT_TRUE(shows(screen(100, 20), "AAPL 1m"));
  const termkit::Buffer small = screen(100, 19);
  EXPECT_FALSE(shows(small, "AAPL 1m"));
  key(U'g');
  EXPECT_EQ(screen(100, 19), small);
}

TEST_F(ChartScreen, CandlesStandAboveTheTablesWithTheirAxes) {
  key(U'g');
  // 14:28 to 14:31, one minute without trades.
  const std::vector<std::pair<std::int64_t, double>> trades = {
      {kT0 - 2 * kMinute, 187.00}, {kT0 - 2 * kMinute + 30'000, 188.00}, {kT0 - kMinute, 187.50},
      {kT0 - kMinute + 20'000, 186.50}, {kT0 + kMinute, 187.25}};
  for (const auto& [at, price] : trades) trade("AAPL", price, at);
  const termkit::Buffer buf = screen(60, 24);
  EXPECT_SCREEN(buf, std::vector<std::string>{
      " IBKR    CONNECTED",
      "┌──────────────────────────────────────────────────────────┐",
      "│  Equity --     BP --     Open P&L --                     │",
      "│  Day RPL --     Margin --                                │",
      "└──────────────────────────────────────────────────────────┘",
      "  AAPL  Last 187.25  │  S-!:buy×1  S-@:buy×2  M-1:sell×1  M-",
      "┌ AAPL 1m ─────────────────────────────────────────────────┐",
      "│                                               █    187.81│",
      "│                                               ██         │",
      "│                                               ██ ▀ 187.25│",
      "│                                                █         │",
      "│         13:50     14:00     14:10     14:20              │",
      "└──────────────────────────────────────────────────────────┘",
      "┌ Positions (0) — Tab:switch ──────────────────────────────┐",
      "│Symbol    Qty   Cost    Cost Basis Last   Open P&L        │",
      "└──────────────────────────────────────────────────────────┘",
      "┌ Orders (0) ──────────────────────────────────────────────┐",
      "│Symbol Side Type Qty Limit Fill P&L  Status Time          │",
      "│                                                          │",
      "└──────────────────────────────────────────────────────────┘",
      "┌ Watchlist (2) ───────────────────────────────────────────┐",
      "│Symbol Bid    Ask    Last   Chg% close                    │",
      "└──────────────────────────────────────────────────────────┘",
      " ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:a",
  });
  // Up green, down red, the last price marked on the axis.
  EXPECT_EQ(buf.at(48, 7).fg, termkit::Color::Green);
  EXPECT_EQ(buf.at(49, 9).fg, termkit::Color::Red);
  EXPECT_EQ(buf.at(54, 9).bg, termkit::Color::Yellow);
}

}  // namespace chart_screen_test
}  // namespace ztx
