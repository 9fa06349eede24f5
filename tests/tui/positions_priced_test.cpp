// The positions table priced: each held symbol's last price and open P&L at the instrument's
// decimals, the P&L signed and coloured as the orders' is, "--" before a price comes, and both
// dimmed while the link is stale.
#include <gtest/gtest.h>

#include "run_tui.hpp"
#include "tui_support.hpp"

namespace ztx {
namespace {

using termkit::Color;
using namespace tui_test;

// Feeds broker events through a channel into a session that holds four positions, then draws the
// screen and reads the table's rows. Prices and link changes wait in the channel until turn_intake
// applies them, so each draw has to come after it. The helper here builds a position whose cost is
// the signed quantity times its average price.
Position bought(std::string symbol, double quantity, double average) {
  Position p = position(std::move(symbol), quantity);
  p.cost_basis = average;
  p.cost = quantity * average;  // DXtrade's way: a short's cost is negative
  return p;
}

TEST(PositionsPriced, LastAndOpenPnlSignedColouredAndDimmedWithTheLink) {
  App app = make_app();
  AppState state;
  state.positions = {bought("AAPL", 100, 185.0), bought("TSLA", -20, 240.0),
                     bought("EURUSD", 25000, 1.08400), bought("MSFT", 10, 400.0)};
  // Only the pair has instrument data, giving it five decimals; the others are shown with two.
  Instrument pair;
  pair.symbol = "EURUSD";
  pair.precision = 5;
  state.instruments = {pair};
  // The test keeps the sending end and the session takes over the receiving one.
  auto [events, stream] = make_channel<BrokerEvent>();
  app.desk.session.take_over(std::make_shared<FakeHandle>("dxtrade"), std::move(stream), std::move(state),
                        "dxtrade");
  // MSFT is left out, so its price and P&L stay at "--".
  for (const auto& [symbol, last] :
       {std::pair{"AAPL", 187.46}, std::pair{"TSLA", 248.40}, std::pair{"EURUSD", 1.08460}}) {
    // Bid, ask and last are equal, so the P&L is the same whichever of them it is worked out from.
    events.send(event::PriceUpdate{PriceQuote{.symbol = symbol, .bid = last, .ask = last, .last = last}});
  }
  app.turn_intake();
  auto buf = draw(app, 80, 30);
  const auto rows = screen_rows(buf);
  // The column heads and the four positions. Open P&L is (last - average) × quantity: 2.46 × 100 =
  // 246.00 for AAPL, 8.40 × -20 = -168.00 for TSLA and 0.0006 × 25000 = 15 for EURUSD.
  const std::vector<std::string> table(rows.begin() + 7, rows.begin() + 12);
  EXPECT_EQ(table, (std::vector<std::string>{
                       "│Symbol       Qty     Cost       Cost Basis Last      Open P&L                 │",
                       "│AAPL         100.0   18500.00   185.00     187.46    +246.00     x:close      │",
                       "│TSLA         -20.0   -4800.00   240.00     248.40    -168.00     x:close      │",
                       "│EURUSD       25000.0 27100.00   1.08400    1.08460   +15.00000   x:close      │",
                       "│MSFT         10.0    4000.00    400.00     --        --          x:close      │",
                   }));
  EXPECT_TRUE(styled(buf, 8, "+246.00", Color::Green)) << "a long's gain";
  EXPECT_TRUE(styled(buf, 9, "-168.00", Color::Red)) << "a short's loss when the price rises";
  EXPECT_TRUE(styled(buf, 8, "187.46", Color::White));

  // No new price comes with this event, so the numbers stay and only their colour changes.
  events.send(event::Link{event::Link::Kind::Stale, "position poll failed: timed out"});
  app.turn_intake();
  buf = draw(app, 80, 30);
  for (const char* text : {"187.46", "+246.00"}) {
    EXPECT_TRUE(styled(buf, 8, text, Color::DarkGray)) << text << ": no price looks live";
  }
  // A loss is dimmed as well, so red does not outlast the live link.
  EXPECT_TRUE(styled(buf, 9, "-168.00", Color::DarkGray));
}

}  // namespace
}  // namespace ztx
