/*
 * Presses the main screen's fixed keys and the account popup's keys on an app joined to a fake
 * broker, then checks the selection, the mode, the status line and the calls the broker recorded.
 * Each test first writes the session's state directly, presses a key and settles the app, because
 * broker work finishes after the key handler has returned. Tests with a gate run single turns
 * instead, to look at the screen while an answer is still out. The selection is shared by these
 * keys: moving it decides which row x cancels or closes.
 */
#include "keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/private_keyring.hpp"
#include "tui/fake_broker.hpp"

namespace ztx {
namespace {

using testing::kBrokerDown;
using testing::settle;
using termkit::KeyMod;
using termkit::NamedKey;
using testing::order;
using testing::position;
using testing::press;


class KeysTest : public testing::FakeSessionTest {
 protected:
  // Replaces the session's positions with two long ones and a short one. The tests that use it
  // watch whether these rows survive a refresh.
  void three_positions() {
    SessionScene::state(app.desk.session).positions = {position("AAPL", 3), position("MSFT", 1), position("TSLA", -2)};
  }
};

// ---- selection and focus ------------------------------------------------------------------

struct MoveCase {
  // How many rows the table has; zero checks that moving in an empty table selects nothing.
  std::size_t rows;
  std::optional<std::size_t> selected;
  NamedKey key;
  std::optional<std::size_t> expected;
};

// The step is taken from row 0 when nothing is selected, and wraps by the number of rows. With
// three rows, Down from nothing gives 1 and Up gives 2; with a single row, Down gives 0 again.
TEST_F(KeysTest, SelectionWrapsAndAnAbsentSelectionCountsAsTheFirstRow) {
  const MoveCase cases[] = {
      {3, std::nullopt, NamedKey::Down, 1},
      {1, std::nullopt, NamedKey::Down, 0},
      {3, 2, NamedKey::Down, 0},
      {3, 0, NamedKey::Down, 1},
      {3, std::nullopt, NamedKey::Up, 2},
      {3, 0, NamedKey::Up, 2},
      {3, 2, NamedKey::Up, 1},
      {0, std::nullopt, NamedKey::Down, std::nullopt},
      {0, std::nullopt, NamedKey::Up, std::nullopt},
  };
  for (const MoveCase& c : cases) {
    // The rows are all alike, since only their number matters to the move.
    SessionScene::state(app.desk.session).positions.assign(c.rows, position("AAPL", 1));
    app.selection.positions.selected = c.selected;
    normal_key(app, press(c.key));
    settle(app);
    EXPECT_EQ(app.selection.positions.selected, c.expected)
        << c.rows << " rows, key " << static_cast<int>(c.key);
  }
}

TEST_F(KeysTest, JAndKMoveLikeDownAndUpInTheFocusedTable) {
  app.selection.focus = Focus::Orders;
  SessionScene::orders(app.desk.session) = {{"1", order("1", "AAPL", "NEW", "t1")}};
  normal_key(app, press(U'j'));
  settle(app);
  EXPECT_EQ(app.selection.orders.selected, 0u) << "with one order only, j selects it";
  normal_key(app, press(U'k'));
  settle(app);
  EXPECT_EQ(app.selection.orders.selected, 0u);
  // The other table keeps its own selection, so moving in the orders must not touch the positions.
  EXPECT_FALSE(app.selection.positions.selected);
}

TEST_F(KeysTest, TabSwitchesFocusAndSelectsTheFirstRowOfANonEmptyTable) {
  SessionScene::orders(app.desk.session) = {{"1", order("1", "AAPL", "NEW", "t1")}};
  normal_key(app, press(NamedKey::Tab));
  settle(app);
  EXPECT_EQ(app.selection.focus, Focus::Orders);
  EXPECT_EQ(app.selection.orders.selected, 0u);

  // There are two tables, so going backwards with Shift+Tab ends at the same place as Tab would.
  normal_key(app, press(NamedKey::Tab, KeyMod::Shift));
  settle(app);
  EXPECT_EQ(app.selection.focus, Focus::Positions);
  EXPECT_FALSE(app.selection.positions.selected) << "no positions, nothing to select";
}

// ---- fixed keys -----------------------------------------------------------------------------

TEST_F(KeysTest, FixedKeysRefuseWithoutAConnection) {
  app.desk.session.end();
  const std::pair<char32_t, std::string> cases[] = {
      {U'a', "Not connected"},
      {U'b', "Not connected — press c to connect"},
      {U's', "Not connected — press c to connect"},
      {U'd', "Not connected"},
      {U'r', "Not connected"},
      {U'x', "Not connected"},
  };
  for (const auto& [key, status] : cases) {
    // Cleared before each key, so a message left by the key before cannot pass for this one's.
    app.desk.status.clear();
    EXPECT_EQ(normal_key(app, press(key)), KeyOutcome::Continue);
    settle(app);
    EXPECT_EQ(app.desk.status, status) << static_cast<char>(key);
    // The keys that would open a popup have to be refused before the mode changes.
    EXPECT_EQ(app.mode, Mode::Normal);
  }
}

TEST_F(KeysTest, FixedKeysIgnoreAltAndShiftButNotCtrl) {
  normal_key(app, press(U'c', KeyMod::Alt));
  settle(app);
  EXPECT_EQ(app.desk.status, "Already connected — press d to disconnect");

  // A binding on a fixed letter never fires: Alt+r refreshes.
  app.set_hotkeys({{"Alt+r", "limit_buy", 1.0, std::nullopt}});
  // With an active symbol the binding would have all it needs to try an order, so the empty list
  // of orders below shows that the fixed key came first.
  SessionScene::active_symbol(app.desk.session, "AAPL");
  normal_key(app, press(U'r', KeyMod::Alt));
  settle(app);
  EXPECT_EQ(app.desk.status, "Refreshed");
  EXPECT_TRUE(broker.placed.empty());

  // With Ctrl it is no fixed key: Ctrl+q does not quit (Ctrl+C does, from anywhere).
  app.desk.status.clear();
  // Continue means the app goes on running; the empty status below shows that the key did nothing
  // else either.
  EXPECT_EQ(normal_key(app, press(U'q', KeyMod::Ctrl)), KeyOutcome::Continue);
  settle(app);
  EXPECT_EQ(app.desk.status, "");
}

TEST_F(KeysTest, DisconnectEndsTheSession) {
  normal_key(app, press(U'd'));
  settle(app);
  EXPECT_EQ(app.desk.status, "Disconnected");
  EXPECT_FALSE(app.connected());
  EXPECT_EQ(broker.calls, std::vector<std::string>{"disconnect"});
}

TEST_F(KeysTest, EscRebuildsTheEditorFromTheConfigInForce) {
  // Gives the test a session keyring of its own, so that building the editor does not look into
  // the one of the user running the tests.
  test::PrivateSessionKeyring keyring;
  // Stops the test here if the private keyring was not joined, before the editor is rebuilt.
  ASSERT_TRUE(keyring.joined());
  app.config.broker.base_url = "https://dx.example.test";
  // Text left in the editor from an earlier visit. Opening the popup has to replace it with the
  // URL from the config.
  app.config_editor.url = "typed but cancelled";
  normal_key(app, press(NamedKey::Esc));
  settle(app);
  EXPECT_EQ(app.mode, Mode::ConfigPopup);
  EXPECT_EQ(app.config_editor.url, "https://dx.example.test");
  EXPECT_EQ(app.config_editor.keyring, KeyringTarget::SessionOnly);
}

// ---- refresh --------------------------------------------------------------------------------

TEST_F(KeysTest, RefreshFetchesPositionsThenOrdersThenAsksForTheHistory) {
  SessionScene::state(app.desk.session).current_account = testing::account("A1", true);
  // What the fake broker will answer. The session starts without these rows, so finding them there
  // later proves that the answers were applied.
  broker.positions = {position("AAPL", 5)};
  broker.orders = {order("c1", "AAPL", "NEW", "t1")};
  normal_key(app, press(U'r'));
  settle(app);
  // Then the refreshed position's symbol is followed.
  EXPECT_EQ(broker.calls, (std::vector<std::string>{"get_positions", "get_orders",
                                                    "request_order_history", "subscribe_quotes"}));
  EXPECT_EQ(SessionScene::state(app.desk.session).positions, broker.positions);
  EXPECT_TRUE(app.desk.session.orders().contains("c1"));
  EXPECT_EQ(app.desk.status, "Refreshed");
}

TEST_F(KeysTest, RefreshStopsAtTheFirstFailedFetch) {
  three_positions();
  broker.failing = {"get_positions"};
  normal_key(app, press(U'r'));
  settle(app);
  EXPECT_EQ(app.desk.status, "Refresh error: " + kBrokerDown);
  EXPECT_EQ(broker.calls, std::vector<std::string>{"get_positions"});
  // A failed fetch must not empty the table: the three old rows stay as they were.
  EXPECT_EQ(SessionScene::state(app.desk.session).positions.size(), 3u);

  // The record of calls is emptied, so the list below covers the second refresh alone.
  broker.calls.clear();
  broker.failing = {"get_orders"};
  normal_key(app, press(U'r'));
  settle(app);
  EXPECT_EQ(app.desk.status, "Refresh error: " + kBrokerDown);
  EXPECT_EQ(broker.calls, (std::vector<std::string>{"get_positions", "get_orders"}));
  // Each answer is applied as it comes, not all at the end. The broker's position list is empty
  // here and replaces the three rows, although the refresh then fails on the orders.
  EXPECT_TRUE(SessionScene::state(app.desk.session).positions.empty()) << "the fetched positions were applied";
}

TEST_F(KeysTest, AFailedHistoryRequestStillRefreshes) {
  // The history is an extra to the refresh. Positions and orders are already in, so its failure is
  // not shown as an error.
  broker.failing = {"request_order_history"};
  normal_key(app, press(U'r'));
  settle(app);
  EXPECT_EQ(app.desk.status, "Refreshed");
}

TEST_F(KeysTest, RefreshLeavesAloneWhatTheConnectorCannotFetch) {
  three_positions();
  SessionScene::state(app.desk.session).orders = {order("c1", "AAPL", "NEW", "t1")};
  // Remembered because the size of the list alone would not show that it had been replaced by an
  // equal one.
  const std::uint64_t orders_seen = SessionScene::state(app.desk.session).orders_generation;
  // The connector now says it cannot fetch either list. An empty answer taken at its word would
  // wipe the table, so the refresh has to leave out the two calls altogether.
  broker.fetches_positions_answer = false;
  broker.fetches_orders_answer = false;
  normal_key(app, press(U'r'));
  settle(app);
  EXPECT_EQ(broker.calls, std::vector<std::string>{"request_order_history"});
  EXPECT_EQ(SessionScene::state(app.desk.session).positions.size(), 3u);
  EXPECT_EQ(SessionScene::state(app.desk.session).orders_generation, orders_seen) << "no order list replaced the state's";
  EXPECT_TRUE(app.desk.session.orders().contains("c1"));
  EXPECT_EQ(app.desk.status, "Refreshed");
}

// ---- cancel ---------------------------------------------------------------------------------

TEST_F(KeysTest, CancelActsOnTheSelectedRowNewestFirst) {
  SessionScene::state(app.desk.session).current_account = testing::account("A1", true);
  app.selection.focus = Focus::Orders;
  // Written with the older order first, while the table shows the newest first. Row 0 is therefore
  // "new", and the cancel must go by the table's order.
  SessionScene::orders(app.desk.session) = {{"old", order("old", "AAPL", "NEW", "2024-05-01T10:00:00Z")},
                        {"new", order("new", "MSFT", "NEW", "2024-05-01T11:00:00Z")}};
  normal_key(app, press(U'x'));
  settle(app);
  EXPECT_TRUE(broker.cancels.empty()) << "no selection is nothing to cancel";
  EXPECT_EQ(app.desk.status, "No order selected — use ↑↓ to select");

  app.selection.orders.selected = 0;
  normal_key(app, press(U'x'));
  settle(app);
  ASSERT_EQ(broker.cancels.size(), 1u);
  // A cancel names the current account as well as the order.
  EXPECT_EQ(broker.cancels[0], (std::pair<std::string, std::string>{"A1", "new"}));
  EXPECT_EQ(app.desk.status, "Cancelled new");

  app.selection.orders.selected = 1;
  broker.failing = {"cancel_order"};
  normal_key(app, press(U'x'));
  settle(app);
  // The attempt is recorded although it fails, which shows that the second row was the one sent.
  EXPECT_EQ(broker.cancels.back().second, "old");
  EXPECT_EQ(app.desk.status, "Cancel error: " + kBrokerDown);
}

TEST_F(KeysTest, TheSelectionFollowsItsOrderAsRowsMoveUnderIt) {
  SessionScene::state(app.desk.session).current_account = testing::account("A1", true);
  app.selection.focus = Focus::Orders;
  const Order chosen = order("chosen", "EURUSD", "WORKING", "2024-05-01T10:00:00Z");
  const Order older = order("older", "AAPL", "NEW", "2024-05-01T09:00:00Z");
  const Order newer = order("newer", "MSFT", "FILLED", "2024-05-01T11:00:00Z");
  SessionScene::orders(app.desk.session) = {{"chosen", chosen}, {"older", older}};
  normal_key(app, press(U'k'));  // from nothing to the last row, then up to the first
  normal_key(app, press(U'k'));
  settle(app);
  ASSERT_EQ(app.selection.orders.selected, 0u);
  // The selection remembers the order's key beside the row number. The key is what lets it find
  // the order again after the rows have moved.
  ASSERT_EQ(app.selection.order_key, "chosen");

  struct Step {
    const char* what;
    std::vector<std::pair<std::string, Order>> orders;
    std::optional<std::size_t> row;
  };
  // The same order with a later time: at 12:00 it sorts above the chosen one at 10:00, and only
  // its place changes.
  Order moved_up = older;
  moved_up.transaction_time = "2024-05-01T12:00:00Z";
  Order finished = chosen;
  finished.status = "FILLED";
  // Each step gives the full list of orders and the row the chosen one must then be on. A newer
  // order at 11:00 pushes it from 0 to 1, removing that order brings it back to 0, the re-sort
  // moves it to 1, and a new status leaves it there.
  const Step steps[] = {
      {"an order arriving above", {{"chosen", chosen}, {"older", older}, {"newer", newer}}, 1},
      {"the one above removed", {{"chosen", chosen}, {"older", older}}, 0},
      {"a re-sort", {{"chosen", chosen}, {"older", moved_up}}, 1},
      {"the selected one finishing", {{"chosen", finished}, {"older", moved_up}}, 1},
  };
  for (const Step& step : steps) {
    SessionOrders& orders = SessionScene::orders(app.desk.session);
    // The list is empty for a moment here, but the selection is not looked up until settle() runs,
    // when the orders are back.
    orders.clear();
    for (const auto& [key, o] : step.orders) orders.fold(o);
    settle(app);
    EXPECT_EQ(app.selection.orders.selected, step.row) << step.what;
  }
  // Still on the chosen order: x acts on it (finished now), never on its neighbour.
  normal_key(app, press(U'x'));
  settle(app);
  EXPECT_EQ(app.desk.status, "Order already FILLED");
  EXPECT_TRUE(broker.cancels.empty());

  // Gone: nothing is selected, and x has nothing to act on.
  SessionScene::orders(app.desk.session) = {{"older", moved_up}, {"newer", newer}};
  settle(app);
  // The two other orders are still in the table. The selection is dropped and does not slide to a
  // neighbour, or x could cancel an order nobody chose.
  EXPECT_FALSE(app.selection.orders.selected);
  normal_key(app, press(U'x'));
  settle(app);
  EXPECT_EQ(app.desk.status, "No order selected — use ↑↓ to select");
  EXPECT_TRUE(broker.cancels.empty());
}

TEST_F(KeysTest, CancelRefusesFinishedOrdersAndOrdersWithoutId) {
  app.selection.focus = Focus::Orders;
  // The two ids an order may carry, its status, and what x must answer. An empty sent_id means
  // that no cancel may go out.
  struct Case {
    std::optional<std::string> chain_id;
    std::optional<std::string> order_id;
    std::string status;
    std::string expected_status;
    std::optional<std::string> sent_id;
  };
  // The chain id is used when present, and the order id only when there is none. An empty chain id
  // counts as present, so the last case ends in "No order ID" although an order id is there.
  // Finished orders are known by the exact status text: "Cancelled" is not one of those words, so
  // its cancel is sent.
  const Case cases[] = {
      {"c1", std::nullopt, "FILLED", "Order already FILLED", std::nullopt},
      {"c1", std::nullopt, "CANCELED", "Order already CANCELED", std::nullopt},
      {"c1", std::nullopt, "EXPIRED", "Order already EXPIRED", std::nullopt},
      {"c1", std::nullopt, "Cancelled", "Cancelled c1", "c1"},
      {std::nullopt, "o7", "NEW", "Cancelled o7", "o7"},
      {"", "o7", "NEW", "No order ID", std::nullopt},
  };
  for (const Case& c : cases) {
    Order o = order("", "AAPL", c.status, "t");
    o.order_chain_id = c.chain_id;
    o.order_id = c.order_id;
    // Stored under the key the app itself derives from the order, as the selection is tracked by
    // that key.
    SessionScene::orders(app.desk.session) = {{std::string(order_key(o)), o}};
    app.selection.orders.selected = 0;
    broker.cancels.clear();
    normal_key(app, press(U'x'));
    settle(app);
    EXPECT_EQ(app.desk.status, c.expected_status);
    if (c.sent_id) {
      ASSERT_EQ(broker.cancels.size(), 1u) << c.status;
      EXPECT_EQ(broker.cancels[0].second, *c.sent_id);
    } else {
      EXPECT_TRUE(broker.cancels.empty()) << c.status;
    }
  }
  SessionScene::orders(app.desk.session).clear();
  normal_key(app, press(U'x'));
  settle(app);
  EXPECT_EQ(app.desk.status, "No order selected — use ↑↓ to select");
}

// ---- close ----------------------------------------------------------------------------------

TEST_F(KeysTest, CloseFallsBackToThePositionCode) {
  // No symbol and no id of its own, just the code in the key. The code then serves both as the id
  // that is sent and as the name in the status line.
  Position coded;
  coded.position_key = PositionKey{"inst-1", "POS-9"};
  // This one has an id as well as a code, and the id is what has to be sent.
  Position with_uid = position("MSFT", 2, "uid-2");
  with_uid.position_key = PositionKey{"inst-2", "POS-2"};
  SessionScene::state(app.desk.session).positions = {coded, with_uid};

  app.selection.positions.selected = 0;
  normal_key(app, press(U'x'));
  settle(app);
  EXPECT_EQ(broker.closes.back(), (std::pair<std::string, std::string>{"POS-9", "POS-9"}));
  EXPECT_EQ(app.desk.status, "Closed POS-9");

  app.selection.positions.selected = 1;
  normal_key(app, press(U'x'));
  settle(app);
  EXPECT_EQ(broker.closes.back(), (std::pair<std::string, std::string>{"uid-2", "MSFT"}));

  broker.failing = {"close_position"};
  normal_key(app, press(U'x'));
  settle(app);
  EXPECT_EQ(app.desk.status, "Close error: " + kBrokerDown);
}

TEST_F(KeysTest, CloseRefusesWithoutAPositionOrASymbol) {
  normal_key(app, press(U'x'));
  settle(app);
  EXPECT_EQ(app.desk.status, "No position selected — use ↑↓ to select");
  // One row with every field at its default. It is there to be picked by mistake: with nothing
  // selected x must not fall back to it, and once it is selected the close still fails for want of
  // a symbol.
  SessionScene::state(app.desk.session).positions = {Position{}};
  normal_key(app, press(U'x'));
  settle(app);
  EXPECT_EQ(app.desk.status, "No position selected — use ↑↓ to select")
      << "no selection is nothing to close, never the first row by default";
  app.selection.positions.selected = 0;
  normal_key(app, press(U'x'));
  settle(app);
  EXPECT_EQ(app.desk.status, "No symbol for position");
  EXPECT_TRUE(broker.closes.empty());
}

TEST_F(KeysTest, WhileTheBrokerWorksTheScreenMovesAndOrderKeysAreRefused) {
  // With the gate shut the close stays unanswered, so the keys below meet an app that is still
  // waiting.
  broker.gate = std::make_shared<testing::Gate>();
  SessionScene::state(app.desk.session).positions = {position("AAPL", 1, "u1"), position("MSFT", 2, "u2")};
  app.selection.positions.selected = 0;
  normal_key(app, press(U'x'));
  // A single turn starts the close and shows its progress; settling has to wait until the gate is
  // open.
  app.turn_intake();
  EXPECT_EQ(app.desk.status, "Closing AAPL…");

  // Navigation goes on; another order-placing key is refused, not queued.
  normal_key(app, press(NamedKey::Down));
  // The selection moves in the key handler itself, so no turn of the app is needed to see it.
  EXPECT_EQ(app.selection.positions.selected, 1u);
  normal_key(app, press(U'x'));
  // The refusal takes over the status line and repeats what is being waited for, so the message it
  // replaces is not lost.
  EXPECT_EQ(app.desk.status, "Not sent: waiting for the broker's answer — Closing AAPL…");
  app.turn_intake();
  EXPECT_EQ(app.desk.session.active_symbol(), "MSFT") << "the selection is followed meanwhile";

  broker.gate->open();
  settle(app);
  EXPECT_EQ(app.desk.status, "Closed AAPL");
  // Exactly one close, for the first position. Had the second x been queued, u2 would have
  // followed once the gate opened.
  EXPECT_EQ(broker.closes, (std::vector<std::pair<std::string, std::string>>{{"u1", "AAPL"}}));
}

// ---- account popup --------------------------------------------------------------------------

class AccountPopupTest : public KeysTest {
 protected:
  // One paper account, one live account and one of unknown kind, with the live one in the middle
  // as the current account. The order in the list shows later whether a switch has cleared it.
  void SetUp() override {
    SessionScene::state(app.desk.session).accounts = {testing::account("P1", true), testing::account("L1", false), testing::account("U1", std::nullopt)};
    SessionScene::state(app.desk.session).current_account = SessionScene::state(app.desk.session).accounts[1];
    SessionScene::orders(app.desk.session) = {{"c1", order("c1", "AAPL", "NEW", "t")}};
  }
};

TEST_F(AccountPopupTest, OpensOnTheCurrentAccountAndWrapsTheCursor) {
  normal_key(app, press(U'a'));
  settle(app);
  EXPECT_EQ(app.mode, Mode::AccountPopup);
  // The cursor starts on the current account at index 1, not at the top. From there j gives 2,
  // Down wraps to 0, and k wraps back to 2.
  EXPECT_EQ(app.account_cursor, 1u);
  account_popup_key(app.desk, app.account_cursor, app.mode, press(U'j'));
  settle(app);
  account_popup_key(app.desk, app.account_cursor, app.mode, press(NamedKey::Down));
  settle(app);
  EXPECT_EQ(app.account_cursor, 0u);
  account_popup_key(app.desk, app.account_cursor, app.mode, press(U'k'));
  settle(app);
  EXPECT_EQ(app.account_cursor, 2u);
  // In the popup q only closes it; the app itself goes on.
  account_popup_key(app.desk, app.account_cursor, app.mode, press(U'q'));
  settle(app);
  EXPECT_EQ(app.mode, Mode::Normal);
}

TEST_F(AccountPopupTest, NoAccountsNoPopup) {
  SessionScene::state(app.desk.session).accounts.clear();
  normal_key(app, press(U'a'));
  settle(app);
  EXPECT_EQ(app.desk.status, "No accounts available");
  EXPECT_EQ(app.mode, Mode::Normal);
}

TEST_F(AccountPopupTest, LiveAccountsAreBlockedUnlessAllowed) {
  normal_key(app, press(U'a'));
  settle(app);
  for (std::size_t cursor : {1u, 2u}) {  // paper_money false, then unknown
    app.account_cursor = cursor;
    account_popup_key(app.desk, app.account_cursor, app.mode, press(NamedKey::Enter));
    settle(app);
    // An account of unknown kind is treated as live, so missing information blocks the switch. The
    // message names the account under the cursor.
    EXPECT_EQ(app.desk.status, "Blocked: " + SessionScene::state(app.desk.session).accounts[cursor].id +
                              " is a live account (enable allow_live to trade live)");
    // The popup stays open after a refusal, so another account can be picked at once.
    EXPECT_EQ(app.mode, Mode::AccountPopup);
  }
  EXPECT_TRUE(broker.switches.empty());

  // Changed while the popup is open and obeyed on the next Enter, so the setting is read when the
  // key is pressed.
  app.config.account.allow_live = true;
  app.account_cursor = 1;
  account_popup_key(app.desk, app.account_cursor, app.mode, press(NamedKey::Enter));
  settle(app);
  EXPECT_EQ(broker.switches, std::vector<std::string>{"L1"});
  // After the switch the new account's history is asked for, because the orders on screen belonged
  // to the old one.
  EXPECT_EQ(broker.calls, (std::vector<std::string>{"switch_account", "request_order_history"}));
  EXPECT_EQ(app.desk.status, "Switched to L1");
  EXPECT_TRUE(app.desk.session.orders().empty());
  EXPECT_EQ(app.mode, Mode::Normal);
}

TEST_F(AccountPopupTest, AFailedSwitchClosesThePopupAndKeepsTheOrders) {
  broker.failing = {"switch_account"};
  normal_key(app, press(U'a'));
  settle(app);
  app.account_cursor = 0;
  account_popup_key(app.desk, app.account_cursor, app.mode, press(NamedKey::Enter));
  settle(app);
  EXPECT_EQ(app.desk.status, "Switch error: " + kBrokerDown);
  EXPECT_EQ(app.mode, Mode::Normal);
  // The old account is still in use after a failed switch, so its orders must stay and no new
  // history may be requested.
  EXPECT_EQ(app.desk.session.orders().size(), 1u);
  EXPECT_TRUE(broker.history_requests.empty());
}

TEST_F(AccountPopupTest, TheOldAccountsOrdersLeaveWhenTheNewAccountArrives) {
  SessionScene::state(app.desk.session).orders = {order("old-1", "AAPL", "NEW", "t")};
  // This turn takes the state's orders into the session's own list. Without it there would be no
  // old order to get rid of.
  app.turn_intake();
  app.config.account.allow_live = true;
  normal_key(app, press(U'a'));
  settle(app);
  app.account_cursor = 0;
  account_popup_key(app.desk, app.account_cursor, app.mode, press(NamedKey::Enter));
  settle(app);
  // The broker has not reported the switch yet: the state still holds the old account's orders.
  app.turn_intake();
  // The broker's report arrives only now, after a turn in which the old orders were still in the
  // state. Neither that turn nor the next may bring them back into the session's list.
  SessionScene::state(app.desk.session).apply(event::AccountSwitched{"P1"});
  app.turn_intake();
  EXPECT_TRUE(app.desk.session.orders().empty());
}

TEST_F(AccountPopupTest, EnterWithoutAConnectionDoesNothing) {
  normal_key(app, press(U'a'));
  settle(app);
  // The connection is lost while the popup is open, a case the check made on opening cannot catch.
  // Enter has to look again, and the paper account under the cursor rules out the live block as
  // the reason that nothing is sent.
  app.desk.session.end();
  app.account_cursor = 0;
  account_popup_key(app.desk, app.account_cursor, app.mode, press(NamedKey::Enter));
  settle(app);
  EXPECT_EQ(app.mode, Mode::AccountPopup);
  EXPECT_TRUE(broker.switches.empty());
}

}  // namespace
}  // namespace ztx
