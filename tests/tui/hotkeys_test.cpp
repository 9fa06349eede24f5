/*
 * Follows a hotkey from its text in the config to the order the broker receives. The chord tests
 * call the parser, the matcher and the start-up check directly. The HotkeyTest cases press keys on
 * an app joined to a fake broker, then compare the orders it recorded with the status line. A key
 * press only starts an order, so a test has to settle the app before it reads the outcome; the
 * last test holds the answer back to see the state in between.
 */
#include "hotkeys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "debug_log.hpp"
#include "keys.hpp"
#include "tui/fake_broker.hpp"

namespace ztx {
namespace {

using testing::kBrokerDown;
using testing::settle;
using termkit::KeyEvent;
using termkit::KeyMod;
using termkit::Modifiers;
using termkit::NamedKey;
using testing::PlacedOrder;
using testing::position;
using testing::press;
using testing::quote;


// The chord is kept as raw text, so names that do not parse can be rows too; they are expected to
// match nothing.
struct ChordCase {
  std::string chord;
  KeyEvent key;
  bool matches;
};

// A key matches when its modifiers equal the chord's, or would do so with Shift added. So
// "Shift+C" takes a C reported with or without Shift, while "C" refuses a C reported with it, and
// "Alt+2" refuses Alt and Shift together. The character itself has to be equal: c is not C. An
// unknown modifier such as "Hyper" does not stop a match here; the start-up check is what names
// it.
TEST(HotkeyChord, MatchesTheKeyWithItsModifiersOrWithShiftAdded) {
  const Modifiers shift = KeyMod::Shift;
  const Modifiers alt = KeyMod::Alt;
  const ChordCase cases[] = {
      {"Shift+!", press(U'!'), true},
      {"Shift+!", press(U'!', shift), true},
      {"Alt+2", press(U'2', alt), true},
      {"Alt+2", press(U'2'), false},
      {"Alt+2", press(U'2', KeyMod::Alt | KeyMod::Shift), false},
      {"Shift+C", press(U'C', shift), true},
      {"Shift+C", press(U'C'), true},
      {"Shift+C", press(U'c'), false},
      {"C", press(U'C'), true},
      {"C", press(U'C', shift), false},
      {"Ctrl+Alt+x", press(U'x', KeyMod::Ctrl | KeyMod::Alt), true},
      {"Alt+Ctrl+x", press(U'x', KeyMod::Ctrl | KeyMod::Alt), true},
      {"Hyper+1", press(U'1'), true},
      {"+1", press(U'1'), true},
      {"Space", press(U' '), true},
      {"Enter", press(NamedKey::Enter), true},
      {"Shift+Tab", press(NamedKey::Tab, shift), true},
      {"Left", press(NamedKey::Left), true},
      {"enter", press(NamedKey::Enter), false},
      {"F5", press(U'F'), false},
      {"F5", KeyEvent{termkit::KeyCode::F(5), {}}, true},
      {"Shift+F5", KeyEvent{termkit::KeyCode::F(5), shift}, true},
      {"Ctrl+F12", KeyEvent{termkit::KeyCode::F(12), KeyMod::Ctrl}, true},
      {"F5", KeyEvent{termkit::KeyCode::F(6), {}}, false},
      {"", press(U'+'), false},
      {"Shift+", press(U'+', shift), false},
      {"é", press(U'é'), false},
  };
  for (const ChordCase& c : cases) {
    EXPECT_EQ(chord_matches(c.chord, c.key), c.matches) << '"' << c.chord << '"';
  }
}

TEST(HotkeyChord, UnusableNamesParseToNothing) {
  // The order in which modifiers are written does not matter, since they are joined into one set
  // of flags.
  EXPECT_EQ(parse_chord("Ctrl+Shift+Up"),
            (Chord{NamedKey::Up, Modifiers(KeyMod::Ctrl | KeyMod::Shift)}));
  // Key names are case-sensitive, function keys run from F1 to F12 without a leading zero, and a
  // single character has to be ASCII.
  for (const char* text : {"", "Shift+", "PageUp", "ab", "é", "Alt+SPACE", "F0", "F13", "F05", "Fx"}) {
    EXPECT_FALSE(parse_chord(text)) << text;
  }
}

TEST(HotkeyChord, TheFirstMatchingBindingWins) {
  // An @ reported without Shift fits both bindings, the second one exactly. The place in the list
  // decides, not the closer fit.
  const auto hotkeys = read_hotkeys({
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"@", "limit_sell", 1.0, std::nullopt},
  });
  ASSERT_TRUE(hotkeys);
  const Hotkey* found = find_hotkey(*hotkeys, press(U'@'));
  // The result points into the list itself, so it is good only as long as that list lives
  // unchanged.
  ASSERT_EQ(found, &hotkeys->at(0));
  EXPECT_EQ(found->action, HotkeyAction::LimitBuy);
  EXPECT_EQ(found->quantity, 2.0);
  EXPECT_EQ(find_hotkey(*hotkeys, press(U'#')), nullptr);
}

TEST(HotkeyChord, BindingsThatCannotWorkAreNamedAtStartUp) {
  EXPECT_EQ(hotkey_problem(default_hotkeys()), std::nullopt);
  // These come close to fixed keys and are still usable. Ctrl+a is free although Alt+a is not,
  // Shift+A is a capital and so another character than a, and Alt+- is free although Shift+- is
  // not. Which modifiers a fixed key ignores therefore differs from key to key.
  EXPECT_EQ(hotkey_problem({{"F5", "close_position", {}, {}}, {"Ctrl+Shift+F12", "limit_buy", 1.0, {}},
                            {"Alt+Space", "limit_sell", 1.0, {}}, {"Ctrl+a", "limit_buy", 1.0, {}},
                            {"Shift+A", "limit_sell", 1.0, {}}, {"Alt+-", "close_half", {}, {}}}),
            std::nullopt);
  struct Case {
    HotkeyBinding binding;
    std::string problem;
  };
  const Case cases[] = {
      {{"F13", "limit_buy", 1.0, {}},
       "hotkeys[1]: unknown key \"F13\" (a character, F1–F12, Enter, Esc, Tab, Backspace, Up, "
       "Down, Left, Right or Space)"},
      {{"Shfit+!", "limit_buy", 1.0, {}},
       "hotkeys[1]: unknown modifier \"Shfit\" in key \"Shfit+!\" (Shift, Alt, Ctrl)"},
      {{"Alt+1", "limit_bye", 1.0, {}},
       "hotkeys[1]: unknown action \"limit_bye\" (limit_buy, limit_sell, close_half, "
       "close_position)"},
      // Shown but never fired: a fixed key answers these first.
      {{"Alt+a", "limit_buy", 3.0, {}},
       "hotkeys[1]: \"Alt+a\" is the fixed key a — the binding would never fire"},
      {{"Shift+Tab", "limit_buy", 1.0, {}},
       "hotkeys[1]: \"Shift+Tab\" is the fixed key Tab — the binding would never fire"},
      {{"Ctrl+k", "limit_buy", 1.0, {}},
       "hotkeys[1]: \"Ctrl+k\" is the fixed key k — the binding would never fire"},
      {{"Shift+-", "limit_sell", 1.0, {}},
       "hotkeys[1]: \"Shift+-\" is the fixed key - — the binding would never fire"},
      {{"Alt+g", "limit_sell", 1.0, {}},
       "hotkeys[1]: \"Alt+g\" is the fixed key g — the binding would never fire"},
      // Bound twice: only the first would act.
      {{"Shift+!", "limit_sell", 5.0, {}},
       "hotkeys[0] and hotkeys[1] are both \"Shift+!\" — only the first would act"},
      {{"F6", "limit_buy", 1.0, 0.05, 5},
       "hotkeys[1]: price_offset and offset_ticks are both set — keep one"},
  };
  // The tested binding always comes second, after the first default one. That is why the messages
  // say hotkeys[1], and why another "Shift+!" collides with hotkeys[0].
  for (const Case& c : cases) {
    EXPECT_EQ(hotkey_problem({default_hotkeys()[0], c.binding}), c.problem) << c.binding.key;
  }
}

class HotkeyTest : public testing::FakeSessionTest {
 protected:

  // AAPL is the active symbol, with bid 10.0 and ask 10.5. Without an offset a buy is therefore
  // expected at 10.5 and a sell at 10.0.
  void SetUp() override {
    SessionScene::active_symbol(app.desk.session, "AAPL");
    SessionScene::state(app.desk.session).quotes["AAPL"] = quote("AAPL", 10.0, 10.5, 10.2);
  }

  // Replaces all bindings, the defaults included, with a single one on F, then presses it and
  // waits for the outcome. On return the status line and the broker's records are final.
  void fire(const std::string& action, std::optional<double> quantity = std::nullopt,
            std::optional<double> offset = std::nullopt) {
    app.set_hotkeys({{"F", action, quantity, offset}});
    normal_key(app, press(U'F'));
    settle(app);
  }
};

TEST_F(HotkeyTest, ABindingsSideAndPriceOffsetReachTheOrder) {
  // The quote is bid 10.0, ask 10.5; the rule itself is the core's, tested there.
  struct Case {
    const char* action;
    std::optional<double> offset;
    const char* side;
    double limit;
  };
  // The offset is added with its sign to the price of the order's side: the sell gives 10.0 + 0.05
  // = 10.05, the buy 10.5 - 0.1 = 10.4.
  for (const Case& c : {Case{"limit_buy", std::nullopt, "BUY", 10.5},
                        Case{"limit_sell", 0.05, "SELL", 10.05},
                        Case{"limit_buy", -0.1, "BUY", 10.4}}) {
    fire(c.action, 2.0, c.offset);
    ASSERT_FALSE(broker.placed.empty()) << app.desk.status;
    EXPECT_EQ(broker.placed.back().side, c.side);
    EXPECT_EQ(broker.placed.back().quantity, 2.0);
    EXPECT_EQ(broker.placed.back().limit_price, c.limit) << c.action << " " << c.offset.value_or(0);
  }
}

TEST_F(HotkeyTest, LimitPricesLandOnTheInstrumentsGrid) {
  SessionScene::state(app.desk.session).quotes["AAPL"] = quote("AAPL", 10.0, 10.5);
  EXPECT_EQ(get_limit_price(app.state(), "AAPL", OrderSide::Sell, 0.05), 10.05) << "no float residue";
  Instrument instrument;
  instrument.symbol = "AAPL";
  instrument.price_increment = 0.25;
  SessionScene::state(app.desk.session).instruments = {instrument};
  // With steps of 0.25 the price goes to the nearest step: 10.5 + 0.1 = 10.6 falls back to 10.5,
  // and 10.5 + 0.2 = 10.7 goes up to 10.75.
  EXPECT_EQ(get_limit_price(app.state(), "AAPL", OrderSide::Buy, 0.1), 10.5);
  EXPECT_EQ(get_limit_price(app.state(), "AAPL", OrderSide::Buy, 0.2), 10.75);
  // MSFT has no instrument in the list, so there is no step to follow and the price is rounded to
  // eight decimals.
  EXPECT_EQ(round_price(app.state(), "MSFT", 1.123456789), 1.12345679);
}

TEST_F(HotkeyTest, DefaultBindingsBuyAtTheAskAndSellAtTheBidPlusOffset) {
  // Pressed without the Shift flag, as a terminal may report it, and still taken as the default
  // "Shift+!".
  normal_key(app, press(U'!'));
  settle(app);
  normal_key(app, press(U'2', KeyMod::Alt));
  settle(app);
  ASSERT_EQ(broker.placed.size(), 2u);
  EXPECT_EQ(broker.placed[0],
            (PlacedOrder{"AAPL", "BUY", 1.0, "LIMIT", 10.5, "DAY", std::nullopt, std::nullopt}));
  EXPECT_EQ(broker.placed[1],
            (PlacedOrder{"AAPL", "SELL", 2.0, "LIMIT", 10.05, "DAY", std::nullopt, std::nullopt}));
  // The status line holds one message, so only the later of the two orders is left in it.
  EXPECT_EQ(app.desk.status, "Sell AAPL ×2 @ 10.05 → order 42 accepted");
}

TEST_F(HotkeyTest, OrderStatusesShowTheQuantityAsSent) {
  fire("limit_buy", 2.7);
  EXPECT_EQ(app.desk.status, "Buy AAPL ×2.7 @ 10.50 → order 42 accepted");
  EXPECT_EQ(broker.placed.back().quantity, 2.7);
  // NaN is in the list because it compares false with everything: a plain test for "zero or less"
  // would let it through.
  for (double unusable : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    fire("limit_sell", unusable);
    EXPECT_EQ(app.desk.status, "Hotkey F: quantity must be a positive number");
  }
  // Still the one order from the start of the test: the unusable quantities were refused before
  // the broker was asked.
  EXPECT_EQ(broker.placed.size(), 1u);
  broker.failing = {"place_order"};
  // A binding without a quantity is not refused the way a zero is. The order goes out, and the
  // error shown is the broker's own.
  fire("limit_buy");
  EXPECT_EQ(app.desk.status, "Buy error: " + kBrokerDown);
  fire("limit_sell");
  EXPECT_EQ(app.desk.status, "Sell error: " + kBrokerDown);
}

TEST_F(HotkeyTest, HotkeysNeedAnActiveSymbolAndAQuote) {
  SessionScene::state(app.desk.session).quotes.clear();
  fire("limit_sell");
  EXPECT_EQ(app.desk.status, "No quote for AAPL — press r");
  // The quotes are still empty here, so this also shows the order of the checks: the missing
  // symbol is reported before the missing quote.
  SessionScene::active_symbol(app.desk.session, std::nullopt);
  fire("limit_buy");
  EXPECT_EQ(app.desk.status, "No active symbol — navigate to a position or order first");
  EXPECT_TRUE(broker.calls.empty());
}

TEST_F(HotkeyTest, HotkeysNeedAConnection) {
  app.desk.session.end();
  fire("limit_buy");
  // Without a session a hotkey does nothing at all, not even leave a message. The fixed keys do
  // say that there is no connection.
  EXPECT_TRUE(app.desk.status.empty());
  EXPECT_TRUE(broker.placed.empty());
}

TEST_F(HotkeyTest, ClosePositionClosesTheFirstPositionInTheSymbol) {
  // This position has no id of its own, only the code in its key, so the close has to send POS-1.
  // It stands between another symbol and a second AAPL position, which shows that the search goes
  // by symbol and stops at the first hit.
  Position coded = position("AAPL", 4);
  coded.position_key = PositionKey{"i1", "POS-1"};
  SessionScene::state(app.desk.session).positions = {position("MSFT", 1, "m"), coded, position("AAPL", 9, "later")};
  normal_key(app, press(U'X', KeyMod::Shift));
  settle(app);
  ASSERT_EQ(broker.closes.size(), 1u);
  EXPECT_EQ(broker.closes[0], (std::pair<std::string, std::string>{"POS-1", "AAPL"}));
  EXPECT_EQ(app.desk.status, "Closed AAPL");

  SessionScene::active_symbol(app.desk.session, "TSLA");
  normal_key(app, press(U'X'));
  settle(app);
  EXPECT_EQ(app.desk.status, "No open position in TSLA");
}

// One held quantity and what close_half makes of it. An empty sent means that no order may reach
// the broker.
struct HalfCase {
  std::optional<double> held;
  std::optional<PlacedOrder> sent;
  std::string status;
};

TEST_F(HotkeyTest, ABindingsTickOffsetReachesTheOrderInTheSymbolsTicks) {
  Instrument eurusd;
  eurusd.symbol = "EURUSD";
  eurusd.price_increment = 0.00001;
  SessionScene::state(app.desk.session).instruments = {eurusd};
  // The sell starts from the bid, so five steps of 0.00001 give 1.08638 + 0.00005 = 1.08643. AAPL
  // has no instrument in this list and still moves by 0.05, a step of 0.01.
  SessionScene::state(app.desk.session).quotes["EURUSD"] = quote("EURUSD", 1.08638, 1.0864);
  struct Case {
    const char* symbol;
    char32_t key;  // a key of its own each, so the repeat guard stays out of it
    double limit;
  };
  for (const Case& c : {Case{"AAPL", U'F', 10.05}, Case{"EURUSD", U'G', 1.08643}}) {
    const auto& [symbol, key, limit] = c;
    SessionScene::active_symbol(app.desk.session, symbol);
    // The tick offset is the fifth field. The price offset before it stays empty, because a
    // binding may set only one of the two.
    app.set_hotkeys({{std::string(1, static_cast<char>(key)), "limit_sell", 1.0, std::nullopt, 5}});
    normal_key(app, press(key));
    settle(app);
    ASSERT_FALSE(broker.placed.empty()) << app.desk.status;
    EXPECT_EQ(broker.placed.back().limit_price, limit) << symbol;
  }
}

// Half is rounded down to whole units but is at least 1, and never more than is held: 3 gives 1,
// 101 gives 50, 1 gives 1, and 0.4 gives 0.4. A long position is sold at the bid and a short one
// bought back at the ask. A quantity that is zero, absent, NaN or infinite counts as no position.
TEST_F(HotkeyTest, CloseHalfNeverOpensOrReversesAPosition) {
  const auto limit = [](std::string side, double quantity, double price) {
    return PlacedOrder{"AAPL", std::move(side), quantity,     "LIMIT",
                       price,  "DAY",           std::nullopt, std::nullopt};
  };
  const std::string no_position = "No open position in AAPL";
  const HalfCase cases[] = {
      {3.0, limit("SELL", 1.0, 10.0), "Close ½ AAPL ×1 @ 10.00 → order 42 accepted"},
      {101.0, limit("SELL", 50.0, 10.0), "Close ½ AAPL ×50 @ 10.00 → order 42 accepted"},
      {-1.0, limit("BUY", 1.0, 10.5), "Close ½ AAPL ×1 @ 10.50 → order 42 accepted"},
      {1.0, limit("SELL", 1.0, 10.0), "Close ½ AAPL ×1 @ 10.00 → order 42 accepted"},
      {0.4, limit("SELL", 0.4, 10.0), "Close ½ AAPL ×0.4 @ 10.00 → order 42 accepted"},
      {-10.0, limit("BUY", 5.0, 10.5), "Close ½ AAPL ×5 @ 10.50 → order 42 accepted"},
      {0.0, std::nullopt, no_position},
      {std::nullopt, std::nullopt, no_position},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt, no_position},
      {std::numeric_limits<double>::infinity(), std::nullopt, no_position},
  };
  for (const HalfCase& c : cases) {
    SessionScene::state(app.desk.session).positions = {position("AAPL", c.held)};
    // Emptied for each case, so the comparison below proves that exactly one order went out, or
    // none.
    broker.placed.clear();
    normal_key(app, press(U'C', KeyMod::Shift));
    settle(app);
    EXPECT_EQ(app.desk.status, c.status);
    if (c.sent) {
      EXPECT_EQ(broker.placed, std::vector<PlacedOrder>{*c.sent}) << c.status;
    } else {
      EXPECT_TRUE(broker.placed.empty());
    }
  }
  // No row at all for the symbol has to read the same as a row with nothing held.
  SessionScene::state(app.desk.session).positions.clear();
  normal_key(app, press(U'C'));
  settle(app);
  EXPECT_EQ(app.desk.status, no_position);
}

TEST_F(HotkeyTest, CloseHalfReportsARefusedOrder) {
  SessionScene::state(app.desk.session).positions = {position("AAPL", 3.0)};
  broker.failing = {"place_order"};
  fire("close_half", 7.0, 1.0);
  EXPECT_EQ(app.desk.status, "Close ½ error: " + kBrokerDown);
  // The fake broker records an order even when it refuses it, so what was sent can still be
  // checked after the error.
  EXPECT_EQ(broker.placed.back().quantity, 1.0) << "the binding's quantity is not used";
  EXPECT_EQ(broker.placed.back().limit_price, 10.0) << "nor its offset";
}

TEST_F(HotkeyTest, DebugLinesCarryTheFullQuantity) {
  // The process id in the name keeps test runs at the same time out of each other's file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("ztx-hotkeys-" + std::to_string(::getpid()) + ".log");
  // A file left from an earlier run would add its lines to the exact comparison below.
  std::filesystem::remove(path);
  init_debug_log(path.string());
  SessionScene::state(app.desk.session).positions = {position("AAPL", 5.0)};
  fire("close_half");
  fire("limit_buy", 0.5);
  fire("close_position");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // Half of 5 is logged as 2, and 0.5 stays 0.5 instead of being cut to a whole number. A close
  // takes the entire position, so its line has neither quantity nor price.
  EXPECT_EQ(text.str(),
            "hotkey close_half AAPL x2 @ 10.00\n"
            "hotkey limit_buy AAPL x0.5 @ 10.50\n"
            "hotkey close_position AAPL\n");
  std::filesystem::remove(path);
}

TEST_F(HotkeyTest, TheOrderIsPendingOnScreenUntilTheBrokerAnswers) {
  // The gate holds back the broker's answer. It has to be in place before the key is pressed, or
  // the order could be answered at once.
  broker.gate = std::make_shared<testing::Gate>();
  app.set_hotkeys({{"F", "limit_buy", 3.0, std::nullopt}});
  normal_key(app, press(U'F'));
  // One turn of the app, not settle(): the answer cannot come while the gate is shut, and the
  // pending state is what is being checked.
  app.turn_intake();
  EXPECT_EQ(app.desk.status, "Buying AAPL ×3 @ 10.50…");
  EXPECT_EQ(app.desk.session.pending(), "Buying AAPL ×3 @ 10.50…");
  broker.gate->open();
  settle(app);
  EXPECT_EQ(app.desk.status, "Buy AAPL ×3 @ 10.50 → order 42 accepted");
  // The pending text has to go once the answer is in, since other order keys are refused while it
  // stands.
  EXPECT_FALSE(app.desk.session.pending());
}

}  // namespace
}  // namespace ztx
