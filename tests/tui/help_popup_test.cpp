// The help popup: `?` lists the keys of the screen it was opened on and the hotkeys as read from
// the configuration, shows a status too long for the footer in full, and Esc or `?` closes it.
#include "help_popup.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "run_tui.hpp"
#include "tui_support.hpp"

namespace ztx {
namespace {

using termkit::KeyCode;
using termkit::KeyEvent;
using termkit::NamedKey;
using namespace tui_test;

KeyEvent press(KeyCode code) { return KeyEvent{code, {}}; }
KeyEvent question() { return press(KeyCode::Char(U'?')); }

// Looks within one row at a time, so text that wraps onto a second row is not found as a whole.
bool shows(const termkit::Buffer& buf, std::string_view text) {
  const auto rows = screen_rows(buf);
  return std::any_of(rows.begin(), rows.end(),
                     [&](const std::string& row) { return row.find(text) != std::string::npos; });
}

TEST(HelpPopup, ListsEachHotkeyWithActionQuantityAndOffsetAsRead) {
  // The fields are key, action, quantity, price offset and offset in ticks. No quantity reads as
  // ×1, and no offset leaves the bare ask for a buy or bid for a sell.
  const std::vector<HotkeyBinding> bindings = {
      {"F5", "limit_buy", 3.0, std::nullopt},
      {"Shift+F5", "limit_sell", std::nullopt, -0.1},
      {"Alt+1", "limit_sell", 2.0, std::nullopt, 5},
      {"Alt+z", "close_half", std::nullopt, std::nullopt},
  };
  // Without a desk there is no symbol or quote to price against, so the texts stop at the formula.
  const auto sections = help_sections(Mode::Normal, bindings);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].title, "Keys");
  const std::vector<HelpEntry>& hotkeys = sections[1].entries;
  // Must be fatal: the loop below indexes `expected`, which has four rows, by the number of
  // hotkeys.
  ASSERT_EQ(hotkeys.size(), 4u);
  const std::pair<std::string, std::string> expected[] = {
      {"F5", "buy ×3 @ ask"},
      {"Shift+F5", "sell ×1 @ bid - 0.1"},
      {"Alt+1", "sell ×2 @ bid + 5 ticks"},
      {"Alt+z", "close half of the position"},
  };
  for (std::size_t i = 0; i < hotkeys.size(); ++i) {
    EXPECT_EQ(hotkeys[i].key, expected[i].first);
    EXPECT_EQ(hotkeys[i].what, expected[i].second);
  }
  // With no bindings the second section is still there and holds an entry saying so.
  EXPECT_EQ(help_sections(Mode::Normal, {})[1].entries[0].what, "none configured");
}

TEST(HelpPopup, SaysWhatEachBindingWouldSendOnTheActiveSymbol) {
  App app = make_app();
  SessionScene::active_symbol(app.desk.session, "EURUSD");
  Instrument eurusd;
  eurusd.symbol = "EURUSD";
  // The tick size turns ticks into a price: 1.08638 + 5 × 0.00001 = 1.08643. The plain offset of
  // 0.05 is added as it is, giving 1.13638.
  eurusd.price_increment = 0.00001;
  SessionScene::state(app.desk.session).instruments = {eurusd};
  SessionScene::state(app.desk.session).quotes["EURUSD"] = PriceQuote{"EURUSD", 1.08638, 1.0864, std::nullopt, std::nullopt};
  const std::vector<HotkeyBinding> bindings = {
      {"Alt+1", "limit_sell", 1.0, std::nullopt, 5},
      {"Alt+2", "limit_sell", 1.0, 0.05},
      {"F5", "limit_buy", 2.0, std::nullopt},
  };
  // Passing the desk puts the active symbol into the title and the resulting price after each
  // formula.
  const auto sections = help_sections(Mode::Normal, bindings, &app.desk);
  EXPECT_EQ(sections[1].title, "Hotkeys (on EURUSD)");
  const std::vector<HelpEntry>& entries = sections[1].entries;
  ASSERT_EQ(entries.size(), 3u);
  // Five ticks of a currency pair, not five cents: the price offset of old is 500 pips away.
  EXPECT_EQ(entries[0].what, "sell ×1 @ bid + 5 ticks = 1.08643");
  EXPECT_EQ(entries[1].what, "sell ×1 @ bid + 0.05 = 1.13638");
  // The ask 1.0864 is written with five decimals, as fine as the tick.
  EXPECT_EQ(entries[2].what, "buy ×2 @ ask = 1.08640");
}

TEST(HelpPopup, QuestionMarkOpensOverTheScreenAndEscOrQuestionMarkCloses) {
  // A fresh app for each closer, so that both start from a closed popup; `?` opens as well as
  // closes.
  for (const KeyEvent& closer : {press(NamedKey::Esc), question()}) {
    App app = make_app();
    EXPECT_FALSE(shows(draw(app, 100, 40), " Help "));
    EXPECT_EQ(dispatch_key(app, question()), KeyOutcome::Continue);
    const auto buf = draw(app, 100, 40);
    EXPECT_TRUE(shows(buf, " Help "));
    EXPECT_TRUE(shows(buf, "Tab           switch between positions, orders and watchlist"));
    EXPECT_TRUE(shows(buf, "+             watch a symbol"));
    EXPECT_TRUE(shows(buf, "- / Delete    stop watching the selected watchlist symbol"));
    EXPECT_TRUE(shows(buf, "Shift+!       buy ×1 @ ask"));
    EXPECT_TRUE(shows(buf, "Alt+1         sell ×1 @ bid + 5 ticks"));
    (void)dispatch_key(app, press(KeyCode::Char(U'b')));
    // Help is a flag beside the mode, `help_open`, not a mode of its own, so the mode under it
    // must stay as it was.
    EXPECT_EQ(app.mode, Mode::Normal) << "keys other than the closers do nothing while it is open";
    (void)dispatch_key(app, closer);
    EXPECT_FALSE(shows(draw(app, 100, 40), " Help "));
    EXPECT_EQ(app.mode, Mode::Normal);
  }
}

// The same key has two meanings: in the account popup it opens help without the hotkey section, in
// a text field of the configuration editor it is a character.
TEST(HelpPopup, TheAccountPopupHasItsOwnKeysAndTheFormsTypeTheQuestionMark) {
  App app = make_app();
  app.mode = Mode::AccountPopup;
  (void)dispatch_key(app, question());
  auto buf = draw(app, 100, 40);
  EXPECT_TRUE(shows(buf, "Enter         switch to it"));
  EXPECT_FALSE(shows(buf, "Hotkeys"));
  (void)dispatch_key(app, press(NamedKey::Esc));
  EXPECT_EQ(app.mode, Mode::AccountPopup) << "closing the help leaves the popup under it open";

  app.mode = Mode::ConfigPopup;
  // Url takes any text, whereas the editor's default field, Broker, ignores characters other than
  // space and would not show where the key went.
  app.config_editor.field = ConfigField::Url;
  (void)dispatch_key(app, question());
  EXPECT_FALSE(app.help_open);
  EXPECT_EQ(app.config_editor.url, "?");
}

TEST(HelpPopup, AStatusTooLongForTheFooterEndsThereWithAPointerAndShowsWholeInTheHelp) {
  App app = make_app();
  app.desk.status =
      "Error: HTTP error: HTTP 400 from http://127.0.0.1:37367/api/orders/single: "
      "{\"description\":\"Unknown symbol ZZZZ\"}";
  auto rows = screen_rows(draw(app, 80, 40));
  const std::string& footer = rows.back();
  EXPECT_TRUE(footer.starts_with(" Error: HTTP error: HTTP 400 from http://127.0.0.1:37367/api/orders/"))
      << footer;
  EXPECT_TRUE(footer.ends_with("… (?:more)")) << footer;
  // Of 80 columns, one is the leading blank, 68 hold the message, ten the pointer "… (?:more)",
  // and the last stays blank.
  EXPECT_EQ(termkit::display_width(footer), 79u) << "the status span fills the row but its last blank";

  (void)dispatch_key(app, question());
  const auto buf = draw(app, 80, 40);
  // The help wraps the message, so its start and its end are looked for separately.
  EXPECT_TRUE(shows(buf, "Last message"));
  EXPECT_TRUE(shows(buf, "Error: HTTP error: HTTP 400 from"));
  EXPECT_TRUE(shows(buf, "symbol ZZZZ\"}")) << "the end the footer cut off, wrapped onto its own line";

  app.desk.status = "Refreshed";
  // Assigning to `rows` replaces the string `footer` refers to, so the last row is fetched anew.
  // The help is still open here and leaves the footer visible.
  rows = screen_rows(draw(app, 80, 40));
  EXPECT_TRUE(rows.back().starts_with(" Refreshed   c:connect")) << "a short status stays whole";
}

}  // namespace
}  // namespace ztx
