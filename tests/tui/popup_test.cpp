// The three popups drawn over the screen: order entry, account switch and configuration, their
// sizes in small terminals, cursors, choices and the masked password.
#include <gtest/gtest.h>

#include "tui_support.hpp"

namespace ztx {
namespace {

using termkit::Color;
using termkit::Modifier;
using termkit::Rect;
using namespace tui_test;


// Draws the app into an in-memory screen of a fixed size and compares the popup's rectangle row by
// row, then spot-checks colours. Each drawing test sets the popup's mode and fields directly on
// the app, with no keys pressed, and draws again after a change to see the next state. row_diff
// gives an empty string when the rows match. The row numbers given to styled count from the top of
// the screen, while indexes into region_rows count from the popup's top border. This first test
// checks the placing on its own.
TEST(PopupRect, CentresAndClipsToTheArea) {
  struct Case {
    int w, h;
    Rect area;
    Rect want;
  };
  // Spare space is halved and rounded down, then added to the area's origin: in the second case x
  // = 2 + (100 - 51) / 2 = 26 and y = 3 + (30 - 11) / 2 = 12. A popup larger than the area takes
  // the whole area, and an empty one sits at the centre with no size.
  for (const Case& c : {
           Case{50, 10, Rect{0, 0, 100, 30}, Rect{25, 10, 50, 10}},
           Case{51, 11, Rect{2, 3, 100, 30}, Rect{26, 12, 51, 11}},
           Case{120, 40, Rect{0, 0, 100, 30}, Rect{0, 0, 100, 30}},
           Case{0, 0, Rect{0, 0, 10, 10}, Rect{5, 5, 0, 0}},
       }) {
    EXPECT_EQ(popup_rect(c.w, c.h, c.area), c.want) << c.w << "x" << c.h;
  }
}

TEST(Popups, OrderEntryShowsQuoteFieldsChoicesAndCursor) {
  App app = make_app();
  app.mode = Mode::OrderEntryPopup;
  app.order_entry.symbol = "AAPL";
  // The blanks must not push the cursor away from the digit: the row below shows 5 with the cursor
  // right after it.
  app.order_entry.quantity = "5  ";
  app.order_entry.price = "10.50";
  app.order_entry.field = OrderField::Quantity;
  app.order_entry.side = OrderSide::Sell;
  // A market order still shows the price field with what was typed in it.
  app.order_entry.order_type = OrderKind::Market;
  SessionScene::state(app.desk.session).quotes["AAPL"] = PriceQuote{"AAPL", 10.0, 10.5, 10.25, std::nullopt};
  auto buf = draw(app, 100, 20);
  // On 100 columns the form is 86 wide and 8 high, centred at x = (100 - 86) / 2 = 7 and y = (20 -
  // 8) / 2 = 6. Screen row 6 is therefore its top border.
  const Rect popup{7, 6, 86, 8};
  EXPECT_EQ(row_diff(std::vector<std::string>{
      "┌ Order Entry ───────────────────────────────────────────────────────────────────────┐",
      "│  AAPL  Bid 10.00  Ask 10.50  Last 10.25                                            │",
      "│                                                                                    │",
      "│  Symbol AAPL           Qty 5▌   Price 10.50                                        │",
      "│  Side  BUY | SELL     Type  LIMIT | MARKET     TIF  DAY | GTC      SEND            │",
      "│  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back                          │",
      "│                                                                                    │",
      "└────────────────────────────────────────────────────────────────────────────────────┘",
  }, region_rows(buf, popup)), "");
  EXPECT_TRUE(styled(buf, 6, "┌", Color::Cyan));
  EXPECT_TRUE(styled(buf, 7, "AAPL", Color::Cyan, Color::Reset, kBold));
  // The bid is green and the ask red, whichever side the order is on.
  EXPECT_TRUE(styled(buf, 7, "10.00", Color::Green, Color::Reset, kBold));
  EXPECT_TRUE(styled(buf, 7, "10.50", Color::Red, Color::Reset, kBold));
  EXPECT_TRUE(styled(buf, 9, "AAPL        ", Color::White)) << "unfocused fields are padded";
  EXPECT_TRUE(styled(buf, 9, "5▌", Color::Black, Color::White, kBold)) << "trailing blanks dropped";
  // Side is not focused, so its unchosen option is grey. The chosen one stands out by its
  // background, red for SELL.
  EXPECT_TRUE(styled(buf, 10, " BUY ", Color::Gray));
  EXPECT_TRUE(styled(buf, 10, " SELL ", Color::Black, Color::Red, kBold));
  EXPECT_TRUE(styled(buf, 10, " MARKET ", Color::Black, Color::Yellow, kBold));
  EXPECT_TRUE(styled(buf, 10, " DAY ", Color::Black, Color::Blue, kBold));
  // SEND has its background although the focus is on the quantity.
  EXPECT_TRUE(styled(buf, 10, " SEND ", Color::Black, Color::Cyan, kBold));

  // The second frame moves the focus to Type, sets a message and removes the quote, three changes
  // that each show on a different row.
  app.order_entry.field = OrderField::Type;
  app.order_entry.message = "Enter valid price";
  SessionScene::state(app.desk.session).quotes.clear();
  buf = draw(app, 100, 20);
  EXPECT_EQ(region_rows(buf, popup)[1], "│  AAPL  no quote yet                                                                │");
  // The message takes the row of the key hints, so the popup's height does not change.
  EXPECT_EQ(region_rows(buf, popup)[5], "│  Enter valid price                                                                 │");
  EXPECT_TRUE(styled(buf, 11, "Enter valid price", Color::White, Color::Reset, kBold));
  EXPECT_TRUE(styled(buf, 10, " LIMIT ", Color::White)) << "the focused choice's other option";
  // Side is still unfocused and keeps its grey, so the brighter white belongs to the focused
  // choice alone.
  EXPECT_TRUE(styled(buf, 10, " BUY ", Color::Gray));

  // With no symbol the line asks for one, in place of the "no quote yet" shown a frame earlier.
  app.order_entry.symbol.clear();
  buf = draw(app, 100, 20);
  EXPECT_EQ(region_rows(buf, popup)[1], "│  type a symbol, then Tab to Qty                                                    │");
}

TEST(Popups, OrderEntryShrinksToTheWidthOfANarrowTerminal) {
  App app = make_app();
  app.mode = Mode::OrderEntryPopup;
  const auto buf = draw(app, 40, 20);
  // Width 40 - 4 = 36 columns, centred.
  EXPECT_EQ(region_rows(buf, Rect{2, 6, 36, 1})[0], "┌ Order Entry ─────────────────────┐");
  // Column 1 is the last one left of the border at x = (40 - 36) / 2 = 2, so it must be blank.
  EXPECT_EQ(buf.at(1, 6).symbol(), " ");
}

TEST(Popups, AccountPopupListsWhatFitsWithMarkerAndCursor) {
  App app = make_app();
  app.mode = Mode::AccountPopup;
  // A2 has no second name, so its id is shown twice. A3 does not say whether it is a paper account
  // and is shown as LIVE, the more cautious reading.
  SessionScene::state(app.desk.session).accounts = {account("A1", "DU1", true), account("A2", std::nullopt, false),
                        account("A3", "U3", std::nullopt)};
  // The current account and the cursor are set to different rows, so the marker and the highlight
  // can be told apart.
  SessionScene::state(app.desk.session).current_account = account("A2", std::nullopt, false);
  app.account_cursor = 0;
  auto buf = draw(app, 60, 20);
  // Seven rows: two borders, three accounts, a blank and the hint. Centred, that gives y = (20 -
  // 7) / 2 = 6, rounded down.
  const Rect popup{5, 6, 50, 7};
  EXPECT_EQ(row_diff(std::vector<std::string>{
      "┌ Switch Account ────────────────────────────────┐",
      "│  A1 · DU1 · PAPER                              │",
      "│● A2 · A2 · LIVE                                │",
      "│  A3 · U3 · LIVE                                │",
      "│                                                │",
      "│ ↑↓:select  Enter:switch  Esc:cancel            │",
      "└────────────────────────────────────────────────┘",
  }, region_rows(buf, popup)), "");
  // The highlight follows the cursor, and the next check shows that the current account is only
  // bold.
  EXPECT_TRUE(styled(buf, 7, "  A1 · DU1 · PAPER", Color::Black, Color::Cyan, kBold));
  EXPECT_TRUE(styled(buf, 8, "● A2 · A2 · LIVE", Color::White, Color::Reset, kBold));
  EXPECT_TRUE(styled(buf, 9, "  A3 · U3 · LIVE", Color::White));
  EXPECT_TRUE(styled(buf, 11, " ↑↓:select", Color::Gray));

  // Five rows of height: the inner area holds two accounts and the hint.
  buf = draw(app, 60, 5);
  EXPECT_EQ(row_diff(std::vector<std::string>{
      "┌ Switch Account ────────────────────────────────┐",
      "│  A1 · DU1 · PAPER                              │",
      "│● A2 · A2 · LIVE                                │",
      "│ ↑↓:select  Enter:switch  Esc:cancel            │",
      "└────────────────────────────────────────────────┘",
  }, region_rows(buf, Rect{5, 0, 50, 5})), "");
}

// The password must not appear in any row. Only the focused field, Username, carries the cursor,
// and empty fields can show a hint at the right edge.
TEST(Popups, ConfigurationForDxtradeMasksThePasswordAndShowsTheCursor) {
  App app = make_app();
  app.mode = Mode::ConfigPopup;
  app.config_editor.url = "https://trade.example";
  app.config_editor.username = "trader";
  // The mask has one asterisk per byte, so these six letters give seven, because é takes two bytes
  // in UTF-8.
  app.config_editor.password = "sécret";  // 7 bytes
  app.config_editor.field = ConfigField::Username;
  app.config_editor.debug_log = "~/ztx.log";
  auto buf = draw(app, 80, 20);
  // Centred on 80 by 20: x = (80 - 66) / 2 = 7 and y = (20 - 16) / 2 = 2, so popup row n is screen
  // row n + 2.
  const Rect popup{7, 2, 66, 16};
  EXPECT_EQ(row_diff(std::vector<std::string>{
      "┌ Configuration ─────────────────────────────────────────────────┐",
      "│                                                                │",
      "│  Broker     dxTrade  |  IBKR    ←→/Space:toggle                │",
      "│                                                                │",
      "│  URL       https://trade.example                               │",
      "│  Username  trader▌                                             │",
      "│  Password  *******                                             │",
      "│                                                                │",
      "│  Account                                               optional│",
      "│  Allow live No   |  Yes                                        │",
      "│  Debug log ~/ztx.log                                empty = off│",
      "│                                                                │",
      "│  Tab:next field   Enter:save   Esc:cancel                      │",
      "│                                                                │",
      "│                                                                │",
      "└────────────────────────────────────────────────────────────────┘",
  }, region_rows(buf, popup)), "");
  EXPECT_TRUE(styled(buf, 4, " dxTrade ", Color::Black, Color::Cyan, kBold));
  // An unchosen option without focus is dark grey here, where the order form uses a lighter grey.
  EXPECT_TRUE(styled(buf, 4, " IBKR ", Color::DarkGray));
  EXPECT_TRUE(styled(buf, 7, "trader▌", Color::Black, Color::White, kBold));
  EXPECT_TRUE(styled(buf, 6, "https://trade.example", Color::White));
  // Allow live was not set in this test, and the choice stands at No.
  EXPECT_TRUE(styled(buf, 11, " No  ", Color::Black, Color::Cyan, kBold));
  EXPECT_TRUE(styled(buf, 11, " Yes", Color::DarkGray));
}

// The broker choice changes which fields follow it: Gateway and Client ID take the rows of URL and
// Username, and the password's row is left blank.
TEST(Popups, ConfigurationForIbkrShowsGatewayAndClientIdAndFocusedChoices) {
  App app = make_app();
  app.mode = Mode::ConfigPopup;
  app.config_editor.ibkr = true;
  app.config_editor.gateway = "127.0.0.1:4002";
  // The client id is held as text and drawn as typed, sign included.
  app.config_editor.client_id = "-1";
  app.config_editor.allow_live = true;
  app.config_editor.field = ConfigField::AllowLive;
  app.config_editor.message = "Gateway address is required";
  const auto buf = draw(app, 80, 20);
  const auto rows = region_rows(buf, Rect{7, 2, 66, 16});
  EXPECT_EQ(rows[4], "│  Gateway   127.0.0.1:4002                                      │");
  // The hint about an empty field stays at the right edge even when the field has a value.
  EXPECT_EQ(rows[5], "│  Client ID -1                                      empty = 2001│");
  EXPECT_EQ(rows[6], "│                                                                │");
  // The message replaces the key hints on this row, as in the order form.
  EXPECT_EQ(rows[12], "│  Gateway address is required                                   │");
  EXPECT_TRUE(styled(buf, 4, " IBKR ", Color::Black, Color::Cyan, kBold));
  EXPECT_TRUE(styled(buf, 4, " dxTrade ", Color::DarkGray)) << "the broker choice is not focused";
  EXPECT_TRUE(styled(buf, 11, " Yes", Color::Black, Color::Cyan, kBold));
  // White marks the unchosen option of the focused choice; the same state without focus, dxTrade
  // above, is dark grey.
  EXPECT_TRUE(styled(buf, 11, " No  ", Color::White)) << "focused choice, other option";
  EXPECT_TRUE(styled(buf, 14, "  Gateway address is required", Color::White, Color::Reset, kBold));
}

}  // namespace
}  // namespace ztx
