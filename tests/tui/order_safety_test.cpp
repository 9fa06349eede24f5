// One key, one order, within the trader's limits: the repeat guard, the precautionary limits on
// every order-placing path, an unanswered request reported as an unknown outcome, Ctrl+C.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "keys.hpp"
#include "order_entry.hpp"
#include "order_send.hpp"
#include "run_tui.hpp"
#include "tui/fake_broker.hpp"

namespace ztx {
namespace {

using std::chrono::milliseconds;
using testing::settle;
using termkit::KeyMod;
using termkit::NamedKey;
using testing::order;
using testing::position;
using testing::press;
using testing::quote;

// Drives the application's key handlers against a fake broker and checks two things after each
// press: what reached the broker and what text the trader reads. SetUp gives the session a clock
// the test moves by hand and an AAPL quote, so that prices and time windows are exact numbers. A
// press only queues its request; settle(app) has to run before the broker's records or the final
// status are read. Hotkeys report in desk.status and the form in order_entry.message, so each
// check reads the place its path writes to.
class OrderSafetyTest : public testing::FakeSessionTest {
 protected:
  // Starts an hour past the clock's zero, so a default time_point lies far outside the 100 and 300
  // ms windows used below.
  RepeatGuard::Clock::time_point now = RepeatGuard::Clock::time_point{} + std::chrono::hours(1);

  void SetUp() override {
    // Presses are timed by this clock, which only the test moves: a window holds however slowly
    // the test runs.
    SessionScene::press_clock(app.desk.session, [this] { return now; });
    // The hotkeys trade the active symbol. With this quote a buy goes out at the ask, 187.50, and
    // the mid for the price check is (187.40 + 187.50) / 2 = 187.45.
    SessionScene::active_symbol(app.desk.session, "AAPL");
    SessionScene::state(app.desk.session).quotes["AAPL"] = quote("AAPL", 187.40, 187.50);
  }

  // Opens the form as a buy and then writes its fields directly, without typing keys. The settle
  // comes first so that work started by opening the form, such as the quote subscription, is done
  // before the fields are set.
  void open_form(std::string quantity, std::string price) {
    open_order_entry(app.order_entry, app.desk, app.mode, selected_symbol(app), OrderSide::Buy);
    settle(app);
    app.order_entry.symbol = "AAPL";
    app.order_entry.quantity = std::move(quantity);
    app.order_entry.price = std::move(price);
  }
};

// Clock readings of the presses are 0, 100, 200, 300 and 400 ms. The last is past the 300 ms
// window counted from the first press, but 100 ms after the refused one at 300, so it is refused
// only if refused repeats also restart the window.
TEST_F(OrderSafetyTest, AHeldHotkeyPlacesOneOrderEvenThroughASlowAnswer) {
  app.config.risk.hotkey_repeat_ms = 300;
  // The order takes longer than the window: the repeats that arrive while it is in flight are
  // refused, and the one that comes right after the answer is still within the window of the
  // repeat before it, though 400 ms after the first press.
  broker.gate = std::make_shared<testing::Gate>();  // answered once the test opens it
  normal_key(app, press(U'!'));
  // The rest means nothing unless the first order is still waiting at the gate, hence ASSERT.
  ASSERT_TRUE(app.desk.session.order_in_flight());
  // Kept so the loop can show that a refused repeat leaves the status alone. A refusal by the
  // session for an order in flight would have replaced this text.
  const std::string pending = app.desk.status;
  for (int i = 0; i < 3; ++i) {
    now += milliseconds(100);
    normal_key(app, press(U'!'));
    EXPECT_EQ(app.desk.status, pending) << "the guard refuses it before the session would";
  }
  // The broker's answer waits for the gate, so it must open before settle can bring the order to
  // its end.
  broker.gate->open();
  settle(app);
  EXPECT_EQ(app.desk.status, "Buy AAPL ×1 @ 187.50 → order 42 accepted");
  now += milliseconds(100);
  normal_key(app, press(U'!'));
  settle(app);
  EXPECT_EQ(broker.placed.size(), 1u);
  EXPECT_EQ(app.desk.status, "Buy AAPL ×1 @ 187.50 → order 42 accepted");

  // The clock has not moved since the refused press, so this order goes out because the key
  // differs, not because time has passed.
  normal_key(app, press(U'@'));
  settle(app);
  EXPECT_EQ(broker.placed.size(), 2u) << "another hotkey is another press";
}

// The sends are at 0 ms (goes), 50 ms (refused), 50 ms with another quantity (goes) and 200 ms
// (goes). Unlike a held hotkey, a refused form send is explained to the trader.
TEST_F(OrderSafetyTest, TheSameFormSentAgainAtOnceIsRefusedThenADeliberateSendGoes) {
  app.config.risk.hotkey_repeat_ms = 100;
  open_form("1", "187.45");
  order_entry_key(app.order_entry, app.desk, app.mode, press(NamedKey::Enter));
  settle(app);
  now += milliseconds(50);
  // The first order was already answered by the settle above, so what refuses this one is the
  // repeat window and not an order in flight.
  order_entry_key(app.order_entry, app.desk, app.mode, press(NamedKey::Enter));
  settle(app);
  EXPECT_EQ(broker.placed.size(), 1u);
  EXPECT_EQ(app.order_entry.message,
            "Not sent: the same order again within 100 ms (hotkey_repeat_ms)");

  // The clock stays at 50 ms: the changed quantity alone makes this a new order.
  app.order_entry.quantity = "2";
  order_entry_key(app.order_entry, app.desk, app.mode, press(NamedKey::Enter));
  settle(app);
  EXPECT_EQ(broker.placed.size(), 2u) << "a different order is not held back";

  // 150 ms after the send of quantity 2, which is past the 100 ms window, so the identical form is
  // taken as meant.
  now += milliseconds(150);
  order_entry_key(app.order_entry, app.desk, app.mode, press(NamedKey::Enter));
  settle(app);
  EXPECT_EQ(broker.placed.size(), 3u);
  EXPECT_EQ(app.order_entry.message, "Sent: order 42 accepted");
}

TEST_F(OrderSafetyTest, OrdersOverALimitAreRefusedBeforeAnythingIsSent) {
  // A hotkey bound to 5000 instead of 5.
  app.set_hotkeys({{"F", "limit_buy", 5000.0, std::nullopt}});
  // The quantity is checked on the hotkey path: 5000 against 1,000.
  normal_key(app, press(U'F'));
  settle(app);
  EXPECT_EQ(app.desk.status,
            "Refused: quantity 5000 is over max_order_quantity 1,000 ([risk] in the configuration)");

  // A limit price typed 10× off in the form.
  open_form("1", "1874.5");
  // Quantity 1 passes its own limit, leaving the price as the reason: (1874.5 - 187.45) / 187.45 =
  // 9, shown as 900.0%.
  order_entry_key(app.order_entry, app.desk, app.mode, press(NamedKey::Enter));
  settle(app);
  EXPECT_EQ(app.order_entry.message,
            "Refused: limit 1874.5 is 900.0% from the quote's mid 187.45, over "
            "max_price_deviation_pct 5 ([risk] in the configuration)");
  // Covers both attempts, the hotkey's and the form's.
  EXPECT_TRUE(broker.placed.empty());
}

TEST_F(OrderSafetyTest, ClosingHalfIsHeldToThePriceCheckOnly) {
  SessionScene::state(app.desk.session).positions = {position("AAPL", 5000)};
  app.set_hotkeys({{"F", "close_half", std::nullopt, std::nullopt}});
  normal_key(app, press(U'F'));
  settle(app);
  // ASSERT, because the next line indexes the first placed order.
  ASSERT_EQ(broker.placed.size(), 1u) << app.desk.status;
  EXPECT_EQ(broker.placed[0].quantity, 2500.0) << "over max_order_quantity, yet it reduces risk";

  // Without an ask there is no mid to compare with, which leaves the last price, 150. Closing a
  // long sells at the bid, and 100 is a third below 150, far over the 5% allowed.
  SessionScene::state(app.desk.session).quotes["AAPL"] = quote("AAPL", 187.40, std::nullopt, 150.0);
  SessionScene::state(app.desk.session).quotes["AAPL"].bid = 100.0;  // a bid far off the last price
  normal_key(app, press(U'F'));
  settle(app);
  // Still the one order from the first press; the second was stopped by the price check.
  EXPECT_EQ(broker.placed.size(), 1u) << app.desk.status;
  EXPECT_TRUE(app.desk.status.starts_with("Refused: limit 100 is")) << app.desk.status;
}

// Runs the same failure through four ways of acting on the broker. The cases share one app and run
// in order, so each puts back the mode, focus or selection that a later one depends on.
TEST_F(OrderSafetyTest, AnUnansweredRequestMayHaveActedAndTheOrdersAreFetchedAgain) {
  // One failure serves each operation named in broker.failing. Marking it unanswered is what the
  // statuses below turn into "may have been".
  broker.failure = Error::http("No answer from 127.0.0.1:1: timed out after 60 s").unanswered();
  SessionScene::state(app.desk.session).current_account = testing::account("A1", true);
  SessionScene::orders(app.desk.session) = {{"70011", order("70011", "AAPL", "WORKING", "2024-05-01T10:00:00Z")}};
  SessionScene::state(app.desk.session).positions = {position("TSLA", -20, "P1")};
  // The refresh after each case then brings back the same TSLA position, which the close case
  // needs to find at row 0.
  broker.positions = SessionScene::state(app.desk.session).positions;  // what the refresh fetches
  // The operation is both the call made to fail and the first call expected. shown is a function
  // because the text must be read after act has run.
  struct Case {
    const char* name;
    const char* operation;
    std::function<void()> act;
    std::function<std::string()> shown;
    const char* status;
  };
  const auto status = [&] { return app.desk.status; };
  const Case cases[] = {
      {"hotkey", "place_order",
       [&] {
         normal_key(app, press(U'!'));
         settle(app);
       },
       status,
       "Buy AAPL ×1: no answer from the broker — the order may have been placed; orders "
       "refreshed"},
      {"form", "place_order",
       [&] {
         open_form("3", "187.45");
         broker.calls.clear();  // the form subscribed the symbol's quote
         order_entry_key(app.order_entry, app.desk, app.mode, press(NamedKey::Enter));
         settle(app);
         app.mode = Mode::Normal;
       },
       [&] { return app.order_entry.message; },
       "Buy AAPL ×3: no answer from the broker — the order may have been placed; orders "
       "refreshed"},
      {"cancel", "cancel_order",
       [&] {
         // The focused table decides what x does: here it cancels the order, and with the focus
         // back on Positions the next case closes a position.
         app.selection.focus = Focus::Orders;
         app.selection.orders.selected = 0;
         normal_key(app, press(U'x'));
         settle(app);
         app.selection.focus = Focus::Positions;
       },
       status,
       "Cancel 70011: no answer from the broker — the order may have been cancelled; orders "
       "refreshed"},
      {"close", "close_position",
       [&] {
         app.selection.positions.selected = 0;
         settle(app);
         broker.calls.clear();  // the selection subscribed the position's quote
         normal_key(app, press(U'x'));
         settle(app);
         // Undoes the move to TSLA, since the hotkey after the loop has to buy AAPL again.
         app.selection.positions.selected.reset();
         SessionScene::active_symbol(app.desk.session, "AAPL");
       },
       status,
       "Close TSLA: no answer from the broker — the position may have been closed; orders "
       "refreshed"},
  };
  // The requests of the order and the refresh; a refresh that brings other positions also
  // follows their quotes, which is not this test's business.
  const auto requests = [&] {
    // A copy, so that leaving out the subscriptions does not alter the broker's own record.
    std::vector<std::string> calls = broker.calls;
    std::erase(calls, "subscribe_quotes");
    return calls;
  };
  for (const Case& c : cases) {
    broker.calls.clear();
    // Fails the action alone, so the refresh that follows it succeeds.
    broker.failing = {c.operation};
    c.act();
    EXPECT_EQ(c.shown(), c.status) << c.name;
    // The exact list also shows that the unanswered request is sent once and not retried before
    // the refresh.
    EXPECT_EQ(requests(), (std::vector<std::string>{c.operation, "get_positions", "get_orders",
                                                    "request_order_history"}))
        << c.name;
  }

  // With the refresh failing too, the status must keep the warning about the order and add the
  // refresh's own error.
  broker.failing = {"place_order", "get_positions"};
  normal_key(app, press(U'!'));
  settle(app);
  EXPECT_EQ(app.desk.status,
            "Buy AAPL ×1: no answer from the broker — the order may have been placed; refresh "
            "failed: HTTP error: No answer from 127.0.0.1:1: timed out after 60 s");
}

TEST_F(OrderSafetyTest, CtrlCQuitsFromEveryModeAndOtherCtrlLettersAreNotFixedKeys) {
  for (Mode mode : {Mode::Normal, Mode::OrderEntryPopup, Mode::AccountPopup, Mode::ConfigPopup}) {
    app.mode = mode;
    EXPECT_EQ(dispatch_key(app, press(U'c', KeyMod::Ctrl)), KeyOutcome::Quit);
    settle(app);
  }
  app.mode = Mode::Normal;
  // Gives x something it could close, so an unchanged status below is a real result.
  SessionScene::state(app.desk.session).positions = {position("TSLA", -20, "P1")};
  for (char32_t letter : U"abdqrsx") {
    // Looping over a string literal also visits its terminating zero, which is not a key.
    if (letter == 0) continue;
    // Emptied before each press, so any message a letter produced would be seen.
    app.desk.status.clear();
    EXPECT_EQ(dispatch_key(app, press(letter, KeyMod::Ctrl)), KeyOutcome::Continue);
    settle(app);
    EXPECT_EQ(app.mode, Mode::Normal);
    EXPECT_EQ(app.desk.status, "") << static_cast<char>(letter);
  }
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(broker.calls.empty()) << broker.calls.front();

  app.set_hotkeys({{"Ctrl+x", "close_position", std::nullopt, std::nullopt}});
  // The bound action closes the active symbol's position, so TSLA has to be active.
  SessionScene::active_symbol(app.desk.session, "TSLA");
  dispatch_key(app, press(U'x', KeyMod::Ctrl));
  settle(app);
  EXPECT_EQ(broker.closes.size(), 1u) << "a hotkey chord with Ctrl still works";
}

}  // namespace
}  // namespace ztx
