// The watchlist on the main screen: beside the positions and orders at 140 columns, a third table
// under them at 100; prices at each instrument's decimals, the change against the close or the
// session's first price, the rows without prices saying why, dimmed while the link is stale.
#include <gtest/gtest.h>

#include "run_tui.hpp"
#include "tui_support.hpp"
#include "watchlist.hpp"

namespace ztx {
namespace {

using termkit::Color;
using namespace tui_test;

// Builds a quote where an absent last price or close stays nullopt. The tests rely on this
// difference: a missing last price is drawn as -- and a missing close sends the change to the
// session's first price.
PriceQuote priced(std::string symbol, double bid, double ask, std::optional<double> last,
                  std::optional<double> close) {
  PriceQuote q{.symbol = std::move(symbol), .bid = bid, .ask = ask, .last = last};
  q.close = close;
  return q;
}

// A named key without modifiers.
termkit::KeyEvent press_key(termkit::NamedKey key) { return termkit::KeyEvent{key, {}}; }

// A connected scene with two positions and a watchlist of five: two with a close, one with
// only the session's first price, one unknown, one past the ticker limit.
void watch_scene(App& app) {
  AppState& state = SessionScene::state(app.desk.session);
  // TSLA is held and also watched, yet it gets no quote below, so its last price is -- in the
  // positions as well as in the watchlist.
  state.positions = {position("AAPL", 100), position("TSLA", -20)};
  Instrument pair;
  pair.symbol = "EURUSD";
  // Five decimals make the pair read 1.08453. The other symbols have no instrument here and show
  // two, so 410.0 is drawn as 410.00.
  pair.precision = 5;
  state.instruments = {pair};
  // The expected changes follow from these numbers. AAPL: 187.46 against 185.0 is 2.46 / 185 =
  // +1.33%. EURUSD has no last price, and its bid and ask against 1.08 both round to +0.42%. MSFT
  // has no close, so its change needs the first price set below.
  for (const PriceQuote& q : {priced("AAPL", 187.45, 187.47, 187.46, 185.0),
                              priced("EURUSD", 1.08453, 1.08458, std::nullopt, 1.08),
                              priced("MSFT", 410.0, 410.2, 410.1, std::nullopt)}) {
    state.apply(event::PriceUpdate{q});
  }
  // Set after the quotes are applied, so 400 is what stands when the screen is drawn: 410.1
  // against it is 10.1 / 400, shown as ~+2.53%. The tilde tells this base from a real close.
  state.first_prices["MSFT"] = 400.0;
  // The two kinds of trouble must give different texts, "unknown symbol" here and "no data: ticker
  // limit" for TSLA.
  state.apply(event::NoQuotes{"NOPE", event::QuoteTrouble::UnknownSymbol});
  state.apply(event::NoQuotes{"TSLA", event::QuoteTrouble::TickerLimit});
  // The comment line is not a symbol, so the title counts five. The paths are empty because no
  // test with this scene edits the list.
  app.use_watchlist(Watchlist::parse("# mine\nAAPL\nEURUSD\nMSFT\nNOPE\nTSLA\n"), {}, {});
  connect_scene(app);
}

// Compares the whole screen, then the colours that plain text can't show. No turn_intake runs
// here, so no row has become the active symbol and the line above the tables still asks for one.
TEST(WatchlistScreen, At140ColumnsItStandsBesideThePositionsAndOrders) {
  App app = make_app();
  watch_scene(app);
  // At 18 rows the positions table has room for one row, while its title still counts two. The
  // watchlist takes the full height beside both tables and shows all five rows.
  const auto buf = draw(app, 140, 18);
  EXPECT_SCREEN(buf, std::vector<std::string>{
      " dxTrade    CONNECTED",
      "┌──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────┐",
      "│  Equity --     BP --     Open P&L --                                                                                                     │",
      "│  Day RPL --     Margin --                                                                                                                │",
      "└──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────┘",
      "  navigate to a position or order — that symbol becomes active for hotkeys",
      "┌ Positions (2) — Tab:switch ───────────────────────────────────────────┐┌ Watchlist (5) ──────────────────────────────────────────────────┐",
      "│Symbol      Qty     Cost      Cost Basis Last     Open P&L             ││Symbol  Bid     Ask     Last    Chg% close                       │",
      "│AAPL        100.0   --        --         187.46   --         x:close   ││AAPL    187.45  187.47  187.46  +1.33%                           │",
      "└───────────────────────────────────────────────────────────────────────┘│EURUSD  1.08453 1.08458 --      +0.42%                           │",
      "┌ Orders (0) ───────────────────────────────────────────────────────────┐│MSFT    410.00  410.20  410.10  ~+2.53%                          │",
      "│Symbol Side Type Qty  Limit Fill P&L   Status  Time                    ││NOPE    --      --      --      --         unknown symbol        │",
      "│                                                                       ││TSLA    --      --      --      --         no data: ticker limit │",
      "│                                                                       ││                                                                 │",
      "│                                                                       ││                                                                 │",
      "│                                                                       ││                                                                 │",
      "└───────────────────────────────────────────────────────────────────────┘└─────────────────────────────────────────────────────────────────┘",
      footer_row(" ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  "
                 "Esc:config  q:quit  ?:help", 140),
  });
  // Prices in their colours, the change by its sign, the reasons in the header's yellow.
  EXPECT_TRUE(styled(buf, 8, "187.45", Color::Green, Color::Reset, kBold));
  // Rows count from 0 at the top: the tables' upper border is row 6, their headings row 7 and the
  // first symbol row 8.
  EXPECT_TRUE(styled(buf, 8, "187.47", Color::Red, Color::Reset, kBold));
  EXPECT_TRUE(styled(buf, 8, "+1.33%", Color::Green));
  EXPECT_TRUE(styled(buf, 12, "no data: ticker limit", Color::Yellow, Color::Reset, kBold));
  // Gray is the border without focus; the narrow screen's test expects cyan once Tab has reached
  // the table.
  EXPECT_TRUE(styled(buf, 6, "┌ Watchlist", Color::Gray)) << "not focused";
}

// The keys run before the drawing, so one screen shows both the stacked layout and the effects of
// focus: the Tab hint moves to the watchlist's title and the quote strip shows the selected
// symbol.
TEST(WatchlistScreen, At100ColumnsItIsAThirdTableThatTabFocusesAndItsRowIsActive) {
  App app = make_app();
  watch_scene(app);
  (void)dispatch_key(app, press_key(termkit::NamedKey::Tab));
  (void)dispatch_key(app, press_key(termkit::NamedKey::Tab));
  EXPECT_EQ(app.selection.focus, Focus::Watchlist);
  (void)dispatch_key(app, press_key(termkit::NamedKey::Down));
  (void)dispatch_key(app, press_key(termkit::NamedKey::Down));
  // Two Downs go from AAPL past EURUSD to MSFT. The session learns of it in turn_intake, which
  // must therefore run before the active symbol is checked and the strip is drawn.
  app.turn_intake();
  EXPECT_EQ(app.desk.session.active_symbol(), "MSFT");
  // At 24 rows the third table has room for three symbols. MSFT is the last of them, so the
  // selection is visible without scrolling, and NOPE and TSLA fall below the edge.
  const auto buf = draw(app, 100, 24);
  EXPECT_SCREEN(buf, std::vector<std::string>{
      " dxTrade    CONNECTED",
      "┌──────────────────────────────────────────────────────────────────────────────────────────────────┐",
      "│  Equity --     BP --     Open P&L --                                                             │",
      "│  Day RPL --     Margin --                                                                        │",
      "└──────────────────────────────────────────────────────────────────────────────────────────────────┘",
      "  MSFT  Bid 410.00  Ask 410.20  Last 410.10  │  S-!:buy×1  S-@:buy×2  M-1:sell×1  M-2:sell×2  S-C:½c",
      "┌ Positions (2) ───────────────────────────────────────────────────────────────────────────────────┐",
      "│Symbol           Qty        Cost          Cost Basis    Last        Open P&L                      │",
      "│AAPL             100.0      --            --            187.46      --                            │",
      "│TSLA             -20.0      --            --            --          --                            │",
      "└──────────────────────────────────────────────────────────────────────────────────────────────────┘",
      "┌ Orders (0) ──────────────────────────────────────────────────────────────────────────────────────┐",
      "│Symbol   Side   Type   Qty    Limit   Fill    P&L      Status     Time                            │",
      "│                                                                                                  │",
      "│                                                                                                  │",
      "│                                                                                                  │",
      "└──────────────────────────────────────────────────────────────────────────────────────────────────┘",
      "┌ Watchlist (5) — Tab:switch ──────────────────────────────────────────────────────────────────────┐",
      "│Symbol      Bid         Ask         Last        Chg% close                                        │",
      "│AAPL        187.45      187.47      187.46      +1.33%                                            │",
      "│EURUSD      1.08453     1.08458     --          +0.42%                                            │",
      "│MSFT        410.00      410.20      410.10      ~+2.53%                                           │",
      "└──────────────────────────────────────────────────────────────────────────────────────────────────┘",
      footer_row(" ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  "
                 "Esc:config  q:quit  ?:help", 100),
  });
  EXPECT_TRUE(styled(buf, 17, "┌ Watchlist", Color::Cyan)) << "focused";
  // Row 21 is the third symbol: the table's border is row 17, its headings row 18 and AAPL row 19.
  EXPECT_TRUE(styled(buf, 21, "MSFT", Color::White, Color::Blue, kBold)) << "the selected row";
}

// A list far longer than the screen must keep the selected row visible at both ends, and the title
// must count all symbols and not just those drawn.
TEST(WatchlistScreen, FiveHundredSymbolsShowWhatFitsAndScrollToTheSelection) {
  App app = make_app();
  std::string text;
  // Names run from S0 to S499, so a name also tells its row's index.
  for (int i = 0; i < 500; ++i) text += "S" + std::to_string(i) + "\n";
  app.use_watchlist(Watchlist::parse(text), {}, {});
  connect_scene(app);
  // Sets the focus directly, since moving it by Tab is tested above.
  app.selection.focus = Focus::Watchlist;
  (void)dispatch_key(app, press_key(termkit::NamedKey::Up));  // wraps to the last row
  app.turn_intake();
  EXPECT_EQ(app.desk.session.active_symbol(), "S499");
  // With 30 rows the symbols fill rows 8 to 27, which is 20 lines. With S499 on the last line, the
  // first must be S480, as 499 - 19 = 480.
  const auto buf = draw(app, 140, 30);
  const auto rows = screen_rows(buf);
  EXPECT_NE(rows[6].find("Watchlist (500)"), std::string::npos) << rows[6];
  // The border before the name and the space after it make the match exact: S49 or a name in
  // another column would not pass.
  EXPECT_NE(rows[27].find("│S499 "), std::string::npos) << rows[27];
  EXPECT_NE(rows[8].find("│S480 "), std::string::npos) << "what fits above it: " << rows[8];
  (void)dispatch_key(app, press_key(termkit::NamedKey::Down));  // back to the first
  // Down wraps from the last row to the first. No turn_intake runs in between, so the drawing
  // scrolls by the selection alone.
  const auto top = screen_rows(draw(app, 140, 30));
  EXPECT_NE(top[8].find("│S0 "), std::string::npos) << top[8];
}

// Here the quote and the loss of the link both arrive as broker events, so the test covers the
// path from the session's channel to the colours on screen.
TEST(WatchlistScreen, ItDimsWithTheConnectionAsTheQuoteStripDoes) {
  App app = make_app();
  app.use_watchlist(Watchlist::parse("AAPL\n"), {}, {});
  auto [events, stream] = make_channel<BrokerEvent>();
  // The session starts from an empty AppState and takes the receiving end of the channel, so the
  // price on the screen can come only from the events sent below.
  app.desk.session.take_over(std::make_shared<FakeHandle>("dxtrade"), std::move(stream), AppState{},
                        "dxtrade");
  events.send(event::PriceUpdate{priced("AAPL", 187.45, 187.47, 187.46, 185.0)});
  // Sending only queues the event; turn_intake takes it into the state, so it must run before each
  // drawing that should show the change.
  app.turn_intake();
  auto buf = draw(app, 140, 16);
  EXPECT_TRUE(styled(buf, 8, "187.45", Color::Green, Color::Reset, kBold));
  // A stale link keeps the last prices on the screen and changes just their style.
  events.send(event::Link{event::Link::Kind::Stale, "position poll failed: timed out"});
  app.turn_intake();
  buf = draw(app, 140, 16);
  // The symbol and the change must lose their colours along with the prices. The check is for dark
  // gray without bold, where the bid was bold green a moment ago.
  for (const char* text : {"AAPL ", "187.45", "187.47", "+1.33%"}) {
    EXPECT_TRUE(styled(buf, 8, text, Color::DarkGray)) << text << ": no price looks live";
  }
}

}  // namespace
}  // namespace ztx
