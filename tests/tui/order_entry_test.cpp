/*
 * Drives the order form with key presses against a fake broker and checks its fields, its message
 * and the orders that arrive. Opening the form fills in symbol, side and price from the selection,
 * the active symbol and the quotes; later keys go through order_entry_key, which edits the current
 * field, moves between fields or sends on Enter. Requests are answered later, so the tests call
 * settle before they look at the broker or at the final message. A table of texts for
 * parse_decimal closes the tests.
 */
#include "order_entry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "keys.hpp"
#include "tui/fake_broker.hpp"

namespace ztx {
namespace {

using testing::settle;
using termkit::KeyMod;
using termkit::NamedKey;
using testing::order;
using testing::PlacedOrder;
using testing::position;
using testing::press;
using testing::quote;

class OrderEntryTest : public testing::FakeSessionTest {
 protected:
  // A reference to the app's own form, so a direct write to a field is what the next key press
  // works on.
  OrderEntry& entry = app.order_entry;

  // Sends one key press per char and settles once at the end. The cast treats each char as a whole
  // code point, so the text has to be plain ASCII.
  void type(std::string_view text) {
    for (char c : text) order_entry_key(app.order_entry, app.desk, app.mode, press(static_cast<char32_t>(c)));
    settle(app);
  }
  // Settles after the key, so a subscription or an order it started is finished before the next
  // check. Tests that look at the time in between call order_entry_key directly.
  void key(NamedKey k, termkit::Modifiers mods = {}) {
    order_entry_key(app.order_entry, app.desk, app.mode, press(k, mods));
    settle(app);
  }
  // Opens the form and puts texts into it as if typed.
  void fill(OrderSide side, std::string symbol, std::string quantity, std::string price) {
    // Opening must come first: it sets the symbol, price and message itself and would overwrite
    // texts put in before.
    open_order_entry(app.order_entry, app.desk, app.mode, selected_symbol(app), side);
    settle(app);
    entry.symbol = std::move(symbol);
    entry.quantity = std::move(quantity);
    entry.price = std::move(price);
  }
};

TEST_F(OrderEntryTest, OpensOnTheSelectedPositionWithTheQuoteSidePrice) {
  SessionScene::state(app.desk.session).positions = {position("AAPL", 3)};
  app.selection.positions.selected = 0;
  // The bid is 10.0 and the ask 10.5. A buy is prefilled with the ask as "10.50" and a sell with
  // the bid as "10.00", both with two decimals.
  SessionScene::state(app.desk.session).quotes["AAPL"] = quote("AAPL", 10.0, 10.5);
  SessionScene::active_symbol(app.desk.session, "AAPL");  // as the loop has made it already

  normal_key(app, press(U'b'));
  settle(app);
  EXPECT_EQ(app.mode, Mode::OrderEntryPopup);
  EXPECT_EQ(entry.symbol, "AAPL");
  // The symbol is already known, so the form starts one field further on.
  EXPECT_EQ(entry.field, OrderField::Quantity);
  EXPECT_EQ(entry.price, "10.50");
  EXPECT_EQ(entry.side, OrderSide::Buy);
  EXPECT_EQ(broker.subscriptions, std::vector<std::vector<std::string>>{{"AAPL"}});

  key(NamedKey::Esc);
  EXPECT_EQ(app.mode, Mode::Normal);
  normal_key(app, press(U's'));
  settle(app);
  EXPECT_EQ(entry.price, "10.00");
  EXPECT_EQ(entry.side, OrderSide::Sell);
}

TEST_F(OrderEntryTest, PrefillPrefersTheFocusedTablesRowThenTheActiveSymbol) {
  app.selection.focus = Focus::Orders;
  SessionScene::orders(app.desk.session) = {{"c1", order("c1", "MSFT", "NEW", "t")}};
  app.selection.orders.selected = 0;
  // The selected order row and the active symbol name different instruments, so the result shows
  // which one wins.
  SessionScene::active_symbol(app.desk.session, "TSLA");
  open_order_entry(app.order_entry, app.desk, app.mode, selected_symbol(app), OrderSide::Buy);
  settle(app);
  EXPECT_EQ(entry.symbol, "MSFT");
  EXPECT_TRUE(entry.price.empty()) << "no quote, no price";

  app.selection.orders.selected.reset();
  // Set once more so that this case does not depend on what opening the form on MSFT did to the
  // active symbol.
  SessionScene::active_symbol(app.desk.session, "TSLA");
  open_order_entry(app.order_entry, app.desk, app.mode, selected_symbol(app), OrderSide::Buy);
  EXPECT_EQ(entry.symbol, "TSLA");
}

TEST_F(OrderEntryTest, OpensEmptyWithoutSelectionOrActiveSymbol) {
  // A message left from an earlier use, which opening the form has to clear.
  entry.message = "from before";
  open_order_entry(app.order_entry, app.desk, app.mode, selected_symbol(app), OrderSide::Sell);
  settle(app);
  EXPECT_TRUE(entry.symbol.empty());
  EXPECT_TRUE(entry.message.empty());
  EXPECT_EQ(entry.field, OrderField::Symbol);
  EXPECT_TRUE(broker.subscriptions.empty());
}

TEST_F(OrderEntryTest, KeysFilterWhatEachFieldTakes) {
  open_order_entry(app.order_entry, app.desk, app.mode, selected_symbol(app), OrderSide::Buy);
  settle(app);
  // The symbol field turns letters into upper case and also takes digits and spaces. The two
  // Backspaces then remove "1" and the space, so it is the cleaned "AAPL" that gets subscribed
  // when Tab leaves the field.
  type("aapl 1");
  EXPECT_EQ(entry.symbol, "AAPL 1");
  key(NamedKey::Backspace);
  key(NamedKey::Backspace);
  key(NamedKey::Tab);
  EXPECT_EQ(broker.subscriptions, std::vector<std::vector<std::string>>{{"AAPL"}});
  EXPECT_EQ(entry.field, OrderField::Quantity);
  // The number fields drop what is not a digit or a dot, one key at a time: here "x" and the space
  // go and "1.5" stays.
  type("1x.5 ");
  EXPECT_EQ(entry.quantity, "1.5");
  key(NamedKey::Tab);
  type("2.a25");
  EXPECT_EQ(entry.price, "2.25");
  key(NamedKey::Tab);
  EXPECT_EQ(entry.field, OrderField::Side);
  // On the side field a letter changes nothing, while a space switches between buy and sell.
  type("x");
  EXPECT_EQ(entry.side, OrderSide::Buy);
  type(" ");
  EXPECT_EQ(entry.side, OrderSide::Sell);
  key(NamedKey::Tab);
  key(NamedKey::Right);
  EXPECT_EQ(entry.order_type, OrderKind::Market);
  key(NamedKey::Tab);
  key(NamedKey::Left);
  EXPECT_EQ(entry.tif, TimeInForce::Gtc);
  key(NamedKey::Backspace);
  key(NamedKey::BackTab);
  key(NamedKey::Up);
  EXPECT_EQ(entry.field, OrderField::Tif) << "back-tab and Up do nothing";
  // Tab goes round through symbol, quantity, price, side, type and time in force, then back to
  // symbol; with Shift it goes the other way, and from symbol it reaches the last field.
  key(NamedKey::Tab);
  EXPECT_EQ(entry.field, OrderField::Symbol);
  key(NamedKey::Tab, KeyMod::Shift);
  EXPECT_EQ(entry.field, OrderField::Tif);
  key(NamedKey::Tab, KeyMod::Shift);
  EXPECT_EQ(entry.field, OrderField::Type);
  EXPECT_EQ(broker.subscriptions, std::vector<std::vector<std::string>>{{"AAPL"}})
      << "Tab away from the symbol field again: AAPL is followed already";
}

TEST_F(OrderEntryTest, AQuoteThatArrivesLaterFillsThePriceAtTheNextKey) {
  open_order_entry(app.order_entry, app.desk, app.mode, selected_symbol(app), OrderSide::Buy);
  settle(app);
  type("msft");
  key(NamedKey::Tab);
  EXPECT_TRUE(entry.price.empty());
  // There is no ask for the buy, so the price comes from the fourth value, 301.256, rounded to
  // "301.26", and not from the bid of 300. Storing the quote alone does not touch the form; the
  // next key, typed into the quantity, fills the empty price.
  SessionScene::state(app.desk.session).quotes["MSFT"] = quote("MSFT", 300.0, std::nullopt, 301.256);
  type("1");
  EXPECT_EQ(entry.price, "301.26");
}

TEST_F(OrderEntryTest, APriceTheTraderErasedStaysErased) {
  SessionScene::active_symbol(app.desk.session, "AAPL");
  SessionScene::state(app.desk.session).quotes["AAPL"] = quote("AAPL", 10.0, 10.5);
  open_order_entry(app.order_entry, app.desk, app.mode, selected_symbol(app), OrderSide::Buy);
  settle(app);
  key(NamedKey::Tab);
  // The prefilled "10.50" has five characters, so five Backspaces empty it. The quote is still
  // there and each key could fill the price again, so the form must tell an erased price from one
  // never filled.
  for (int i = 0; i < 5; ++i) key(NamedKey::Backspace);
  EXPECT_EQ(entry.price, "");
  type("1");
  EXPECT_EQ(entry.price, "1");
}

struct SendCase {
  std::string symbol;
  std::string quantity;
  std::string price;
  OrderKind kind;
  std::string message;
};

TEST_F(OrderEntryTest, SendChecksRunInOrder) {
  // Early rows are wrong in several ways at once to show the order: symbol, then quantity, then
  // price. A "0" or "0.00" is a well-formed number but is refused as well, since both values must
  // be above zero.
  const SendCase cases[] = {
      {"  ", "x", "", OrderKind::Limit, "Enter symbol"},
      {"AAPL", "", "", OrderKind::Limit, "Enter valid quantity"},
      {"AAPL", "0", "1", OrderKind::Limit, "Enter valid quantity"},
      {"AAPL", "1.2.3", "1", OrderKind::Limit, "Enter valid quantity"},
      {"AAPL", ".", "1", OrderKind::Limit, "Enter valid quantity"},
      {"AAPL", "1", "", OrderKind::Limit, "Enter valid price"},
      {"AAPL", "1", "0.00", OrderKind::Limit, "Enter valid price"},
      {"AAPL", "1", "1.2.3", OrderKind::Limit, "Enter valid price"},
  };
  for (const SendCase& c : cases) {
    fill(OrderSide::Buy, c.symbol, c.quantity, c.price);
    entry.order_type = c.kind;
    key(NamedKey::Enter);
    EXPECT_EQ(entry.message, c.message) << c.symbol << "|" << c.quantity << "|" << c.price;
  }
  EXPECT_TRUE(broker.placed.empty());
  // What the trader typed is read first; a well-formed order then meets the connection's state.
  app.desk.session.end();
  // The same form text is valid now, so the check gets past the input and fails on the ended
  // session.
  fill(OrderSide::Buy, "AAPL", "1", "10");
  key(NamedKey::Enter);
  EXPECT_EQ(entry.message, "Not connected");
}

TEST_F(OrderEntryTest, SendsTrimmedUpperCaseOrdersAndStaysOpenForMore) {
  fill(OrderSide::Sell, " msft ", " .5", "301.5 ");
  entry.tif = TimeInForce::Gtc;
  key(NamedKey::Enter);
  key(NamedKey::Enter);
  // The blanks around the texts are gone and " .5" has become 0.5, but only in the order that is
  // sent. Two Enters give two equal orders, because the form neither closes nor clears itself
  // after sending.
  const PlacedOrder expected{"MSFT", "SELL", 0.5,          "LIMIT",
                             301.5,  "GTC",  std::nullopt, std::nullopt};
  EXPECT_EQ(broker.placed, (std::vector<PlacedOrder>{expected, expected}));
  EXPECT_EQ(entry.message, "Sent: order 42 accepted");
  EXPECT_EQ(entry.symbol, " msft ") << "texts stay as typed";
  EXPECT_EQ(app.mode, Mode::OrderEntryPopup);

  broker.failing = {"place_order"};
  key(NamedKey::Enter);
  EXPECT_EQ(entry.message, "Error: HTTP error: HTTP 500 from broker: down");
}

TEST_F(OrderEntryTest, MarketOrdersIgnoreThePrice) {
  // This text would fail the price check of a limit order, so an accepted order proves that the
  // check is skipped for market orders.
  fill(OrderSide::Buy, "AAPL", "3", "not a price");
  entry.order_type = OrderKind::Market;
  key(NamedKey::Enter);
  ASSERT_EQ(broker.placed.size(), 1u);
  EXPECT_EQ(broker.placed[0].order_type, "MARKET");
  EXPECT_EQ(broker.placed[0].limit_price, std::nullopt);
}

TEST_F(OrderEntryTest, SendingShowsInTheFormUntilTheAnswerReplacesIt) {
  // The gate holds back the broker's answer until it is opened, which keeps the order in flight
  // while the message is checked.
  broker.gate = std::make_shared<testing::Gate>();
  fill(OrderSide::Buy, "AAPL", "1", "10");
  // Called directly and not through key(), which would settle and so wait for an answer that the
  // closed gate is holding back.
  order_entry_key(app.order_entry, app.desk, app.mode, press(NamedKey::Enter));
  EXPECT_EQ(entry.message, "Sending…");
  // A second Enter while the first order is unanswered must not send again; the count of 1 at the
  // end confirms it.
  order_entry_key(app.order_entry, app.desk, app.mode, press(NamedKey::Enter));
  EXPECT_EQ(entry.message, "Not sent: waiting for the broker's answer — Sending…");
  broker.gate->open();
  settle(app);
  EXPECT_EQ(entry.message, "Sent: order 42 accepted");
  EXPECT_EQ(broker.placed.size(), 1u);
}

TEST(ParseDecimal, AcceptsOnlyDigitsWithOneDot) {
  // Blanks around the number are dropped but not those inside it, and a lone dot has no digit to
  // read. Signs, exponents and "inf", which the standard library's number parsing would take, are
  // refused here.
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"1", 1.0},           {" 2.5 ", 2.5},        {".5", 0.5},           {"5.", 5.0},
      {"0", 0.0},           {"", std::nullopt},    {".", std::nullopt},   {"1.2.3", std::nullopt},
      {"-1", std::nullopt}, {"1e3", std::nullopt}, {"inf", std::nullopt}, {"1 2", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_decimal(text), expected) << text;
}

}  // namespace
}  // namespace ztx
