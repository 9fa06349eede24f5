// The main screen drawn from the App: header, metrics, quote strip, both tables and footer,
// checked row by row and, where colour carries meaning, cell by cell.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <thread>

#include "run_tui.hpp"
#include "tui_support.hpp"

namespace ztx {
namespace {

using termkit::Color;
using termkit::Modifier;
using namespace tui_test;


// Pins the row plan of a 16-row screen: header in row 0, metrics frame in rows 1 to 4, quote strip
// in row 5, positions in rows 6 to 8, orders in rows 9 to 14 and the footer in row 15. With no
// positions, that table shrinks to its borders and column header, and the orders table takes the
// rows left over. The expected rows carry no trailing blanks because screen_rows strips them
// before the comparison.
TEST(Screen, DisconnectedWithoutAccountShowsTheWholeEmptyScreen) {
  App app = make_app();
  const auto buf = draw(app, 80, 16);
  EXPECT_SCREEN(buf, std::vector<std::string>{
      " dxTrade   press c to connect   DISCONNECTED",
      "┌──────────────────────────────────────────────────────────────────────────────┐",
      "│  Equity --     BP --     Open P&L --                                         │",
      "│  Day RPL --     Margin --                                                    │",
      "└──────────────────────────────────────────────────────────────────────────────┘",
      "  navigate to a position or order — that symbol becomes active for hotkeys",
      "┌ Positions (0) — Tab:switch ──────────────────────────────────────────────────┐",
      "│Symbol       Qty     Cost       Cost Basis Last      Open P&L                 │",
      "└──────────────────────────────────────────────────────────────────────────────┘",
      "┌ Orders (0) ──────────────────────────────────────────────────────────────────┐",
      "│Symbol Side Type Qty  Limit Fill  P&L    Status   Time                        │",
      "│                                                                              │",
      "│                                                                              │",
      "│                                                                              │",
      "└──────────────────────────────────────────────────────────────────────────────┘",
      footer_row(" c:connect  Esc:config  q:quit  ?:help", 80),
  });
  // styled takes the first place where the text occurs in the row and compares foreground,
  // background and modifiers of each cell under it. Arguments left out stand for the Reset
  // background and no modifier, so the plain checks also prove that a text is not bold.
  EXPECT_TRUE(styled(buf, 0, " dxTrade ", Color::Black, Color::Cyan, kBold));
  EXPECT_TRUE(styled(buf, 0, "  press c to connect", Color::White));
  EXPECT_TRUE(styled(buf, 0, " DISCONNECTED ", Color::White, Color::Red, kBold));
  EXPECT_TRUE(styled(buf, 2, "Open P&L ", Color::Gray));
  EXPECT_TRUE(styled(buf, 5, "  navigate", Color::DarkGray));
  EXPECT_TRUE(styled(buf, 7, "Symbol", Color::Yellow, Color::Reset, kBold));
  EXPECT_TRUE(styled(buf, 6, "┌", Color::Cyan)) << "the focused table's border is cyan";
  EXPECT_TRUE(styled(buf, 9, "┌", Color::Gray));
  EXPECT_TRUE(styled(buf, 15, " c:connect", Color::Gray));
  // The version is built from version_text() here and in footer_row, so a new release needs no
  // change to this test.
  EXPECT_TRUE(styled(buf, 15, "v" + std::string(version_text()), Color::DarkGray));
}

// Each case sets broker, connection and accounts by hand and compares the whole header row, so a
// stray blank or a missing badge fails too. An account without a code is shown by its id (A2), an
// unknown paper flag reads LIVE, and the account count with its switch hint appears with two
// accounts but not with one.
TEST(Screen, HeaderFollowsBrokerAccountAndConnection) {
  struct Case {
    const char* name;
    BrokerType broker;
    bool connected;
    bool connecting;
    std::vector<Account> accounts;
    std::optional<Account> current;
    std::string header;
    std::string state;
  };
  const Account paper = account("A1", "DU123", true);
  const Account unknown = account("A2", std::nullopt, std::nullopt);
  const std::vector<Case> cases = {
      {"ibkr disconnected", BrokerType::Ibkr, false, false, {}, {}, " IBKR   press c to connect   DISCONNECTED", " DISCONNECTED "},
      {"connecting", BrokerType::Dxtrade, false, true, {}, {}, " dxTrade    CONNECTING…", " CONNECTING… "},
      {"connected ibkr, one paper account", BrokerType::Ibkr, true, false, {paper}, paper,
       " IBKR   DU123  PAPER   CONNECTED", " CONNECTED "},
      {"two accounts, unknown paper flag is live", BrokerType::Ibkr, true, false, {paper, unknown}, unknown,
       " IBKR   A2  LIVE  (2 accounts — a:switch)   CONNECTED", " CONNECTED "},
      {"connected without current account", BrokerType::Ibkr, true, false, {}, {}, " IBKR    CONNECTED", " CONNECTED "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = test_config();
    config.broker.broker_type = c.broker;
    App app = make_app(config);
    if (c.connected) connect_scene(app, "ibkr");
    // The sender has to live until the screen is drawn: the attempt ends as soon as it is
    // destroyed, and the header would no longer say CONNECTING. It is declared outside the if for
    // that reason, and is optional because the other cases make no attempt.
    std::optional<Sender<ConnectResult>> attempt;
    if (c.connecting) attempt = connecting_scene(app);
    // Accounts are written straight into the session state after the connection is in place, so
    // the header is tested without any broker events.
    SessionScene::state(app.desk.session).accounts = c.accounts;
    SessionScene::state(app.desk.session).current_account = c.current;
    const auto buf = draw(app, 100, 16);
    EXPECT_EQ(screen_rows(buf)[0], c.header);
    // The badge colours for the disconnected state are checked in the empty-screen test above;
    // here the connected and connecting ones follow the case's state text.
    if (c.state == " CONNECTED ") {
      EXPECT_TRUE(styled(buf, 0, c.state, Color::Black, Color::Green, kBold));
    } else if (c.state == " CONNECTING… ") {
      EXPECT_TRUE(styled(buf, 0, c.state, Color::Black, Color::Yellow, kBold));
    }
  }
}

// The metrics are set without a connection, which shows that the frame draws whatever the state
// holds. The value 12.345 becomes 12.35 because the nearest double lies slightly above it, while
// the equity and buying power are padded to two decimals.
TEST(Screen, MetricsShowTwoDecimalsAndColourTheProfitValues) {
  App app = make_app();
  AccountMetrics m;
  m.equity = 10234.5;
  m.stock_buying_power = 20000;
  m.open_pl = 0.0;
  m.day_closed_pl = -0.5;
  m.initial_margin = 12.345;
  SessionScene::state(app.desk.session).metrics = m;
  const auto buf = draw(app, 80, 16);
  const auto rows = screen_rows(buf);
  EXPECT_EQ(rows[2], "│  Equity 10234.50     BP 20000.00     Open P&L 0.00                           │");
  EXPECT_EQ(rows[3], "│  Day RPL -0.50     Margin 12.35                                              │");
  EXPECT_TRUE(styled(buf, 2, "10234.50", Color::White, Color::Reset, kBold));
  // The cell is reached through its label because searching row 2 for "0.00" would stop inside the
  // buying power, 20000.00, and check the wrong value. Looking at the first cell is enough to
  // learn the value's colour.
  EXPECT_EQ(cell_after(buf, 2, "Open P&L ").fg, Color::Green) << "exactly 0 is green";
  EXPECT_EQ(cell_after(buf, 2, "Open P&L ").modifier, kBold);
  EXPECT_TRUE(styled(buf, 3, "-0.50", Color::Red, Color::Reset, kBold));
  EXPECT_TRUE(styled(buf, 3, "  Day RPL ", Color::Gray));
}

// Missing values share the text "--" but not the colour: equity, buying power and margin stay bold
// white like real values, while the two profit values turn dark gray, so an unknown profit looks
// neither like a gain nor like a loss.
TEST(Screen, AbsentMetricsAreDashesWithTheProfitValuesDarkGray) {
  App app = make_app();
  const auto buf = draw(app, 80, 16);
  EXPECT_TRUE(styled(buf, 2, "Equity ", Color::Gray));
  // Since "--" occurs several times in a row, each value is found by the label in front of it
  // instead of by its own text.
  const auto value_cell = [&](uint16_t y, std::string_view label) { return cell_after(buf, y, label); };
  for (auto [y, label] : {std::pair<uint16_t, std::string_view>{2, "Equity "}, {2, "BP "}, {3, "Margin "}}) {
    EXPECT_EQ(value_cell(y, label).fg, Color::White) << label;
    EXPECT_EQ(value_cell(y, label).modifier, kBold) << label;
  }
  EXPECT_EQ(value_cell(2, "Open P&L ").fg, Color::DarkGray);
  EXPECT_EQ(value_cell(3, "Day RPL ").fg, Color::DarkGray);
}

// Zero counts as a gain and is green. NaN is not at or above zero, so it comes out red; its text
// is not compared. The input 1.005 gives 1.00 because the nearest double lies slightly below it,
// so rounding to two decimals goes down.
TEST(FormatHelpers, FmtAndFmtColored) {
  EXPECT_EQ(fmt(std::nullopt), "--");
  EXPECT_EQ(fmt(1.005), "1.00");
  EXPECT_EQ(fmt(-3), "-3.00");
  EXPECT_EQ(fmt_colored(0.0), std::pair(std::string("0.00"), Color::Green));
  EXPECT_EQ(fmt_colored(-0.5), std::pair(std::string("-0.50"), Color::Red));
  EXPECT_EQ(fmt_colored(std::nullopt), std::pair(std::string("--"), Color::DarkGray));
  EXPECT_EQ(fmt_colored(std::nan("")).second, Color::Red);
}

// Goes through three states of the strip on one App: a quote with hotkey hints, no quote with a
// single hint, and a quote without hints. The quote fields follow the order symbol, bid, ask,
// last; an absent price is left out of the strip together with its label, not shown as dashes.
TEST(Screen, QuoteStripShowsTheActiveSymbolQuoteAndHotkeyHints) {
  Config config = test_config();
  // The bindings cover the hint rules: modifiers shrink to S, M and C, and a quantity is cut to a
  // whole number, so 2.9 reads ×2. A sell without a quantity reads ×1, the closing actions show
  // none, and an unknown action is shown by its own name.
  config.hotkeys = {
      HotkeyBinding{"Shift+Alt+1", "limit_buy", 2.9, std::nullopt},
      HotkeyBinding{"Ctrl+2", "limit_sell", std::nullopt, 0.05},
      HotkeyBinding{"Shift+C", "close_half", std::nullopt, std::nullopt},
      HotkeyBinding{"Shift+X", "close_position", std::nullopt, std::nullopt},
      HotkeyBinding{"F", "dance", std::nullopt, std::nullopt},
  };
  App app = make_app(config);
  SessionScene::active_symbol(app.desk.session, "AAPL");
  SessionScene::state(app.desk.session).quotes["AAPL"] = PriceQuote{"AAPL", 10.0, std::nullopt, 10.25, std::nullopt};
  auto buf = draw(app, 140, 16);
  EXPECT_EQ(screen_rows(buf)[5],
            "  AAPL  Bid 10.00  Last 10.25  │  S-M-1:buy×2  C-2:sell×1  S-C:½close  S-X:close  F:dance");
  EXPECT_TRUE(styled(buf, 5, "AAPL", Color::White, Color::Reset, kBold));
  EXPECT_TRUE(styled(buf, 5, "Bid ", Color::DarkGray));
  EXPECT_TRUE(styled(buf, 5, "10.00", Color::Green, Color::Reset, kBold));
  EXPECT_TRUE(styled(buf, 5, "10.25", Color::White));
  EXPECT_TRUE(styled(buf, 5, "│  ", Color::DarkGray));
  EXPECT_TRUE(styled(buf, 5, "S-M-1:buy×2", Color::Cyan));

  // Dropping the quotes leaves the active symbol in place, so the strip still names AAPL and says
  // that it has no quote.
  SessionScene::state(app.desk.session).quotes.clear();
  // A quantity far outside the 64-bit integer range has to be limited before it is converted,
  // since such a conversion is undefined in C++. The hint therefore shows the lowest 64-bit value
  // for -1e30.
  app.set_hotkeys({HotkeyBinding{"Alt+2", "limit_sell", -1e30, std::nullopt}});
  buf = draw(app, 140, 16);
  EXPECT_EQ(screen_rows(buf)[5], "  AAPL  no quote  │  M-2:sell×-9223372036854775808");
  EXPECT_TRUE(styled(buf, 5, "no quote", Color::DarkGray));

  // Emptying the list in the configuration is enough to remove the hints, and the separator goes
  // with them.
  app.config.hotkeys.clear();
  SessionScene::state(app.desk.session).quotes["AAPL"] = PriceQuote{"AAPL", std::nullopt, 10.5, std::nullopt, std::nullopt};
  buf = draw(app, 140, 16);
  EXPECT_EQ(screen_rows(buf)[5], "  AAPL  Ask 10.50");
  EXPECT_TRUE(styled(buf, 5, "10.50", Color::Red, Color::Reset, kBold));
}

// Covers four kinds of row: a long, a short, a flat position and one known by its key alone. The
// close hint depends on a nonzero quantity, so FLAT and PK-9 have none, and the quantity's colour
// follows its sign.
TEST(Screen, PositionsTableRowsHintsAndSelection) {
  App app = make_app();
  Position keyed;
  // This position has no symbol; the table falls back to the text in its position key, and its
  // unset quantity is drawn as 0.0.
  keyed.position_key = PositionKey{std::nullopt, std::string("PK-9")};
  SessionScene::state(app.desk.session).positions = {position("AAPL", 10), position("MSFT", -3), position("FLAT", 0), keyed};
  SessionScene::active_symbol(app.desk.session, "MSFT");
  // The selection (index 2, FLAT) and the active symbol (MSFT) are set apart on purpose, so that
  // the cyan name and the blue row can be told from each other.
  app.selection.positions.selected = 2;
  const auto buf = draw(app, 80, 30);
  const auto rows = screen_rows(buf);
  EXPECT_EQ(rows[6], "┌ Positions (4) — Tab:switch ──────────────────────────────────────────────────┐");
  EXPECT_EQ(rows[8], "│AAPL         10.0    --         --         --        --          x:close      │");
  EXPECT_EQ(rows[9], "│MSFT         -3.0    --         --         --        --          x:close      │");
  EXPECT_EQ(rows[10], "│FLAT         0.0     --         --         --        --                       │");
  EXPECT_EQ(rows[11], "│PK-9         0.0     --         --         --        --                       │");
  EXPECT_TRUE(styled(buf, 8, "AAPL", Color::White, Color::Reset, kBold));
  EXPECT_TRUE(styled(buf, 8, "10.0", Color::Green, Color::Reset, kBold));
  EXPECT_TRUE(styled(buf, 8, "x:close", Color::Gray));
  EXPECT_TRUE(styled(buf, 9, "MSFT", Color::Cyan, Color::Reset, kBold)) << "the active symbol";
  EXPECT_TRUE(styled(buf, 9, "-3.0", Color::Red, Color::Reset, kBold));
  // The text searched for spans two columns and the padding between them, which proves that the
  // selection's style covers the row without gaps and replaces the columns' own colours.
  EXPECT_TRUE(styled(buf, 10, "FLAT         0.0", Color::White, Color::Blue, kBold))
      << "the selected row is white on blue";

  // Moving the focus to the orders takes the Tab hint, the close hints and the cyan border away
  // from this table, because those keys now act on the other one.
  app.selection.focus = Focus::Orders;
  const auto unfocused = draw(app, 80, 30);
  EXPECT_EQ(screen_rows(unfocused)[6],
            "┌ Positions (4) ───────────────────────────────────────────────────────────────┐");
  EXPECT_EQ(screen_rows(unfocused)[8],
            "│AAPL         10.0    --         --         --        --                       │");
  EXPECT_TRUE(styled(unfocused, 6, "┌", Color::Gray));
}

// Closing orders use up the opening ones in order of time. The sale of 12 at 120 takes 10 bought
// at 100 and 2 bought at 110, so it earns 200 + 20 = 220. The sale of 3 at 105 takes the 3 left at
// 110 and loses 15. Opening orders realize nothing, so their profit cell stays blank.
TEST(Screen, OrdersTableShowsNewestFirstWithRealizedProfitAndDimmedFinishedOrders) {
  App app = make_app();
  app.selection.focus = Focus::Orders;
  const auto add = [&](Order o) { SessionScene::orders(app.desk.session).put(order_key(o), o); };
  add(filled_order("o1", "AAPL", "BUY", "OPENING", 10, 100, "2024-05-01T14:00:01.000Z"));
  add(filled_order("o2", "AAPL", "BUY", "OPENING", 5, 110, "2024-05-01T14:00:02.000Z"));
  add(filled_order("o3", "AAPL", "SELL", "CLOSING", 12, 120, "2024-05-01T14:00:03.000Z"));
  add(filled_order("o4", "AAPL", "SELL", "CLOSING", 3, 105, "2024-05-01T14:00:04.000Z"));
  // This order checks several rules at once. Its status "Filled" is not the exact word "FILLED",
  // so it counts as working and can be cancelled. Its quantity of -2 is shown without the sign.
  // Its time "12:00" sorts below the stamps starting with "2024" because '1' comes before '2', so
  // it appears as older than all four filled orders.
  Order working = tui_test::order("o5", "MSFT", "12:00");
  working.side = "SELL";
  working.status = "Filled";
  working.quantity = -2;
  working.limit_price = 300;
  add(working);
  // An order with nothing but a chain id still gets a key from order_key. Without a time it sorts
  // last, which is why index 5 selects it, and its missing texts are drawn as question marks or
  // dashes.
  Order timeless;
  timeless.order_chain_id = "c6";
  add(timeless);
  app.selection.orders.selected = 5;

  const auto buf = draw(app, 100, 30);
  const auto rows = screen_rows(buf);
  const int top = 6 + 9;  // below the positions table
  EXPECT_EQ(rows[top], "┌ Orders (6) — Tab:switch ─────────────────────────────────────────────────────────────────────────┐");
  EXPECT_EQ(rows[top + 1], "│Symbol   Side   Type   Qty    Limit   Fill    P&L      Status     Time                            │");
  EXPECT_EQ(rows[top + 2], "│AAPL     SELL   LIMIT  3.0    --      105.00  -15.00   FILLED     14:00:04                        │");
  EXPECT_EQ(rows[top + 3], "│AAPL     SELL   LIMIT  12.0   --      120.00  +220.00  FILLED     14:00:03                        │");
  EXPECT_EQ(rows[top + 4], "│AAPL     BUY    LIMIT  5.0    --      110.00           FILLED     14:00:02                        │");
  EXPECT_EQ(rows[top + 5], "│AAPL     BUY    LIMIT  10.0   --      100.00           FILLED     14:00:01                        │");
  EXPECT_EQ(rows[top + 6], "│MSFT     SELL   ?      2.0    300.00  --               Filled     12:00      x:cancel             │")
      << "a time text shorter than a full stamp is shown whole and sorts byte-wise";
  EXPECT_EQ(rows[top + 7], "│?        ?      ?      0.0    --      --               ?          --         x:cancel             │");

  EXPECT_TRUE(styled(buf, top + 6, "MSFT", Color::White));
  EXPECT_TRUE(styled(buf, top + 6, "SELL", Color::Red, Color::Reset, kBold));
  EXPECT_TRUE(styled(buf, top + 6, "300.00", Color::White));
  EXPECT_TRUE(styled(buf, top + 6, "Filled", Color::Cyan)) << "statuses are case-sensitive";
  EXPECT_TRUE(styled(buf, top + 6, "x:cancel", Color::Gray));
  // The finished row is checked in two pieces, from symbol to fill price and from status to time,
  // because the profit between them keeps its own red or green.
  EXPECT_TRUE(styled(buf, top + 2, "AAPL     SELL   LIMIT  3.0    --      105.00", Color::Gray))
      << "finished rows are gray";
  EXPECT_TRUE(styled(buf, top + 2, "FILLED     14:00:04", Color::Gray));
  EXPECT_TRUE(styled(buf, top + 2, "-15.00", Color::Red));
  EXPECT_TRUE(styled(buf, top + 3, "+220.00", Color::Green));
  EXPECT_TRUE(styled(buf, top + 4, "BUY", Color::Gray));
  // Column 47 is where the P&L column starts. A blank cell has no text to search for, so it is
  // addressed by its position.
  EXPECT_EQ(buf.at(47, top + 4).fg, Color::Gray) << "an opening order's empty P&L cell is gray";
  EXPECT_EQ(buf.at(47, top + 6).fg, Color::Reset) << "a working order's P&L has no colour";
  EXPECT_TRUE(styled(buf, top + 7, "?        ?", Color::White, Color::Blue, kBold)) << "selected row";
}

// draw writes the scroll offset back into the App, so each step starts from the window that the
// step before left behind; the order of the three draws matters.
TEST(Screen, TheOrdersTableScrollsToKeepTheSelectionVisible) {
  App app = make_app();
  for (int i = 0; i < 50; ++i) {
    char time[32];
    // The seconds are padded to two digits so that comparing the times as text gives the order of
    // time; unpadded, "9" would sort after "10".
    std::snprintf(time, sizeof time, "2024-05-01T10:00:%02dZ", i);
    Order o = tui_test::order("o" + std::to_string(i), "S" + std::to_string(i), time);
    SessionScene::orders(app.desk.session).put(*o.order_id, o);
  }
  // 30 rows: the orders table spans rows 15-28, so 11 order rows show under its header.
  app.selection.orders.selected = 40;  // newest first: the order of second 9
  auto buf = draw(app, 100, 30);
  // The window moves just far enough to hold the selection on its last row: 40 - 11 + 1 = 30. The
  // top row is then index 30, the order of second 49 - 30 = 19, and the selected one stands in row
  // 17 + 10 = 27.
  EXPECT_EQ(app.selection.orders.offset, 30u);
  EXPECT_TRUE(screen_rows(buf)[17].starts_with("│S19 ")) << screen_rows(buf)[17];
  EXPECT_TRUE(styled(buf, 27, "S9 ", Color::White, Color::Blue, kBold)) << "the last visible row";

  app.selection.orders.selected = 2;  // back up: the window follows
  buf = draw(app, 100, 30);
  // Index 2 lies above the window that began at 30, so the offset drops to 2 and the selection
  // becomes the top row: second 49 - 2 = 47.
  EXPECT_EQ(app.selection.orders.offset, 2u);
  EXPECT_TRUE(styled(buf, 17, "S47 ", Color::White, Color::Blue, kBold));

  app.selection.orders.selected.reset();  // no selection: the offset stays
  buf = draw(app, 100, 30);
  EXPECT_EQ(app.selection.orders.offset, 2u);
  EXPECT_TRUE(screen_rows(buf)[17].starts_with("│S47 "));
}

// The expected rows come from footer_row, which adds the version at the right only where it fits
// behind the hints. The same App passes through disconnected, connecting and connected, and each
// state offers its own keys.
TEST(Screen, FooterShowsStatusAndHintsForEachConnectionState) {
  App app = make_app();
  app.desk.status = "Connection failed: boom";
  auto buf = draw(app, 100, 16);
  EXPECT_EQ(screen_rows(buf)[15],
            footer_row(" Connection failed: boom   c:connect  Esc:config  q:quit  ?:help", 100));
  EXPECT_TRUE(styled(buf, 15, " Connection failed: boom ", Color::White, Color::DarkGray));
  EXPECT_TRUE(styled(buf, 15, "  c:connect", Color::Gray));

  // The status is emptied first because it is drawn in front of the hints and would shift them.
  app.desk.status.clear();
  auto attempt = connecting_scene(app);
  buf = draw(app, 100, 16);
  EXPECT_EQ(screen_rows(buf)[15],
            footer_row(" connecting…  q:quit", 100));

  // Taking over a session replaces the attempt, although its sender is still in scope. The
  // connected hints need 106 columns, so this draw is wider than the two before it.
  connect_scene(app);
  buf = draw(app, 120, 16);
  EXPECT_EQ(screen_rows(buf)[15],
            footer_row(" ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  Esc:config  q:quit  ?:help", 120));
}

// Feeds events through the session's queue instead of setting the state, so the path from a broker
// event through turn_intake to the drawn cell is covered. Going stale must not discard the last
// prices: they stay on screen, gray and with their age, until the link is alive again.
TEST(Screen, AStaleConnectionDimsQuoteAndMetricsWithTheirAgeAndTurnsOrdersOff) {
  App app = make_app();
  auto [events, stream] = make_channel<BrokerEvent>();
  // connect_scene passes no event stream, so the session is taken over by hand here and the test
  // keeps the sending end.
  app.desk.session.take_over(std::make_shared<FakeHandle>("dxtrade"), std::move(stream), AppState{},
                        "dxtrade");
  SessionScene::active_symbol(app.desk.session, "AAPL");
  AccountMetrics metrics;
  metrics.equity = 1000.0;
  // Both values are queued ahead of the stale notice; a single turn_intake takes all three,
  // leaving data on screen that can then grow old.
  events.send(event::AccountMetrics{"", metrics});
  events.send(event::PriceUpdate{PriceQuote{"AAPL", 10.0, 10.5, std::nullopt, std::nullopt}});
  events.send(event::Link{event::Link::Kind::Stale, "position poll failed: timed out"});
  app.turn_intake();
  EXPECT_EQ(app.desk.status, "DXtrade connection stale: position poll failed: timed out");

  auto buf = draw(app, 140, 16);
  EXPECT_TRUE(styled(buf, 0, " STALE ", Color::Black, Color::Magenta, kBold));
  const std::string quote = screen_rows(buf)[5];
  // The age itself depends on when the test runs, so the row is checked for its fixed beginning
  // and for the unit after the number.
  EXPECT_EQ(quote.rfind("  AAPL  Bid 10.00  Ask 10.50  ", 0), 0u) << quote;
  EXPECT_NE(quote.find(" s old"), std::string::npos) << quote;
  EXPECT_TRUE(styled(buf, 5, "10.00", Color::DarkGray)) << "no price looks live";
  EXPECT_TRUE(styled(buf, 2, "1000.00", Color::DarkGray));
  EXPECT_NE(screen_rows(buf)[2].find(" s old"), std::string::npos);

  // Both a closing and a buying key must be refused. Clearing the status in each round makes sure
  // that the message comes from this key press and not from the one before.
  for (char32_t letter : {U'x', U'b'}) {
    app.desk.status.clear();
    dispatch_key(app, termkit::KeyEvent{termkit::KeyCode::Char(letter), {}});
    EXPECT_EQ(app.desk.status, kOrdersOff);
    EXPECT_EQ(app.mode, Mode::Normal) << "the order form stays closed";
  }

  // No new quote follows the Alive notice. The price turns green again and loses its age because
  // the link recovered, not because the data changed.
  events.send(event::Link{event::Link::Kind::Alive, {}});
  app.turn_intake();
  EXPECT_EQ(app.desk.status, "DXtrade data is flowing again");
  buf = draw(app, 140, 16);
  EXPECT_TRUE(styled(buf, 0, " CONNECTED ", Color::Black, Color::Green, kBold));
  EXPECT_EQ(screen_rows(buf)[5].find(" s old"), std::string::npos);
  EXPECT_TRUE(styled(buf, 5, "10.00", Color::Green, Color::Reset, kBold));
}

TEST(Screen, AJournalThatIsNotWritingKeepsItsMarkInTheHeader) {
  // Declared before the App, so the temporary directory is removed after the App and its journal
  // are gone.
  TempHome home;
  const auto blocker = home.path() / "not-a-directory";
  std::ofstream(blocker) << "a file where the journal's directory goes";
  // The journal's parent path is a regular file, so creating the directory fails with "Not a
  // directory". A permission-based obstacle would not stop a test run as root.
  App app(test_config(), ConfigEditor{}, blocker / "orders.db");
  auto [events, stream] = make_channel<BrokerEvent>();
  // A journal that cannot open does not prevent the takeover; the reason comes back as the status
  // text while the session goes on.
  const std::string status = app.desk.session.take_over(std::make_shared<FakeHandle>("dxtrade"),
                                                   std::move(stream), AppState{}, "dxtrade");
  EXPECT_EQ(status, "Journal off: Failed to create DB directory: Not a directory");
  auto buf = draw(app, 140, 16);
  EXPECT_TRUE(styled(buf, 0, " JOURNAL OFF ", Color::White, Color::Red, kBold)) << screen_rows(buf)[0];

  // Another message takes the status line; the mark stays.
  events.send(event::Link{event::Link::Kind::Stale, "position poll failed: timed out"});
  app.turn_intake();
  buf = draw(app, 140, 16);
  EXPECT_TRUE(styled(buf, 0, " JOURNAL OFF ", Color::White, Color::Red, kBold)) << screen_rows(buf)[0];

  // Once the journal can open, it writes and the mark goes.
  fs::remove(blocker);
  // The journal opens again by itself some time after the obstacle is gone, so the test polls
  // every 20 ms. The limit of 10 seconds turns a journal that stays off into a failed check below
  // instead of an endless loop.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (app.desk.session.journal_mark() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  app.turn_intake();
  buf = draw(app, 140, 16);
  EXPECT_EQ(screen_rows(buf)[0].find("JOURNAL"), std::string::npos) << screen_rows(buf)[0];
}

// The symbol contains an escape sequence that would clear a real terminal. Each cell of the buffer
// is inspected, not just the table, because the text could also appear elsewhere on the screen.
TEST(Screen, ControlCharactersFromTheBrokerNeverReachTheTerminal) {
  App app = make_app();
  SessionScene::state(app.desk.session).positions = {position("EVIL\x1b[2J", 1)};
  const auto buf = draw(app, 80, 16);
  for (const termkit::Cell& cell : buf.cells()) {
    for (char c : cell.symbol()) EXPECT_NE(c, '\x1b');
  }
}

// Each mode is drawn at each size down to zero by zero, where subtracting borders or margins from
// an unsigned width could wrap around. The width check is secondary; the point is that drawing
// returns normally.
TEST(Screen, NarrowTerminalClipsEverythingWithoutFailing) {
  App app = make_app();
  SessionScene::state(app.desk.session).positions = {position("AAPL", 1)};
  app.desk.status = "a long status text that does not fit";
  for (Mode mode : {Mode::Normal, Mode::OrderEntryPopup, Mode::AccountPopup, Mode::ConfigPopup}) {
    app.mode = mode;
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{20, 8}, {3, 2}, {1, 1}, {0, 0}}) {
      const auto buf = draw(app, w, h);
      EXPECT_EQ(buf.area().width, w);
    }
  }
  // Back to the plain screen, so that no popup covers the header. At 20 columns the text is cut in
  // mid-word, with no ellipsis.
  app.mode = Mode::Normal;
  const auto buf = draw(app, 20, 14);
  EXPECT_EQ(screen_rows(buf)[0], " dxTrade   press c t");
}

}  // namespace
}  // namespace ztx
