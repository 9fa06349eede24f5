// The IBKR connector against our loopback TWS stand-in.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ibkr/ibkr.hpp"
#include "loopback.hpp"
#include "tws/messages.hpp"
#include "tws_server/tws_server.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ztx;
using namespace ibkrtest;

// Rows for DU1 and DU2 are mixed on the server and connect is asked for DU2, so each check below
// shows one filter at work: DU2's rows are kept, DU1's are dropped, and only the account list
// still names both.
TEST(IbkrConnect, BuildsTheInitialStateOfTheChosenAccount) {
  auto server = start_server({.accounts = {"DU1", "DU2"}});
  // Of four rows two survive: MSFT goes because its quantity is zero, and the TSLA row of 5
  // because it belongs to DU1. The short TSLA row of -10 stays, as negative is not zero.
  server->set_positions({row("DU2", 1, "AAPL", 10, 150.5), row("DU2", 2, "MSFT", 0, 300),
                         row("DU1", 3, "TSLA", 5, 200), row("DU2", 4, "TSLA", -10, 5)});
  // DU1's BuyingPower of 1 sits between DU2's rows, so a reader that ignored the account column
  // could pick it up instead of 400000. UnrealizedPnL comes in BASE rather than USD and must still
  // be taken.
  server->set_account_summary({{0, "DU2", "NetLiquidation", "100000.50", "USD"},
                               {0, "DU2", "AccountType", "INDIVIDUAL", ""},
                               {0, "DU1", "BuyingPower", "1", "USD"},
                               {0, "DU2", "UnrealizedPnL", "-12.5", "BASE"},
                               {0, "DU2", "RealizedPnL", "3", "USD"},
                               {0, "DU2", "BuyingPower", "400000", "USD"}});
  // The three orders cover the three cases of ownership: the chosen account, another account, and
  // no account at all. The second part of each entry is the status TWS sends with the order,
  // absent for two of them.
  server->set_open_orders({{working(5, "DU2"), status(5, "Submitted")},
                           {working(6, "DU1"), std::nullopt},
                           {working(7, ""), std::nullopt}});
  auto session = ibkr::connect(config_for(*server, "DU2"), fast());
  ASSERT_TRUE(session) << session.error().display();
  const AppState& state = session->state;
  EXPECT_EQ(state.current_account_id(), "DU2");
  ASSERT_EQ(state.accounts.size(), 2u);
  EXPECT_EQ(state.accounts[0].id, "DU1");
  ASSERT_EQ(state.positions.size(), 2u);  // other account and zero rows left out
  EXPECT_EQ(state.positions[0].symbol, "AAPL");
  // Cost is the size of the position times its average cost, without the sign: 10 short at 5 gives
  // 50.0, not -50.0.
  EXPECT_EQ(state.positions[1].cost, 50.0);
  ASSERT_EQ(state.orders.size(), 2u);  // DU1's order is not shown under DU2
  EXPECT_EQ(state.orders[0].order_id, "5");
  EXPECT_EQ(state.orders[1].account, "DU2");  // names no account: the connection's
  ASSERT_TRUE(state.metrics);
  EXPECT_EQ(state.metrics->net_liquidation, 100000.50);
  EXPECT_EQ(state.metrics->stock_buying_power, 400000.0);
  EXPECT_EQ(state.metrics->open_pl, -12.5);
  EXPECT_EQ(state.metrics->day_closed_pl, 3.0);
  // No summary row supplied this figure, so it stays absent; a zero here would read as a real
  // balance.
  EXPECT_EQ(state.metrics->settled_funds, std::nullopt);
  EXPECT_EQ(state.metrics->available_funds, std::nullopt);
  // Connect may return before the server has read this request, so the wait must come before
  // element 0 is taken from the received list.
  ASSERT_TRUE(server->wait_for(tws::out::REQ_PNL, 1, WAIT));
  EXPECT_EQ(server->received(tws::out::REQ_PNL)[0].fields[2], "DU2");
  EXPECT_EQ(session->handle->broker_name(), "ibkr");
  EXPECT_TRUE(session->handle->fetches_positions() && session->handle->fetches_orders());
  session->handle->disconnect();
}

TEST(IbkrConnect, SuccessiveAttemptsUseTheNextClientId) {
  auto server = start_server();
  // The offset is shared by the whole process and moves on with each automatic id, so it is set
  // back here to make the ids below independent of the tests that ran earlier.
  ibkr::CLIENT_ID_OFFSET = 0;
  Config config = config_for(*server);
  // The helper sets a fixed client id of 7, and with one set no automatic id is chosen. Clearing
  // it makes connect number the attempts itself: 2001, then 2002.
  config.broker.client_id.reset();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto session = ibkr::connect(config, fast());
    ASSERT_TRUE(session);
    session->handle->disconnect();
  }
  auto starts = server->received(tws::out::START_API);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].fields[2], "2001");
  EXPECT_EQ(starts[1].fields[2], "2002");

  StderrCapture err;
  Config defaults;
  defaults.broker.broker_type = BrokerType::Ibkr;
  auto attempt = ibkr::connect(defaults, fast());  // nothing of ours listens at the default
  ASSERT_FALSE(attempt);
  // The count goes on from the two sessions above, so this third attempt carries 2003 although it
  // never gets through. Only the start of the message is compared, as the rest depends on how the
  // system words the failure.
  EXPECT_TRUE(attempt.error().message.starts_with(
      "TWS is not answering at 127.0.0.1:4002 (client_id=2003): "));
  EXPECT_TRUE(err.wait_for({"[ibkr] connecting to 127.0.0.1:4002 with client_id=2003"}));
}

TEST(IbkrConnect, FailuresCarryTheClientTextAndAHint) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // bound, not listening: connections are refused
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port is left at zero, so the kernel picks a free one and the test cannot collide with a
  // service already running.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // getsockname overwrites the zero port in addr with the one the kernel chose, in network byte
  // order, which is why ntohs is applied before it goes into the gateway address.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  Config config;
  config.broker.gateway_address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  config.broker.client_id = 9;
  ibkr::CLIENT_ID_OFFSET = 0;
  // The socket stays open until connect has returned. Closed earlier, its port could be taken by
  // another process, and the attempt might then be answered instead of refused.
  auto refused = ibkr::connect(config, fast());
  ::close(fd);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::Link) << "the way there, not a setting";
  // The whole text is compared: address, client id, system error and hint. Number 111 is the Linux
  // value for a refused connection, so this expectation is tied to that platform.
  EXPECT_EQ(refused.error().message,
            "TWS is not answering at " + *config.broker.gateway_address +
                " (client_id=9): Connection refused (os error 111) — is TWS/Gateway running and "
                "accepting API connections?");

  // Here the TCP connection is accepted and the failure falls in the handshake, so the hint is a
  // different one: it points to a duplicate client id rather than to a TWS that is not running.
  auto server = start_server({.greeting = simtws::Greeting::RejectClientId});
  auto rejected = ibkr::connect(config_for(*server), fast());
  ASSERT_FALSE(rejected);
  EXPECT_NE(rejected.error().message.find("failed to fill whole buffer"), std::string::npos);
  EXPECT_TRUE(rejected.error().message.ends_with(
      " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
      "failed). Check that TWS is running and API connections are enabled."));

  // The handshake succeeds but the login manages no account. Connect must fail rather than return
  // a session with nothing to select.
  auto empty = start_server({.accounts = {}});
  auto none = ibkr::connect(config_for(*empty), fast());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No managed accounts returned by TWS");
}

TEST(IbkrConnect, LiveAccountIsRefusedUnlessAllowed) {
  auto server = start_server({.accounts = {"U1234567"}});
  auto refused = ibkr::connect(config_for(*server), fast());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::live_account("U1234567", false));
  // The refusal has to come before any account data is asked for. Both lists being empty shows
  // that neither positions nor P&L of the live account were requested.
  EXPECT_TRUE(server->received(tws::out::REQ_POSITIONS).empty());
  EXPECT_TRUE(server->received(tws::out::REQ_PNL).empty());

  // The same server and account are used again with one setting changed, so allow_live alone
  // decides between refusal and a session.
  Config allowed = config_for(*server);
  allowed.account.allow_live = true;
  auto session = ibkr::connect(allowed, fast());
  ASSERT_TRUE(session);
  session->handle->disconnect();
}

TEST(IbkrOrders, PlaceRefusalsComeBeforeTheClientIsTouched) {
  auto c = connected();
  ASSERT_TRUE(c.handle);
  c.server->set_contract_details("AAPL", {stock_details("AAPL", 265598)});
  // No kind is given, and the text shows that a request then counts as a LIMIT order. The missing
  // price is found before anything is sent.
  EXPECT_EQ(c.handle->place_order(OrderRequest{.symbol = "AAPL", .quantity = 1}).error().message,
            "Limit price required for LIMIT orders");
  // The limit price of 99.0 is accepted with a market order and then dropped: field 19 of the
  // message below is empty.
  auto placed = c.handle->place_order(
      OrderRequest{.symbol = "AAPL", .kind = OrderKind::Market, .quantity = 3, .limit_price = 99.0});
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, "Order 1001 submitted");
  // The fields are checked by their position in the message, so a change to the encoding that
  // shifts one field breaks the checks after it.
  ASSERT_TRUE(c.server->wait_for(tws::out::PLACE_ORDER, 1, WAIT));
  auto sent = c.server->received(tws::out::PLACE_ORDER)[0].fields;
  EXPECT_EQ(sent[1], "1001");
  EXPECT_EQ(sent[2], "265598");  // the contract TWS resolved, by its id
  EXPECT_EQ(sent[3], "AAPL");
  // The order is routed to SMART while the listing exchange travels in the next field, which tells
  // TWS which AAPL is meant.
  EXPECT_EQ(sent[9], "SMART");
  EXPECT_EQ(sent[10], "NASDAQ");
  EXPECT_EQ(sent[16], "BUY");
  EXPECT_EQ(sent[17], "3");
  EXPECT_EQ(sent[18], "MKT");
  EXPECT_EQ(sent[19], "");       // a market order carries no limit price
  EXPECT_EQ(sent[21], "DAY");
  EXPECT_EQ(sent[23], "DU1234567");
  EXPECT_EQ(*c.handle->place_order(OrderRequest{
                .symbol = "AAPL", .tif = TimeInForce::Gtc, .quantity = 2, .limit_price = 187.45}),
            "Order 1002 submitted");
  ASSERT_TRUE(c.server->wait_for(tws::out::PLACE_ORDER, 2, WAIT));

  // The same two requests are repeated without a client. The one lacking a price still gets the
  // price error, which shows that the request is checked before the connection; the one with a
  // price gets as far as the missing client.
  c.handle->disconnect();
  EXPECT_EQ(c.handle->place_order(OrderRequest{.symbol = "AAPL", .quantity = 1}).error().message,
            "Limit price required for LIMIT orders");
  EXPECT_EQ(c.handle->place_order(OrderRequest{.symbol = "AAPL", .quantity = 1, .limit_price = 1.0})
                .error()
                .message,
            "IBKR client disconnected");
  // Still the two orders placed before the disconnect: neither refused request reached the server.
  EXPECT_EQ(c.server->received(tws::out::PLACE_ORDER).size(), 2u);
}

TEST(IbkrOrders, CancelIsConfirmedOnlyWhenItHappened) {
  auto c = connected();
  ASSERT_TRUE(c.handle);
  c.server->set_contract_details("AAPL", {stock_details("AAPL", 265598)});
  ASSERT_TRUE(c.handle->place_order(OrderRequest{.symbol = "AAPL", .quantity = 1, .limit_price = 10.0}));
  // The id must be a number from start to end, so 4a is refused rather than read as 4. A leading
  // plus is accepted, and +1001 names the order 1001 placed above.
  EXPECT_EQ(c.handle->cancel_order("DU1234567", "4a").error().message, "Invalid order ID: 4a");
  EXPECT_EQ(*c.handle->cancel_order("DU1234567", "+1001"), "Order 1001 cancelled");

  auto unknown = c.handle->cancel_order("", "777");  // TWS answers with a notice only
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            "Failed to cancel order: TWS error 10147: OrderId 777 that needs to be cancelled is "
            "not found.");

  // This is the second order of the session and so gets id 1002, which the remaining cancels use.
  ASSERT_TRUE(c.handle->place_order(OrderRequest{.symbol = "AAPL", .quantity = 1, .limit_price = 10.0}));
  c.server->set_cancel_answer(simtws::CancelAnswer::Silent);
  auto silent = c.handle->cancel_order("", "1002");
  ASSERT_FALSE(silent);
  // The 300 ms is the cancel_timeout set in fast(); changing it there changes this text.
  EXPECT_EQ(silent.error().message, "Failed to cancel order: no answer from TWS within 300 ms");
  EXPECT_TRUE(silent.error().outcome_unknown) << "the cancel left: TWS may have acted on it";

  // A second form of confirmation counts as well. The earlier silence has not closed the order to
  // further cancels: the same id is sent again and now succeeds.
  c.server->set_cancel_answer(simtws::CancelAnswer::ApiCancelled);
  EXPECT_EQ(*c.handle->cancel_order("", "1002"), "Order 1002 cancelled");

  // The server was given no positions, so there is nothing to close and the call fails with the
  // symbol in its text.
  EXPECT_EQ(c.handle->close_position("DU1234567-1", "AAPL").error().message,
            "No open position in AAPL");
  c.handle->disconnect();
  EXPECT_EQ(c.handle->cancel_order("", "1").error().message, "IBKR client disconnected");
}

TEST(IbkrOrders, AnOrderWithoutWordFromTwsHasAnUnknownOutcomeAndIsNeverSentAgain) {
  struct Case {
    // A pointer to member lets one loop drive both faults, since hold and drop_on each take the id
    // of the message they act on.
    void (simtws::TwsServer::*misbehave)(int);
    const char* message;
  };
  // In the first case the order arrives and is not answered; in the second its arrival ends the
  // connection. Either way TWS may have the order, so neither message may claim that it failed.
  const Case cases[] = {
      {&simtws::TwsServer::hold, "Order 1001 sent — no word from TWS yet"},
      {&simtws::TwsServer::drop_on, "Order 1001 sent — the connection ended before TWS confirmed it"},
  };
  for (const auto& k : cases) {
    // A fresh server and session for each case, so the order id is 1001 both times and one fault
    // cannot affect the other.
    auto c = connected();
    ASSERT_TRUE(c.handle);
    c.server->set_contract_details("AAPL", {stock_details("AAPL", 265598)});
    ((*c.server).*k.misbehave)(tws::out::PLACE_ORDER);
    auto placed = c.handle->place_order(OrderRequest{.symbol = "AAPL", .quantity = 1, .limit_price = 10.0});
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message, k.message);
    EXPECT_TRUE(placed.error().outcome_unknown);
    EXPECT_TRUE(placed.error().says_it_all);
    // A retry would show up here as a second message. Sending again after an unknown outcome could
    // buy twice.
    EXPECT_EQ(c.server->received(tws::out::PLACE_ORDER).size(), 1u);
    c.handle->disconnect();
  }
}

TEST(IbkrOrders, AnOrderPastItsTimeToLeaveIsNotSent) {
  auto c = connected();
  ASSERT_TRUE(c.handle);
  c.server->set_contract_details("AAPL", {stock_details("AAPL", 265598)});
  c.server->hold(tws::out::REQ_CONTRACT_DETAILS);  // the look-up eats the time
  // The deadline of 200 ms is far shorter than the 5 s request timeout in fast(), so it is the
  // deadline that ends the wait. It is shown in seconds, as 0.2 s.
  auto late = c.handle->place_order(OrderRequest{.symbol = "AAPL",
                                                 .quantity = 1,
                                                 .limit_price = 10.0,
                                                 .send_by = SendDeadline::from_now(200ms)});
  ASSERT_FALSE(late);
  // Unlike an order without an answer, this one has a known outcome: it never left, so the user
  // may safely press the key again.
  EXPECT_TRUE(late.error().not_sent);
  EXPECT_EQ(late.error().message,
            "Not sent: the order could not leave within 0.2 s of its key press — nothing was placed");
  EXPECT_TRUE(c.server->received(tws::out::PLACE_ORDER).empty());
  c.handle->disconnect();
}

TEST(IbkrOrders, SearchAndInstrumentInfo) {
  auto c = connected();
  ASSERT_TRUE(c.handle);
  tws::ContractDescription d;
  d.contract.con_id = 265598;
  d.contract.symbol = "AAPL";
  d.contract.sec_type = "STK";
  c.server->set_symbol_samples("AAP", {d});
  tws::ContractDetails details;
  details.contract.con_id = 265598;
  details.contract.symbol = "AAPL";
  details.contract.sec_type = "STK";
  details.contract.currency = "USD";
  details.long_name = "APPLE INC";
  details.min_tick = 0.01;
  c.server->set_contract_details("AAPL", {details});
  auto found = c.handle->search_symbol("AAP");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  // The numeric contract id becomes text, STK becomes Stock, and the name stays absent because the
  // sample carried none.
  EXPECT_EQ((*found)[0], (SymbolSuggest{"265598", "AAPL", std::nullopt, "Stock"}));
  auto info = c.handle->get_instrument_info("AAPL");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->description, "APPLE INC");
  EXPECT_EQ(c.handle->get_instrument_info("NOPE").error().message, "No contract found for NOPE");
  c.handle->disconnect();
}

TEST(IbkrData, AFailedReadIsNotAnEmptyAccount) {
  auto timing = fast();
  // The held requests below run into this timeout, so each failed read costs about 0.3 s instead
  // of 5 s.
  timing.request_timeout = 300ms;
  auto c = connected({}, timing);
  ASSERT_TRUE(c.handle);
  c.server->set_positions({row("DU1234567", 1, "AAPL", 10, 150.5)});
  // One good read comes first, which proves that the failures below come from the held requests
  // and not from the setup.
  auto before = c.handle->get_positions();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size(), 1u);

  StderrCapture err;
  c.server->hold(tws::out::REQ_POSITIONS);
  c.server->hold(tws::out::REQ_ALL_OPEN_ORDERS);
  auto positions = c.handle->get_positions();
  // A failed read must be an error. An empty list would look like an account that holds nothing.
  ASSERT_FALSE(positions);
  EXPECT_EQ(positions.error().message,
            "Failed to fetch positions: timed out waiting for the positions");
  auto orders = c.handle->get_orders();
  ASSERT_FALSE(orders);
  EXPECT_EQ(orders.error().message,
            "Failed to fetch open orders: timed out waiting for the open orders");
  EXPECT_TRUE(err.wait_for({"[ibkr] failed to fetch positions: timed out",
                            "[ibkr] failed to fetch open orders: timed out"}));

  // The poller sends nothing for a failed read.
  auto events = c.session.streamer->start();
  ASSERT_TRUE(events);
  EXPECT_TRUE(err.wait_for({"[ibkr] failed to fetch positions"}));
  c.handle->disconnect();
  // The queue is drained after the polling thread has ended, so no late event from it can slip in
  // behind the last try_recv.
  EXPECT_TRUE(err.wait_for({"[ibkr] position polling thread exited"}));
  while (auto e = events->try_recv()) {
    EXPECT_FALSE(std::holds_alternative<event::Positions>(*e));
  }
}

TEST(IbkrPush, OrderStreamAndPollsFollowTheirAccounts) {
  auto c = connected({.accounts = {"DU1", "DU2"}});
  ASSERT_TRUE(c.handle);
  c.server->set_positions({row("DU1", 1, "AAPL", 10, 150.5), row("DU2", 2, "MSFT", 4, 300)});
  auto events = c.session.streamer->start();
  ASSERT_TRUE(events);

  // The configuration names no account, so the session starts on DU1, the first of the two, and
  // MSFT of DU2 is left out of the poll.
  auto polled = next_of<event::Positions>(*events);
  EXPECT_EQ(polled.account_id, "DU1");
  ASSERT_EQ(polled.positions.size(), 1u);

  // A status whose open order is unknown sends nothing; the open order then carries it.
  c.server->push_order_status(status(31, "Filled", 5));
  c.server->push_open_order(working(31, "DU1"));
  auto filled = next_of<event::Orders>(*events);
  ASSERT_EQ(filled.orders.size(), 1u);
  EXPECT_EQ(filled.account_id, "DU1");
  // The open order itself says Submitted. FILLED comes from the status that arrived first, which
  // shows it was kept until its order was known.
  EXPECT_EQ(filled.orders[0].status, "FILLED");
  EXPECT_EQ(filled.orders[0].average_price, 101.0);

  c.server->push_open_order(working(32, "DU2"));
  auto other = next_of<event::Orders>(*events);
  EXPECT_EQ(other.account_id, "DU2");  // filed under its own account, not the connection's

  ASSERT_TRUE(c.handle->switch_account("DU2"));
  EXPECT_EQ(next_of<event::AccountSwitched>(*events).account_id, "DU2");
  auto after = next_of<event::Positions>(*events);
  // A poll that began before the switch may still report the old account, once.
  if (after.account_id == "DU1") after = next_of<event::Positions>(*events);
  EXPECT_EQ(after.account_id, "DU2");
  ASSERT_EQ(after.positions.size(), 1u);
  EXPECT_EQ(after.positions[0].symbol, "MSFT");
  EXPECT_EQ(c.handle->switch_account("DU9").error().message,
            "Account DU9 is not managed by this login");

  // The saved state is still that of DU1. The switch is applied before the positions, in the order
  // in which the events arrived, so the DU2 rows meet a state that already shows DU2.
  AppState state = std::move(c.session.state);
  state.apply(event::AccountSwitched{"DU2"});
  state.apply(after);
  EXPECT_EQ(state.current_account_id(), "DU2");
  EXPECT_EQ(state.positions.size(), 1u);
  c.handle->disconnect();
}

TEST(IbkrPush, PnlUpdatesBecomeMetricsOfTheConnectAccount) {
  auto c = connected();
  ASSERT_TRUE(c.handle);
  // The summary is set after connect has returned, so the 5000 checked below must come from a
  // later read than the one made at connect.
  c.server->set_account_summary({{0, "DU1234567", "NetLiquidation", "5000", "USD"},
                                 {0, "DU1234567", "UnrealizedPnL", "99", "BASE"}});
  auto events = c.session.streamer->start();
  ASSERT_TRUE(events);
  // The update is pushed once the subscription has reached the server; before that nobody would be
  // listening for it.
  ASSERT_TRUE(c.server->wait_for(tws::out::REQ_PNL, 1, WAIT));
  // After the leading 0 come the daily, unrealized and realized figures, the last one absent.
  c.server->push_pnl({0, -25.5, 120.75, std::nullopt});
  auto metrics = next_of<event::AccountMetrics>(*events);
  EXPECT_EQ(metrics.account_id, "DU1234567");
  EXPECT_EQ(metrics.metrics.net_liquidation, 5000.0);
  EXPECT_EQ(metrics.metrics.open_pl, 120.75);     // from the update, not the summary
  EXPECT_EQ(metrics.metrics.day_closed_pl, 0.0);  // absent realized P&L reads 0
  EXPECT_EQ(metrics.metrics.day_net_pl, -25.5);
  c.handle->disconnect();
}

TEST(IbkrPush, ALostConnectionIsReportedOnceAndThePushThreadsEnd) {
  auto c = connected();
  ASSERT_TRUE(c.handle);
  StderrCapture err;
  auto events = c.session.streamer->start();
  ASSERT_TRUE(events);
  c.server->drop_connections();
  // Several threads share the connection and each can notice its end, but the user should hear of
  // it once.
  int losses = 0;
  std::string reason;
  // Long enough for every thread to notice: the order stream within its idle step, the poller at
  // its next poll.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  // The loop runs for its whole time instead of stopping at the first loss, since a second report
  // could come later.
  while (std::chrono::steady_clock::now() < until) {
    auto event = events->try_recv();
    if (!event) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (const auto* link = std::get_if<event::Link>(&*event); link && link->kind == event::Link::Kind::Lost) {
      ++losses;
      reason = link->reason;
    }
  }
  EXPECT_EQ(losses, 1);
  EXPECT_FALSE(reason.empty());
  EXPECT_TRUE(err.wait_for({"[ibkr] position polling thread exited",
                            "[ibkr] order stream thread exited",
                            "[ibkr] P&L stream thread exited"}));
  // The quote feed waits for its owner: destroying the streamer ends and joins it.
  c.session.streamer.reset();
  EXPECT_TRUE(err.wait_for({"[ibkr] quote feed thread exited"}));
}

TEST(IbkrPush, DisconnectEndsEveryThreadPromptly) {
  auto c = connected();
  ASSERT_TRUE(c.handle);
  StderrCapture err;
  auto events = c.session.streamer->start();
  ASSERT_TRUE(events);
  c.handle->disconnect();
  EXPECT_TRUE(err.wait_for({"[ibkr] disconnect: setting shutdown flag",
                            "[ibkr] disconnect: client closed, subscriptions will unblock",
                            "[ibkr] position polling thread exited",
                            "[ibkr] order stream thread exited",
                            "[ibkr] P&L stream thread exited",
                            "[ibkr] quote feed thread exited"}));
  // Calling disconnect again is allowed: it finds no client, logs that and returns.
  c.handle->disconnect();
  EXPECT_TRUE(err.wait_for({"[ibkr] disconnect: client already gone"}));
  EXPECT_EQ(c.handle->get_positions().error().message, "IBKR client disconnected");
  EXPECT_EQ(c.handle->get_orders().error().message, "IBKR client disconnected");
  EXPECT_EQ(c.handle->search_symbol("A").error().message, "IBKR client disconnected");
}

}  // namespace
