// Prices on the screen and in the order form at the instrument's decimals, and numbers in the
// tables shown whole at any terminal size: what the trader reads is what an order would carry.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "column_fit.hpp"
#include "order_entry.hpp"
#include "tui_support.hpp"

namespace ztx {
namespace {

using termkit::Color;
using namespace tui_test;

// A session with a currency pair quoted to 0.00001 beside stocks in cents: AAPL has no
// instrument data, TSLA says two decimals, EURUSD only gives its increment.
void fx_and_stocks(App& app) {
  connect_scene(app);
  // The row actions belong to the focused table: x:cancel is offered on the working order, and the
  // positions show no x:close.
  app.selection.focus = Focus::Orders;
  // EURUSD gives no precision, so its five decimals have to come from the increment, 0.00001.
  SessionScene::state(app.desk.session).instruments = {Instrument{.symbol = "EURUSD", .price_increment = 0.00001},
                           Instrument{.symbol = "TSLA", .precision = 2, .price_increment = 0.01}};
  SessionScene::active_symbol(app.desk.session, "EURUSD");
  // The last price has four decimals as a number and must be shown with five, 1.08460. Against the
  // cost basis the position gains 0.00007 × 25000 = 1.75.
  SessionScene::state(app.desk.session).quotes["EURUSD"] = PriceQuote{"EURUSD", 1.08453, 1.08461, 1.0846, std::nullopt};

  // AAPL gets no quote in this scene, so its last price and P&L are "--".
  Position aapl = position("AAPL", 100);
  aapl.cost = 18943.0;
  aapl.cost_basis = 189.43;
  Position eurusd = position("EURUSD", 25000);
  eurusd.cost = 27113.25;
  eurusd.cost_basis = 1.08453;
  SessionScene::state(app.desk.session).positions = {aapl, eurusd};

  // Orders are stored under the key derived from them, so each needs its own id.
  const auto add = [&](Order o) { SessionScene::orders(app.desk.session).put(order_key(o), o); };
  Order buy = filled_order("o1", "AAPL", "BUY", "OPENING", 100, 189.43, "2024-05-01T14:00:01.000Z");
  buy.limit_price = 189.43;
  add(buy);
  // This opening sale and the closing buy below make a round trip with a profit of (248.64 -
  // 186.91) × 20 = 1234.60, shown on the row of the closing order. Neither has a limit price, so
  // that column reads "--".
  add(filled_order("o2", "TSLA", "SELL", "OPENING", 20, 248.64, "2024-05-01T14:00:02.000Z"));
  add(filled_order("o3", "TSLA", "BUY", "CLOSING", 20, 186.91, "2024-05-01T14:00:03.000Z"));
  // A working order has no fill price, which gives "--" in the Fill column.
  Order working = filled_order("o4", "EURUSD", "BUY", "OPENING", 25000, std::nullopt,
                               "2024-05-01T14:00:04.000Z", "WORKING");
  working.filled_quantity = 0;
  // Needs a trailing zero to reach the pair's five decimals: 1.08450.
  working.limit_price = 1.0845;
  add(working);
}

TEST(PriceDisplay, At80x24EveryPriceHasItsInstrumentsDecimalsAndEveryNumberIsWhole) {
  App app = make_app();
  fx_and_stocks(app);
  const auto buf = draw(app, 80, 24);
  // From the quote strip down; the header and metrics above are the screen tests' business.
  const auto rows = screen_rows(buf);
  const std::vector<std::string> shown(rows.begin() + 5, rows.end());
  // At 80 columns the strip is cut off in the middle of a hotkey, while the quote in front of it
  // stays whole. The orders run from newest to oldest.
  const std::string diff = row_diff(std::vector<std::string>{
      "  EURUSD  Bid 1.08453  Ask 1.08461  Last 1.08460  │  S-!:buy×1  S-@:buy×2  M-1:s",
      "┌ Positions (2) ───────────────────────────────────────────────────────────────┐",
      "│Symbol       Qty     Cost       Cost Basis Last      Open P&L                 │",
      "│AAPL         100.0   18943.00   189.43     --        --                       │",
      "│EURUSD       25000.0 27113.25   1.08453    1.08460   +1.75000                 │",
      "│                                                                              │",
      "└──────────────────────────────────────────────────────────────────────────────┘",
      "┌ Orders (4) — Tab:switch ─────────────────────────────────────────────────────┐",
      "│Symbol Side Type  Qty     Limit   Fill   P&L      Status   Time               │",
      "│EURUSD BUY  LIMIT 25000.0 1.08450 --              WORKING  14:00:04 x:cancel  │",
      "│TSLA   BUY  LIMIT 20.0    --      186.91 +1234.60 FILLED   14:00:03           │",
      "│TSLA   SELL LIMIT 20.0    --      248.64          FILLED   14:00:02           │",
      "│AAPL   BUY  LIMIT 100.0   189.43  189.43          FILLED   14:00:01           │",
      "│                                                                              │",
      "│                                                                              │",
      "│                                                                              │",
      "│                                                                              │",
      "└──────────────────────────────────────────────────────────────────────────────┘",
      footer_row(" ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh", 80),
  }, shown);
  EXPECT_TRUE(diff.empty()) << diff;
  EXPECT_TRUE(styled(buf, 5, "1.08453", Color::Green, Color::Reset, termkit::Modifier::Bold));
  // Screen row 15 is the closing TSLA buy, the second order in the table.
  EXPECT_TRUE(styled(buf, 15, "+1234.60", Color::Green)) << "money keeps its two decimals and colour";
}

TEST(PriceDisplay, At200x50TheTablesKeepTheirProportionsAndShowTheSameNumbers) {
  App app = make_app();
  fx_and_stocks(app);
  const auto buf = draw(app, 200, 50);
  const auto rows = screen_rows(buf);
  // Pads by bytes, so the text must be plain ASCII for bytes and columns to agree, and at most 198
  // long, or the unsigned subtraction would wrap around.
  const auto framed = [](const std::string& text) { return "│" + text + std::string(198 - text.size(), ' ') + "│"; };
  // At this width the strip has room for the whole row of hotkeys.
  EXPECT_EQ(rows[5], "  EURUSD  Bid 1.08453  Ask 1.08461  Last 1.08460  │  S-!:buy×1  S-@:buy×2  M-1:sell×1  "
                     "M-2:sell×2  S-C:½close  S-X:close");
  // Neighbouring literals join into one row; the commas separate the rows, the first of which is
  // the column heads.
  const std::vector<std::string> positions = {
      "Symbol                             Qty                   Cost                         Cost Basis        "
      "           Last                     Open P&L",
      "AAPL                               100.0                 18943.00                     189.43            "
      "           --                       --",
      "EURUSD                             25000.0               27113.25                     1.08453           "
      "           1.08460                  +1.75000",
  };
  const std::vector<std::string> orders = {
      "Symbol             Side          Type          Qty           Limit           Fill            P&L            "
      "   Status                 Time",
      "EURUSD             BUY           LIMIT         25000.0       1.08450         --                             "
      "   WORKING                14:00:04               x:cancel",
      "TSLA               BUY           LIMIT         20.0          --              186.91          +1234.60       "
      "   FILLED                 14:00:03",
      "TSLA               SELL          LIMIT         20.0          --              248.64                         "
      "   FILLED                 14:00:02",
      "AAPL               BUY           LIMIT         100.0         189.43          189.43                         "
      "   FILLED                 14:00:01",
  };
  // Row 6 is the table's top border, so the column heads are on row 7 and the positions follow.
  for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(rows[7 + i], framed(positions[i]));
  // The row after the second position is empty, so no further position is drawn.
  EXPECT_EQ(rows[10], framed(""));
  // Checked by its start only, since the border goes on to the right edge.
  EXPECT_TRUE(rows[23].starts_with("┌ Orders (4) — Tab:switch ─")) << rows[23];
  for (std::size_t i = 0; i < orders.size(); ++i) EXPECT_EQ(rows[24 + i], framed(orders[i]));
  EXPECT_EQ(rows[29], framed(""));
}

// The frame leaves 28 columns. The text columns, Symbol included, are gone, and a number that does
// not fit is drawn as # signs, because a cut number could be read as another price. A "--" still
// fits in two columns and is shown as it is.
TEST(PriceDisplay, WhereTheRowIsShortTextGivesWayAndANumberWithoutRoomIsAMarker) {
  App app = make_app();
  fx_and_stocks(app);
  const auto buf = draw(app, 30, 24);
  const auto rows = screen_rows(buf);
  // Twelve rows: the whole positions table, then the orders table down to its last order, without
  // its bottom border.
  const std::vector<std::string> tables(rows.begin() + 6, rows.begin() + 18);
  EXPECT_EQ(tables, (std::vector<std::string>{
                        "┌ Positions (2) ─────────────┐",
                        "│Qty     Cost     Cost La Ope│",
                        "│100.0   18943.00 #### -- -- │",
                        "│25000.0 27113.25 #### ## ###│",
                        "│                            │",
                        "└────────────────────────────┘",
                        "┌ Orders (4) — Tab:switch ───┐",
                        "│Qty     Limit   Fill   P&L  │",
                        "│25000.0 1.08450 --          │",
                        "│20.0    --      186.91 #####│",
                        "│20.0    --      248.64      │",
                        "│100.0   189.43  189.43      │",
                    }));
}

// The widest price, 1.08453, needs seven columns, and the cases shrink the table until even that
// is not there.
TEST(PriceDisplay, ColumnsFitTheirNumbersFirstAtEveryWidth) {
  // The last value is the column's share of the width. At 30 columns two gaps leave 28, which
  // divide into 14, 7 and 7.
  constexpr TableColumn columns[] = {{"Name", ColumnKind::Text, 50},
                                     {"Price", ColumnKind::Number, 25},
                                     {"Note", ColumnKind::Text, 25}};
  // At 20 columns the price keeps its seven and the two texts share the other eleven as 7 and 4.
  // At 8, two gaps would leave six, too few for the price, so the text columns are dropped. At 5
  // both prices become markers.
  const struct {
    uint16_t width;
    std::vector<std::string> lines;
  } cases[] = {
      {30, {"Name           Price   Note   ", "Apple Inc.     189.43  working", "Euro           1.08453 ok     "}},
      {20, {"Name    Price   Note", "Apple I 189.43  work", "Euro    1.08453 ok  "}},
      {16, {"Name Price   Not", "Appl 189.43  wor", "Euro 1.08453 ok "}},
      {12, {"Na Price   N", "Ap 189.43  w", "Eu 1.08453 o"}},
      {8, {"Price   ", "189.43  ", "1.08453 "}},  // the text columns and their gaps gave way
      {5, {"Price", "#####", "#####"}},            // never "1.084"
  };
  for (const auto& c : cases) {
    termkit::Table table;
    // The rows go in before the fit, because the width the numbers need is found from them.
    table.rows = {termkit::Row({"Apple Inc.", "189.43", "working"}), termkit::Row({"Euro", "1.08453", "ok"})};
    fit_columns(table, columns, c.width, {});
    // Three rows high: the column heads and the two data rows.
    termkit::Buffer buf(termkit::Rect{0, 0, c.width, 3});
    table.render(buf.area(), buf);
    EXPECT_EQ(buf.to_lines(), c.lines) << "width " << c.width;
  }
}

// Draws the same quote three times and changes only the instrument data between frames, so
// decimals remembered from an earlier frame would show up as a difference.
TEST(PriceDisplay, AnInstrumentArrivingAfterTheFirstFrameIsShownAtItsDecimals) {
  App app = make_app();
  // Without hotkeys the strip holds nothing but the quote, and the whole row can be compared.
  app.config.hotkeys.clear();
  SessionScene::active_symbol(app.desk.session, "EURUSD");
  SessionScene::state(app.desk.session).quotes["EURUSD"] = PriceQuote{"EURUSD", 1.08453, 1.08461, 1.0846, std::nullopt};
  // With no instrument yet, prices fall back to two decimals, which makes bid and ask look alike.
  EXPECT_EQ(screen_rows(draw(app, 80, 16))[5], "  EURUSD  Bid 1.08  Ask 1.08  Last 1.08");

  SessionScene::state(app.desk.session).apply(event::Instruments{{Instrument{.symbol = "EURUSD", .price_increment = 0.00001}}});
  EXPECT_EQ(screen_rows(draw(app, 80, 16))[5], "  EURUSD  Bid 1.08453  Ask 1.08461  Last 1.08460");

  // The second event for the same symbol must replace the first: at four decimals 1.08453 becomes
  // 1.0845 and 1.08461 becomes 1.0846.
  SessionScene::state(app.desk.session).apply(
      event::Instruments{{Instrument{.symbol = "EURUSD", .precision = 4, .price_increment = 0.0001}}});
  EXPECT_EQ(screen_rows(draw(app, 80, 16))[5], "  EURUSD  Bid 1.0845  Ask 1.0846  Last 1.0846")
      << "a replaced instrument";
}

// A buy is offered the ask and a sell the bid. With neither side quoted, as for XYZ, the last
// price is used.
TEST(PriceDisplay, TheOrderFormOffersTheQuoteAtTheInstrumentsDecimals) {
  // Hides any helper of the same name inside this test, so that each side of the quote can be left
  // out.
  const auto quote = [](const char* symbol, std::optional<double> bid, std::optional<double> ask,
                        std::optional<double> last) {
    return PriceQuote{symbol, bid, ask, last, std::nullopt};
  };
  // The price is compared as text, because the decimals are the point: 1.0845 must read 1.08450,
  // an increment of 5 gives no decimals, one of 0.25 gives two, and a precision of 3 rounds
  // 12.3456 to 12.346.
  const struct {
    OrderSide side;
    std::optional<Instrument> instrument;
    PriceQuote quote;
    const char* price;
  } cases[] = {
      {OrderSide::Buy, Instrument{.symbol = "EURUSD", .price_increment = 0.00001},
       quote("EURUSD", 1.08453, 1.08461, std::nullopt), "1.08461"},
      {OrderSide::Sell, Instrument{.symbol = "EURUSD", .price_increment = 0.00001},
       quote("EURUSD", 1.0845, 1.08461, std::nullopt), "1.08450"},
      {OrderSide::Buy, std::nullopt, quote("AAPL", 189.4, 189.5, std::nullopt), "189.50"},
      {OrderSide::Buy, Instrument{.symbol = "NK", .price_increment = 5.0},
       quote("NK", 38120, 38125, std::nullopt), "38125"},
      {OrderSide::Sell, Instrument{.symbol = "ES", .price_increment = 0.25},
       quote("ES", 5301.25, 5301.5, std::nullopt), "5301.25"},
      {OrderSide::Sell, Instrument{.symbol = "XYZ", .precision = 3},
       quote("XYZ", std::nullopt, std::nullopt, 12.3456), "12.346"},
  };
  for (const auto& c : cases) {
    // A new app for each case, so no instrument or form text carries over from the one before.
    App app = make_app();
    connect_scene(app);
    SessionScene::active_symbol(app.desk.session, c.quote.symbol);
    // The AAPL case has no instrument, and its 189.5 is offered with the default two decimals as
    // 189.50.
    if (c.instrument) SessionScene::state(app.desk.session).instruments = {*c.instrument};
    SessionScene::state(app.desk.session).quotes[c.quote.symbol] = c.quote;
    // The price is filled in when the form opens, so the quote and the instrument have to be in
    // the session before this call.
    open_order_entry(app.order_entry, app.desk, app.mode, selected_symbol(app), c.side);
    EXPECT_EQ(app.order_entry.price, c.price) << c.quote.symbol;
  }
}

}  // namespace
}  // namespace ztx
