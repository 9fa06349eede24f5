// One loop turn without a terminal: taking over a connection result, draining broker events into
// the journal and the state, the session's order map, selection clamping, the active symbol,
// disconnecting, and the wake-up of the input wait when an event arrives.
#include <poll.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "debug_log.hpp"
#include "home.hpp"
#include "run_tui.hpp"
#include "trading_day.hpp"
#include "tui_support.hpp"

namespace ztx {
namespace {

using namespace tui_test;

// A test world: its own HOME (journal, logs), a debug log to read back, and a fake broker.
class LoopTest : public ::testing::Test {
 protected:
  // The body runs after every member is built, so home_ already exists when the log file is opened
  // inside it.
  LoopTest() { init_debug_log((home_.path() / "debug.log").string()); }

  // Reads the whole log again on each call, so a check sees what has been written up to that
  // moment. If the file cannot be opened the result is an empty string, and a search in it simply
  // finds nothing.
  std::string debug_text() const {
    std::ifstream in(home_.path() / "debug.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Puts a session result into a fresh connection queue, as the connection thread would.
  void deliver(ConnectResult result) {
    // The sender lives only until this helper returns. The result must therefore be in the queue
    // by then, because a closed and empty queue is reported as a dead connection thread.
    auto [tx, rx] = make_channel<ConnectResult>();
    app_.desk.session.await_connection(std::move(rx));
    ASSERT_TRUE(tx.send(std::move(result)));
  }

  // The session shares handle_ with the test, so use_count tells whether the app still holds it.
  // The streamer gets a pointer to events_, through which tests push broker events once the stream
  // runs. Passing an error makes the stream fail instead. The one AAPL position matters later: a
  // held symbol is subscribed on connecting.
  BrokerSession session(std::optional<Error> stream_failure = std::nullopt) {
    AppState initial;
    initial.accounts = {tui_test::account("A1", "DU1", true)};
    initial.current_account = initial.accounts[0];
    initial.positions = {position("AAPL", 1)};
    return BrokerSession{handle_, std::make_unique<FakeStreamer>(&events_, std::move(stream_failure)),
                         std::move(initial)};
  }

  // Takes the app through a full successful connection, after which events_ can be dereferenced. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void connect() {
    deliver(session());
    app_.turn_intake();
    ASSERT_TRUE(app_.connected());
  }

  // Counts rows through a connection of its own, so it sees only what the journal has really
  // written to the file. It returns -1 when the database cannot be opened or queried, which keeps
  // a failure apart from an empty table. Opening read-only also means that a missing database is
  // not created by the check.
  long journal_rows() const {
    sqlite3* db = nullptr;
    const auto path = home_.path() / ".local" / "share" / "ztx" / "orders.db";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // SQLite usually hands out a connection object even when opening fails, so it has to be
      // closed here too; closing a null pointer does nothing.
      sqlite3_close(db);
      return -1;
    }
    sqlite3_stmt* stmt = nullptr;
    long rows = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM orders", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      rows = sqlite3_column_int64(stmt, 0);
    }
    // The statement must go before the connection: sqlite3_close refuses to close while a
    // statement is still open. Finalizing null, as after a failed prepare, is harmless.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
  }

  // Declaration order matters. home_ comes first, so default_journal_path() in the initializer of
  // app_ is evaluated when the temporary home exists. Destruction runs the other way: app_ goes
  // first, while events_, which its streamer points to, and the home directory are still there.
  TempHome home_;
  std::shared_ptr<FakeHandle> handle_ = std::make_shared<FakeHandle>();
  // Empty until a stream has started. Resetting it drops the sender and so plays the end of the
  // push thread.
  std::optional<EventSender> events_;
  App app_{test_config(), ConfigEditor{}, default_journal_path()};
};

TEST_F(LoopTest, TakingOverASessionStartsStreamAndJournal) {
  deliver(session());
  app_.turn_intake();
  EXPECT_TRUE(app_.connected());
  EXPECT_GT(handle_.use_count(), 1) << "the session holds the handle";
  EXPECT_FALSE(app_.desk.session.connecting());
  EXPECT_EQ(app_.desk.session.broker_label(), "dxtrade");
  EXPECT_EQ(app_.desk.status, "Connected to dxtrade");
  ASSERT_EQ(SessionScene::state(app_.desk.session).positions.size(), 1u) << "the session's initial state replaces the old one";
  EXPECT_NE(debug_text().find("connected to dxtrade\n"), std::string::npos);
}

TEST_F(LoopTest, AFailedStreamLeavesTheInitialStateOnScreenWithoutAHandle) {
  deliver(session(Error::websocket("handshake refused")));
  app_.turn_intake();
  EXPECT_FALSE(app_.connected());
  EXPECT_FALSE(app_.desk.session.connecting());
  // The expected text is built with display(), so this check fixes the prefix and the use of the
  // error's own text, not the wording of that text.
  EXPECT_EQ(app_.desk.status, "Stream failed: " + Error::websocket("handshake refused").display());
  EXPECT_EQ(app_.desk.session.broker_label(), "dxtrade");
  EXPECT_EQ(SessionScene::state(app_.desk.session).accounts.size(), 1u);
  EXPECT_NE(debug_text().find("stream failed: "), std::string::npos);
  EXPECT_EQ(handle_.use_count(), 1) << "the session's handle was released";
}

TEST_F(LoopTest, ConnectionErrorsAndDeadThreadsAreReported) {
  deliver(fail(Error::login("bad password")));
  app_.turn_intake();
  EXPECT_EQ(app_.desk.status, "Connection failed: " + Error::login("bad password").display());
  EXPECT_FALSE(app_.desk.session.connecting());
  EXPECT_NE(debug_text().find("connection failed: "), std::string::npos);

  {
    auto [tx, rx] = make_channel<ConnectResult>();
    app_.desk.session.await_connection(std::move(rx));
    app_.turn_intake();
    EXPECT_TRUE(app_.desk.session.connecting()) << "nothing yet: still waiting";
  }  // the sender goes without sending
  // The two turns differ only in the sender. While tx lives, an empty queue means waiting; once
  // the block has destroyed it, the same empty queue means that no result can come any more.
  app_.turn_intake();
  EXPECT_EQ(app_.desk.status, "Connection thread died");
  EXPECT_FALSE(app_.desk.session.connecting());
}

TEST_F(LoopTest, DisconnectWhileConnectingDiscardsTheLateSession) {
  auto [tx, rx] = make_channel<ConnectResult>();
  app_.desk.session.await_connection(std::move(rx));
  // Disconnecting lets go of the receiving end while tx is still open, which is why the send below
  // returns false. The session made for that send is then destroyed with its copy of the handle,
  // and the use count falls back to 1.
  do_disconnect(app_);
  EXPECT_EQ(app_.desk.status, "Disconnected");
  EXPECT_FALSE(app_.desk.session.connecting());
  EXPECT_FALSE(tx.send(session())) << "the connection thread's send fails and drops the session";
  app_.turn_intake();
  EXPECT_FALSE(app_.connected());
  EXPECT_EQ(app_.desk.status, "Disconnected");
  EXPECT_EQ(handle_.use_count(), 1);
}

TEST_F(LoopTest, EventsReachTheJournalStateAndSessionOrders) {
  connect();
  // This order has an instrument but neither an order id nor a chain id, so there is nothing to
  // file it under.
  Order keyless;
  keyless.instrument = "NOKEY";
  Order chained = tui_test::order("o2", "MSFT", "2024-05-01T10:00:00Z");
  // With a chain id present, the table files the order under "chain-2" and not under "o2". The
  // later FILLED report carries the same chain id and so lands on the same row.
  chained.order_chain_id = "chain-2";
  events_->send(event::Orders{"A1", {tui_test::order("o1", "AAPL", "2024-05-01T09:00:00Z"), chained, keyless}});
  app_.turn_intake();
  EXPECT_TRUE(SessionScene::state(app_.desk.session).orders.empty()) << "the state lets its full copies go once folded";
  EXPECT_EQ(app_.desk.session.orders().size(), 2u) << "an order without a key never reaches the table";
  EXPECT_TRUE(app_.desk.session.orders().contains("o1"));
  EXPECT_TRUE(app_.desk.session.orders().contains("chain-2"));

  // A later report replaces the earlier copy; orders no longer reported stay.
  Order filled = chained;
  filled.status = "FILLED";
  events_->send(event::Orders{"A1", {filled}});
  app_.turn_intake();
  EXPECT_EQ(app_.desk.session.orders().size(), 2u);
  EXPECT_EQ(app_.desk.session.orders().at("chain-2").status(), "FILLED");
}

// All three reports wait in the queue for one turn, and each lists a single order. If a later list
// simply took the place of an earlier one before folding, only o3 would be left instead of 3 rows.
TEST_F(LoopTest, OrdersReportedOneByOneInOneTurnAreAllKept) {
  connect();
  events_->send(event::Orders{"A1", {tui_test::order("o1", "AAPL", "2024-05-01T09:00:00Z")}});
  events_->send(event::Orders{"A1", {tui_test::order("o2", "MSFT", "2024-05-01T09:01:00Z")}});
  events_->send(event::Orders{"A1", {tui_test::order("o3", "NVDA", "2024-05-01T09:02:00Z")}});
  app_.turn_intake();
  EXPECT_TRUE(SessionScene::state(app_.desk.session).orders.empty());
  EXPECT_EQ(app_.desk.session.orders().size(), 3u);
}

TEST_F(LoopTest, ATurnSaysWhetherAnythingArrivedSoIdleTurnsDrawNothing) {
  EXPECT_FALSE(app_.turn_intake());
  deliver(session());
  EXPECT_TRUE(app_.turn_intake()) << "the connection result";
  EXPECT_FALSE(app_.turn_intake());
  // A heartbeat brings no data to show, yet it counts as an arrival and makes the turn return
  // true.
  events_->send(event::Heartbeat{});
  EXPECT_TRUE(app_.turn_intake());
  EXPECT_FALSE(app_.turn_intake());
}

TEST_F(LoopTest, OrdersAreFoldedOnlyWhenTheStatesListChanged) {
  connect();
  events_->send(event::Orders{"A1", {tui_test::order("o1", "AAPL", "2024-05-01T09:00:00Z")}});
  app_.turn_intake();
  // A turn with other news does not copy the state's orders again (a marker set on the folded
  // copy survives); the next order report does.
  Order marked = tui_test::order("o1", "AAPL", "2024-05-01T09:00:00Z");
  marked.tif = "marker";
  // Writes straight into the folded table, past the event queue. The marker is then lost only if a
  // turn copies o1 from the state again, which makes an otherwise invisible copy observable.
  SessionScene::orders(app_.desk.session).put("o1", marked);
  events_->send(event::PriceUpdate{PriceQuote{"AAPL", 1.0, 2.0, 1.5, std::nullopt}});
  app_.turn_intake();
  EXPECT_EQ(app_.desk.session.orders().at("o1").tif(), "marker");
  events_->send(event::Orders{"A1", {tui_test::order("o1", "AAPL", "2024-05-01T09:00:00Z")}});
  app_.turn_intake();
  EXPECT_NE(app_.desk.session.orders().at("o1").tif(), "marker");
}

TEST_F(LoopTest, QuittingWaitsUntilTheJournalHasWrittenEveryOrder) {
  connect();
  std::vector<Order> orders;
  // The ids run from o0 to o199. They are all different, so the journal must end up with exactly
  // 200 rows.
  for (int i = 0; i < 200; ++i) orders.push_back(tui_test::order("o" + std::to_string(i), "AAPL", "t"));
  events_->send(event::Orders{"A1", orders});
  app_.turn_intake();
  // The rows are counted right after this call, with no further wait. WaitForWrites therefore has
  // to hold the call back until the queued writes are in the database; returning earlier could
  // give a smaller count.
  do_disconnect(app_, JournalStop::WaitForWrites);
  EXPECT_EQ(journal_rows(), 200);
  EXPECT_EQ(handle_->disconnects, 1);
}

TEST_F(LoopTest, DisconnectReturnsToTheStartingPicture) {
  connect();
  // An order, selections, an active symbol, an open popup and form text are set up first, so that
  // the checks after do_disconnect see a real reset and not defaults that were never touched.
  SessionScene::orders(app_.desk.session).put("o1", tui_test::order("o1", "AAPL", "t"));
  app_.selection.positions = {0, 3};
  app_.selection.orders = {0, 2};
  SessionScene::active_symbol(app_.desk.session, "AAPL");
  app_.mode = Mode::OrderEntryPopup;
  app_.order_entry.symbol = "AAPL";
  app_.selection.focus = Focus::Orders;
  app_.account_cursor = 0;
  do_disconnect(app_);
  EXPECT_FALSE(app_.connected());
  EXPECT_TRUE(app_.desk.session.broker_label().empty());
  EXPECT_TRUE(SessionScene::state(app_.desk.session).accounts.empty());
  EXPECT_TRUE(SessionScene::state(app_.desk.session).positions.empty());
  EXPECT_FALSE(SessionScene::state(app_.desk.session).current_account);
  EXPECT_TRUE(app_.desk.session.orders().empty());
  EXPECT_EQ(app_.selection.positions.selected, std::nullopt);
  EXPECT_EQ(app_.selection.orders.offset, 0u);
  EXPECT_TRUE(app_.order_entry.symbol.empty());
  EXPECT_FALSE(app_.desk.session.active_symbol());
  EXPECT_EQ(app_.mode, Mode::Normal);
  EXPECT_EQ(app_.selection.focus, Focus::Orders) << "focus is kept";
  EXPECT_EQ(app_.desk.status, "Disconnected");
  EXPECT_NE(debug_text().find("disconnecting\n"), std::string::npos);
  // Disconnecting drops the receiving end of the event queue. The stream is not told separately
  // here; it learns of it from the failed send.
  EXPECT_FALSE(events_->send(event::Heartbeat{})) << "the stream's next send fails, so it ends";
}

// No session is connected in this test, so clamping has to work on whatever rows the state holds.
// An index past the end moves to the last row: with two accounts, cursor 7 becomes 1, and with a
// single order the selection 1 becomes 0.
TEST_F(LoopTest, SelectionsAreClampedToTheRows) {
  SessionScene::state(app_.desk.session).positions = {position("A", 1), position("B", 2)};
  app_.selection.positions = {5, 4};
  SessionScene::orders(app_.desk.session).put("o1", tui_test::order("o1", "A", "t"));
  app_.selection.orders = {1, 0};
  SessionScene::state(app_.desk.session).accounts = {tui_test::account("X", {}, true), tui_test::account("Y", {}, true)};
  app_.account_cursor = 7;
  app_.turn_intake();
  EXPECT_EQ(app_.selection.positions.selected, 1u);
  EXPECT_EQ(app_.selection.orders.selected, 0u);
  EXPECT_EQ(app_.account_cursor, 1u);

  // With no rows there is no last row to clamp to, so the positions selection is cleared and its
  // scroll offset goes back to 0.
  SessionScene::state(app_.desk.session).positions.clear();
  SessionScene::state(app_.desk.session).accounts.clear();
  app_.account_cursor = 7;
  app_.turn_intake();
  EXPECT_EQ(app_.selection.positions.selected, std::nullopt);
  EXPECT_EQ(app_.selection.positions.offset, 0u);
  EXPECT_EQ(app_.account_cursor, 7u) << "without accounts the cursor is left alone";
}

TEST_F(LoopTest, TheSelectedRowsSymbolBecomesActiveAndIsSubscribedOnce) {
  connect();
  // The third position is left without a symbol on purpose; it is selected further down to show
  // that such a row does not replace the active symbol.
  SessionScene::state(app_.desk.session).positions = {position("AAPL", 1), position("MSFT", 2), Position{}};
  app_.selection.positions.selected = 1;
  app_.turn_intake();
  EXPECT_EQ(app_.desk.session.active_symbol(), "MSFT");
  app_.turn_intake();
  // Requests to the broker may still be running when a turn returns. Waiting until the session is
  // idle comes before reading the fake's subscription list, which could otherwise lack the last
  // entry.
  ASSERT_TRUE(app_.desk.session.wait_idle(std::chrono::seconds(10)));
  // The connection's held AAPL was followed first; the active symbol leads the set from now on.
  ASSERT_EQ(handle_->subscriptions.size(), 2u)
      << "the same symbol is not subscribed again: " << ::testing::PrintToString(handle_->subscriptions);
  // Entry 0 came from connecting. Entry 1 holds the whole set to follow and not just the new
  // symbol, so AAPL must appear in it again or it would drop out.
  EXPECT_EQ(handle_->subscriptions[1], (std::vector<std::string>{"MSFT", "AAPL"}));
  EXPECT_NE(debug_text().find("active symbol → MSFT\n"), std::string::npos);

  app_.selection.positions.selected = 2;  // no symbol: the active one stays
  app_.turn_intake();
  EXPECT_EQ(app_.desk.session.active_symbol(), "MSFT");

  // With the orders table focused the rows are newest first.
  events_->send(event::Orders{"A1", {tui_test::order("o1", "OLD", "2024-01-01T00:00:00Z"),
                                     tui_test::order("o2", "NEW", "2024-01-02T00:00:00Z")}});
  app_.selection.focus = Focus::Orders;
  app_.selection.orders.selected = 0;
  app_.turn_intake();
  EXPECT_EQ(app_.desk.session.active_symbol(), "NEW");
  ASSERT_TRUE(app_.desk.session.wait_idle(std::chrono::seconds(10)));
  // Two requests were made before, and making NEW active adds exactly one.
  EXPECT_EQ(handle_->subscriptions.size(), 3u);
}

TEST_F(LoopTest, ADeadStreamIsReportedOnceAndTheLastPictureStays) {
  connect();
  events_->send(event::Positions{"A1", {position("AAPL", 3)}});
  // The positions event is still in the queue when the sender goes. The turn has to drain what is
  // queued before it acts on the closed queue, otherwise the quantity would stay at 1 instead of
  // becoming 3.
  events_.reset();  // the push thread ends
  app_.turn_intake();
  // A session not started from the configuration has nothing to reconnect with.
  EXPECT_EQ(app_.desk.status, "DXtrade connection lost: the broker closed the connection — press c to connect");
  EXPECT_EQ(SessionScene::state(app_.desk.session).positions.at(0).quantity, 3.0) << "queued events still arrive first";
  EXPECT_FALSE(app_.connected());
  EXPECT_EQ(app_.desk.session.health().state, LinkState::Disconnected);
  EXPECT_EQ(handle_->disconnects, 1) << "the broker is let go";
  // Overwriting the status makes a second report visible: if the next turn announced the loss
  // again, this text would be gone.
  app_.desk.status = "Refreshed";
  app_.turn_intake();
  EXPECT_EQ(app_.desk.status, "Refreshed") << "said once";
}

TEST_F(LoopTest, AnEventWakesTheInputWait) {
  auto waker = termkit::Waker::create();
  ASSERT_TRUE(waker);
  // The waker must be in place before connect(), because the first poll expects the connection
  // result itself to have signalled it.
  app_.wake = std::make_shared<termkit::Waker>(std::move(*waker));
  connect();
  pollfd fd{app_.wake->fd(), POLLIN, 0};
  // A timeout of 0 makes poll return at once: 1 means the descriptor is readable, 0 that nothing
  // has signalled. The turn inside connect() does not drain the waker, so the signal is still
  // there.
  EXPECT_EQ(::poll(&fd, 1, 0), 1) << "the connection result woke it";
  app_.wake->drain();
  // The descriptor must be quiet again before the heartbeat is sent; a leftover signal would let
  // the last check pass without any new wake-up.
  ASSERT_EQ(::poll(&fd, 1, 0), 0);
  events_->send(event::Heartbeat{});
  EXPECT_EQ(::poll(&fd, 1, 0), 1);
}

TEST_F(LoopTest, OnlyNormalModeCanQuit) {
  const termkit::KeyEvent q{termkit::KeyCode::Char(U'q'), {}};
  EXPECT_EQ(dispatch_key(app_, q), KeyOutcome::Quit);
  // The mode is set directly, without opening the popup through its key, so only the dispatch by
  // mode is tested.
  for (Mode mode : {Mode::OrderEntryPopup, Mode::AccountPopup, Mode::ConfigPopup}) {
    app_.mode = mode;
    EXPECT_EQ(dispatch_key(app_, q), KeyOutcome::Continue) << static_cast<int>(mode);
  }
}

TEST(OrderRange, StartsAtMidnightInNewYorkWhateverTheLocalZone) {
  struct Case {
    std::int64_t now_ms;
    std::int64_t start_ms;
  };
  // Both starts are midnight in New York. The second case also crosses a date line between zones:
  // 03:30 UTC on July 1 is still 23:30 on June 30 there, so the range starts 23.5 hours earlier
  // and not at the midnight that has just passed in UTC.
  const Case cases[] = {
      {1705320000000, 1705294800000},  // 2024-01-15 12:00 UTC → 05:00 UTC (EST)
      {1719804600000, 1719720000000},  // 2024-07-01 03:30 UTC → 2024-06-30 04:00 UTC (EDT)
  };
  for (const char* tz : {"UTC", "Asia/Tokyo"}) {
    // The C library keeps the zone it has read, so tzset has to follow each change of TZ. The call
    // after the loop makes it read the variable once more when the last override is gone.
    EnvOverride zone("TZ", tz);
    ::tzset();
    for (const Case& c : cases) {
      EXPECT_EQ(order_range_ms_at(c.now_ms), std::pair(c.start_ms, c.now_ms)) << tz << " " << c.now_ms;
    }
  }
  ::tzset();
  // This one uses the real clock, so only bounds can be checked. A day on which summer time ends
  // lasts 25 hours, which is why the limit is not 24.
  const auto [start, end] = today_order_range_ms();
  EXPECT_LE(start, end);
  EXPECT_LT(end - start, 25LL * 60 * 60 * 1000);
}

TEST(FramePacing, CheapFramesComeQuicklyAndExpensiveOnesAreSpacedByTheirCost) {
  using std::chrono::microseconds;
  // Each pair is the cost of a frame and the expected interval, which is three times the cost kept
  // between 2,000 and 16,666 microseconds. A cost of 300 would give 900 and is raised to 2,000;
  // 1,400 gives 4,200; 50,000 would give 150,000 and is cut to 16,666, about 60 frames a second.
  const std::pair<microseconds, microseconds> cases[] = {
      {microseconds(0), microseconds(2'000)},       {microseconds(300), microseconds(2'000)},
      {microseconds(1'400), microseconds(4'200)},   {microseconds(50'000), microseconds(16'666)},
  };
  for (const auto& [cost, interval] : cases) EXPECT_EQ(frame_interval(cost), interval) << cost.count();
}

}  // namespace
}  // namespace ztx
