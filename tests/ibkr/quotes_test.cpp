// Quotes, closes and account-following metrics of the IBKR connector against our loopback TWS
// stand-in: the feed follows the active symbol (the old request cancelled), turns delayed with its
// mark when the account has no live data, a close goes out at the quote's opposite side, and the
// P&L subscription moves with an account switch.
#include <gtest/gtest.h>

#include "ibkr/ibkr.hpp"
#include "price_format.hpp"
#include "loopback.hpp"
#include "tws/messages.hpp"

namespace {

using namespace ibkrtest;

// Each test scripts a loopback TWS server, connects the connector to it and starts the event
// stream before it subscribes or switches anything. It then checks two sides: the events that come
// out of the stream, and the raw requests the server recorded. Reading events consumes them, so a
// quote skipped by one helper is gone for the next. The server's record can lag behind a call on
// the handle, so the tests wait for a count of requests before they index into it.
const simtws::QuoteScript AAPL_QUOTE{.bid = 187.45, .ask = 187.47, .last = 187.46, .bid_size = 300};
const simtws::QuoteScript TSLA_QUOTE{.bid = 250.1, .ask = 250.2, .last = 250.15};

// The first quote of `symbol` for which `done` holds, skipping every other event.
template <class Done>
PriceQuote quote_where(EventReceiver& events, const std::string& symbol, Done done) {
  // One deadline covers the whole search, so a stream of events that do not match cannot stretch
  // the wait past WAIT.
  auto deadline = std::chrono::steady_clock::now() + WAIT;
  while (true) {
    auto e = events.recv_for(deadline - std::chrono::steady_clock::now());
    if (!e) break;
    const auto* update = std::get_if<event::PriceUpdate>(&*e);
    if (update && update->quote.symbol == symbol && done(update->quote)) return update->quote;
  }
  // ADD_FAILURE records the failure without returning, since gtest's fatal assertions only work in
  // functions returning void. The caller goes on with an empty quote, so its own checks may fail
  // as well.
  ADD_FAILURE() << "no such quote for " << symbol;
  return {};
}

// Takes the first update whatever it holds; it may carry one side only. Use quote_where with
// two_sided when both prices matter.
PriceQuote next_quote(EventReceiver& events, const std::string& symbol) {
  return quote_where(events, symbol, [](const PriceQuote&) { return true; });
}

// Tests that both prices are present, not what they are.
bool two_sided(const PriceQuote& q) { return q.bid && q.ask; }

// Reduces the recorded requests to their text fields, oldest first. Field 0 is the message id, so
// the tests' indexes count from there: in REQ_MKT_DATA field 2 is the request id and field 3 the
// contract id.
std::vector<tws::Fields> sent(const simtws::TwsServer& server, int message_id) {
  std::vector<tws::Fields> out;
  for (const auto& r : server.received(message_id)) out.push_back(r.fields);
  return out;
}

TEST(IbkrQuotes, FollowTheActiveSymbolAndCancelTheOldRequest) {
  auto c = connected();
  ASSERT_TRUE(c.handle);
  // The contracts must be known to the server before the subscription, which resolves a symbol to
  // its contract id first.
  c.server->set_contract_details("AAPL", {stock_details("AAPL", 265598)});
  c.server->set_contract_details("MSFT", {stock_details("MSFT", 272093)});
  c.server->set_quote("AAPL", AAPL_QUOTE);
  c.server->set_quote("MSFT", {.bid = 410.0, .ask = 410.2});
  auto events = c.session.streamer->start();
  ASSERT_TRUE(events);

  ASSERT_TRUE(c.handle->subscribe_quotes({"AAPL"}));
  PriceQuote aapl = next_quote(*events, "AAPL");
  EXPECT_FALSE(aapl.delayed);
  // Fatal on purpose: without a recorded request the [0] below would read past the end of an empty
  // vector.
  ASSERT_TRUE(c.server->wait_for(tws::out::REQ_MKT_DATA, 1, WAIT));
  const auto request = sent(*c.server, tws::out::REQ_MKT_DATA)[0];
  EXPECT_EQ(request[3], "265598");  // by the resolved contract
  EXPECT_EQ(request[10], "SMART");  // the best price across markets, not one exchange's book
  EXPECT_EQ(request[11], "NASDAQ");
  // Ticks arrive one by one; the quote fills up.
  aapl = quote_where(*events, "AAPL", [](const PriceQuote& q) { return two_sided(q) && q.last; });
  EXPECT_EQ(aapl.bid, 187.45);
  EXPECT_EQ(aapl.bid_size, 300.0);
  EXPECT_EQ(aapl.ask, 187.47);
  EXPECT_EQ(aapl.last, 187.46);

  ASSERT_TRUE(c.handle->subscribe_quotes({"MSFT"}));
  // Holds only if the first MSFT update already carries the bid, so the server has to send the bid
  // ahead of the other ticks.
  EXPECT_EQ(next_quote(*events, "MSFT").bid, 410.0);
  ASSERT_TRUE(c.server->wait_for(tws::out::CANCEL_MKT_DATA, 1, WAIT));
  // The id is read back from the recorded request rather than written out, so the test checks that
  // the cancel names the same request without fixing how ids are numbered.
  const auto first_request = sent(*c.server, tws::out::REQ_MKT_DATA)[0][2];
  EXPECT_EQ(sent(*c.server, tws::out::CANCEL_MKT_DATA)[0], (tws::Fields{"2", "1", first_request}));
  ASSERT_EQ(c.server->open_market_data().size(), 1u);
  EXPECT_EQ(c.server->open_market_data()[0].symbol, "MSFT");

  // No new subscription is made here: the changed script reaches the client over the request
  // already open. An update with the new bid 411.0 but still the old ask 410.2 is skipped, and by
  // the time the ask is 411.2 the bid must have moved too.
  c.server->set_quote("MSFT", {.bid = 411.0, .ask = 411.2});
  EXPECT_EQ(quote_where(*events, "MSFT", [](const PriceQuote& q) { return q.ask == 411.2; }).bid,
            411.0);

  // A symbol TWS does not know: the old request goes, nothing new opens, the log names it.
  StderrCapture err;
  // The call itself succeeds even for an unknown symbol; the failure is only reported afterwards,
  // through the log here and as a NoQuotes event in the next test.
  ASSERT_TRUE(c.handle->subscribe_quotes({"NOPE"}));
  EXPECT_TRUE(err.wait_for({"[ibkr] no quotes for NOPE: No contract found for NOPE"}));
  // Counts are cumulative over the connection: the first cancel was for AAPL, this second one is
  // for MSFT.
  EXPECT_TRUE(c.server->wait_for(tws::out::CANCEL_MKT_DATA, 2, WAIT));
  EXPECT_TRUE(c.server->open_market_data().empty());
  // An order has a caller waiting for the answer, so the same text comes back as the call's error.
  EXPECT_EQ(c.handle->place_order(OrderRequest{.symbol = "NOPE", .quantity = 1, .limit_price = 1.0})
                .error()
                .message,
            "No contract found for NOPE");
  c.handle->disconnect();
}

// The symbols reported as without quotes, and why, in order, until `count` were or time ran out;
// the last quote of each symbol seen meanwhile goes to `quotes`.
std::vector<std::pair<std::string, event::QuoteTrouble>> troubles(
    EventReceiver& events, std::size_t count, std::map<std::string, PriceQuote>& quotes) {
  std::vector<std::pair<std::string, event::QuoteTrouble>> found;
  auto deadline = std::chrono::steady_clock::now() + WAIT;
  // On a timeout the list comes back shorter than `count`, and the caller's comparison shows which
  // entries are missing.
  while (found.size() < count) {
    auto e = events.recv_for(deadline - std::chrono::steady_clock::now());
    if (!e) break;
    if (const auto* trouble = std::get_if<event::NoQuotes>(&*e)) {
      found.emplace_back(trouble->symbol, trouble->trouble);
    } else if (const auto* update = std::get_if<event::PriceUpdate>(&*e)) {
      // A later update replaces the earlier one whole. That loses nothing, as each update carries
      // the quote as filled so far.
      quotes[update->quote.symbol] = update->quote;
    }
  }
  return found;
}

TEST(IbkrQuotes, FollowAWholeSetOneRequestPerSymbolWithinTheTickerLimit) {
  auto c = connected();
  ASSERT_TRUE(c.handle);
  for (auto [symbol, id] : {std::pair{"AAPL", 265598}, std::pair{"MSFT", 272093},
                            std::pair{"TSLA", 76792991}}) {
    c.server->set_contract_details(symbol, {stock_details(symbol, id)});
  }
  c.server->set_quote("AAPL", {.bid = 187.45, .ask = 187.47, .close = 185.0});
  c.server->set_quote("MSFT", {.bid = 410.0, .ask = 410.2});
  c.server->set_quote("TSLA", TSLA_QUOTE);
  // Set before the subscription so that the limit meets the first requests. NOPE has no contract
  // and takes no line; AAPL and MSFT take the two there are, and TSLA is refused.
  c.server->set_market_data_lines(2);
  auto events = c.session.streamer->start();
  ASSERT_TRUE(events);

  ASSERT_TRUE(c.handle->subscribe_quotes({"AAPL", "NOPE", "MSFT", "TSLA"}));
  std::map<std::string, PriceQuote> quotes;
  // The third request is past TWS's two lines.
  EXPECT_EQ(troubles(*events, 2, quotes),
            (std::vector<std::pair<std::string, event::QuoteTrouble>>{
                {"NOPE", event::QuoteTrouble::UnknownSymbol},
                {"TSLA", event::QuoteTrouble::TickerLimit}}));
  // troubles() stops reading at the second trouble, so this also needs the quotes of AAPL and MSFT
  // to arrive before TSLA is refused.
  ASSERT_TRUE(quotes.contains("AAPL") && quotes.contains("MSFT"));
  EXPECT_EQ(quotes.at("MSFT").bid, 410.0);
  EXPECT_EQ(quotes.at("AAPL").close, 185.0) << "the previous close comes with the quote";
  // Three requests for four symbols: NOPE never gets as far as a request.
  ASSERT_TRUE(c.server->wait_for(tws::out::REQ_MKT_DATA, 3, WAIT));
  std::vector<std::string> open;
  for (const auto& r : c.server->open_market_data()) open.push_back(r.symbol);
  EXPECT_EQ(open, (std::vector<std::string>{"AAPL", "MSFT"}));
  for (const auto& r : sent(*c.server, tws::out::REQ_MKT_DATA)) {
    EXPECT_EQ(r[10], "SMART") << r[4];
  }

  // Letting MSFT go cancels its request alone; the others are not asked for again.
  ASSERT_TRUE(c.handle->subscribe_quotes({"AAPL", "NOPE", "TSLA"}));
  ASSERT_TRUE(c.server->wait_for(tws::out::CANCEL_MKT_DATA, 1, WAIT));
  // A fresh AAPL quote shows that its first request is still open. Waiting for it also gives any
  // wrong repeat request time to reach the server before the count below.
  c.server->set_quote("AAPL", {.bid = 188.0, .ask = 188.1, .close = 185.0});
  EXPECT_TRUE(quote_where(*events, "AAPL", [](const PriceQuote& q) {
                return q.bid == 188.0 && q.ask == 188.1;
              }).close);
  // Still the three from before: AAPL is not asked for again, and TSLA is not retried although
  // MSFT's line is now free.
  EXPECT_EQ(sent(*c.server, tws::out::REQ_MKT_DATA).size(), 3u);
  ASSERT_EQ(c.server->open_market_data().size(), 1u);
  EXPECT_EQ(c.server->open_market_data()[0].symbol, "AAPL");
  c.handle->disconnect();
}

TEST(IbkrQuotes, NoLiveDataSwitchesToDelayedOnceAndSaysSo) {
  auto c = connected();
  ASSERT_TRUE(c.handle);
  for (auto [symbol, id] : {std::pair{"TSLA", 76792991}, std::pair{"AAPL", 265598},
                            std::pair{"NVDA", 4815747}}) {
    c.server->set_contract_details(symbol, {stock_details(symbol, id)});
  }
  c.server->set_quote("TSLA", TSLA_QUOTE);
  c.server->set_quote("AAPL", AAPL_QUOTE);
  c.server->set_quote("NVDA", {.bid = 120.0});
  // With this error the connector is to ask for delayed data and repeat the request; the code set
  // for NVDA below must not lead to a second try.
  c.server->refuse_live_data("TSLA", 354);
  c.server->refuse_live_data("NVDA", 10168);  // no delayed data either
  auto events = c.session.streamer->start();
  ASSERT_TRUE(events);
  StderrCapture err;

  ASSERT_TRUE(c.handle->subscribe_quotes({"TSLA"}));
  PriceQuote tsla = next_quote(*events, "TSLA");
  EXPECT_TRUE(tsla.delayed);
  EXPECT_TRUE(err.wait_for({"[ibkr] no live data for TSLA (TWS error 354: Requested market data "
                            "is not subscribed."}));
  EXPECT_EQ(sent(*c.server, tws::out::REQ_MARKET_DATA_TYPE),
            (std::vector<tws::Fields>{{"59", "1", "3"}}));
  // Both requests are for TSLA: the refused one stays in the record.
  EXPECT_EQ(sent(*c.server, tws::out::REQ_MKT_DATA).size(), 2u);  // the live one, then again
  // Runs the event through the application state as well, since the mark must survive there and,
  // further down, be absent for AAPL.
  AppState state;
  state.apply(event::PriceUpdate{tsla});
  EXPECT_TRUE(state.quotes.at("TSLA").delayed);

  // Where the account has live data, the quote is live again even on a delayed connection.
  ASSERT_TRUE(c.handle->subscribe_quotes({"AAPL"}));
  PriceQuote aapl = next_quote(*events, "AAPL");
  EXPECT_FALSE(aapl.delayed);
  state.apply(event::PriceUpdate{aapl});
  EXPECT_FALSE(state.quotes.at("AAPL").delayed);

  ASSERT_TRUE(c.handle->subscribe_quotes({"NVDA"}));
  EXPECT_TRUE(err.wait_for({"[ibkr] no quotes for NVDA: TWS error 10168"}));
  EXPECT_EQ(sent(*c.server, tws::out::REQ_MARKET_DATA_TYPE).size(), 1u);  // asked once only
  // Subscribing to NVDA let AAPL go, and the refused NVDA request holds no line, so none is left.
  EXPECT_TRUE(c.server->open_market_data().empty());
  c.handle->disconnect();
}

TEST(IbkrQuotes, PricesTakeTheDecimalsOfTheContractsMinimumTick) {
  auto c = connected();
  ASSERT_TRUE(c.handle);
  tws::ContractDetails pair = stock_details("EURUSD", 12087792);
  pair.contract.sec_type = "CASH";
  pair.min_tick = 0.00005;
  c.server->set_contract_details("EURUSD", {pair});
  c.server->set_quote("EURUSD", {.bid = 1.08635, .ask = 1.0864, .min_tick = 0.00005});
  auto events = c.session.streamer->start();
  ASSERT_TRUE(events);
  ASSERT_TRUE(c.handle->subscribe_quotes({"EURUSD"}));
  auto instruments = next_of<event::Instruments>(*events);
  ASSERT_EQ(instruments.instruments.size(), 1u);
  const Instrument& eurusd = instruments.instruments[0];
  EXPECT_EQ(eurusd.symbol, "EURUSD");
  EXPECT_EQ(eurusd.price_increment, 0.00005);
  // An increment of 0.00005 has five decimals, so 1.0895 is padded to 1.08950. The state is built
  // from the received instrument alone, so the format can only come from its increment.
  EXPECT_EQ(price_text_for(AppState{.instruments = {eurusd}}, "EURUSD", 1.0895), "1.08950");
  c.handle->disconnect();
}

TEST(IbkrQuotes, ConfiguredDelayedDataIsAskedForBeforeTheFirstRequest) {
  auto server = start_server();
  server->set_contract_details("AAPL", {stock_details("AAPL", 265598)});
  server->set_quote("AAPL", AAPL_QUOTE);
  // Live data is refused so that a quote can only come through if the delayed setting is in force.
  server->refuse_live_data("AAPL");
  Config config = config_for(*server);
  config.broker.market_data = MarketData::Delayed;
  auto session = ibkr::connect(config, fast());
  ASSERT_TRUE(session);
  auto events = session->streamer->start();
  ASSERT_TRUE(events);
  ASSERT_TRUE(session->handle->subscribe_quotes({"AAPL"}));
  EXPECT_TRUE(next_quote(*events, "AAPL").delayed);
  // Only the two message types of interest are kept, in the order received. Comparing the whole
  // list also proves that no live request was tried first and then repeated.
  std::vector<int> order;
  for (const auto& r : server->received()) {
    if (r.id() == tws::out::REQ_MARKET_DATA_TYPE || r.id() == tws::out::REQ_MKT_DATA) {
      order.push_back(r.id());
    }
  }
  EXPECT_EQ(order, (std::vector<int>{tws::out::REQ_MARKET_DATA_TYPE, tws::out::REQ_MKT_DATA}));
  session->handle->disconnect();
}

TEST(IbkrClose, ALimitOrderAtTheOppositeSideForTheWholePosition) {
  // No contract details are scripted: the positions' own contracts serve quotes and orders.
  Connected c;
  c.server = start_server();
  // The positions are scripted before the connection is made, so the connector can learn the
  // contracts from them.
  c.server->set_positions({row("DU1234567", 265598, "AAPL", 100, 150),
                           row("DU1234567", 76792991, "TSLA", -20, 260),
                           row("DU1234567", 272093, "MSFT", 5, 300)});
  c.server->set_quote("AAPL", AAPL_QUOTE);
  c.server->set_quote("TSLA", TSLA_QUOTE);
  c.server->set_quote("MSFT", {.bid = 410.0, .ask = 410.2});
  auto session = ibkr::connect(config_for(*c.server), fast());
  ASSERT_TRUE(session);
  // The session is moved into `c`, so the handle must be taken from there and not from the
  // moved-from local.
  c.session = std::move(*session);
  c.handle = c.session.handle;
  auto events = c.session.streamer->start();
  ASSERT_TRUE(events);

  struct Case {
    const char* symbol;
    const char* code;
    const char* action;
    const char* quantity;
    const char* price;
  };
  const std::vector<Case> cases = {
      {"AAPL", "DU1234567-265598", "SELL", "100", "187.45"},  // a long sells at the bid
      {"TSLA", "DU1234567-76792991", "BUY", "20", "250.2"},   // a short buys back at the ask
  };
  // The running total of orders: the loop waits for one more each time, and after the refused
  // closes the same total shows that they sent nothing.
  std::size_t placed = 0;
  for (const auto& k : cases) {
    ASSERT_TRUE(c.handle->subscribe_quotes({k.symbol}));
    // The close takes its price from one side of the quote, the bid for a long and the ask for a
    // short, so both must have arrived before it is called.
    quote_where(*events, k.symbol, two_sided);
    auto closed = c.handle->close_position(k.code, k.symbol);
    ASSERT_TRUE(closed) << closed.error().message;
    ASSERT_TRUE(c.server->wait_for(tws::out::PLACE_ORDER, ++placed, WAIT));
    const auto order = sent(*c.server, tws::out::PLACE_ORDER).back();
    EXPECT_EQ(order[3], k.symbol);
    EXPECT_NE(order[2], "0");  // by the position's contract id
    EXPECT_EQ(order[9], "SMART");
    EXPECT_EQ(order[10], "NASDAQ");  // the listing exchange as the primary one
    EXPECT_EQ(order[16], k.action) << k.symbol;
    // The quantity goes out without a sign: TSLA's -20 becomes BUY 20, the direction being in the
    // action field alone.
    EXPECT_EQ(order[17], k.quantity) << k.symbol;
    EXPECT_EQ(order[18], "LMT");
    EXPECT_EQ(order[19], k.price) << k.symbol;
    EXPECT_EQ(order[21], "DAY");
    EXPECT_EQ(order[23], "DU1234567");
  }
  for (const auto& request : sent(*c.server, tws::out::REQ_MKT_DATA)) {
    EXPECT_EQ(request[10], "SMART") << request[4];
    EXPECT_EQ(request[11], "NASDAQ") << request[4];
  }
  // The feed is on TSLA: MSFT has no quote here, so nothing is sent.
  EXPECT_EQ(c.handle->close_position("DU1234567-272093", "MSFT").error().message,
            "No quote for MSFT");
  EXPECT_EQ(c.handle->close_position("DU1234567-1", "GOOG").error().message,
            "No open position in GOOG");
  EXPECT_EQ(c.server->received(tws::out::PLACE_ORDER).size(), placed);
  // No lookup at all was made, neither for the quotes nor for the orders, which shows that the
  // contracts came from the positions.
  EXPECT_TRUE(c.server->received(tws::out::REQ_CONTRACT_DETAILS).empty());
  c.handle->disconnect();
}

TEST(IbkrMetrics, FollowTheAccountAfterASwitch) {
  auto c = connected({.accounts = {"DU1", "DU2"}});
  ASSERT_TRUE(c.handle);
  c.server->set_account_summary({{0, "DU1", "NetLiquidation", "1000", "USD"},
                                 {0, "DU2", "NetLiquidation", "2000", "USD"}});
  auto events = c.session.streamer->start();
  ASSERT_TRUE(events);
  ASSERT_TRUE(c.server->wait_for(tws::out::REQ_PNL, 1, WAIT));
  // Kept for later: field 1 is the request id that the cancel must name after the switch, field 2
  // the account.
  const auto first = sent(*c.server, tws::out::REQ_PNL)[0];
  EXPECT_EQ(first[2], "DU1");

  ASSERT_TRUE(c.handle->switch_account("DU2"));
  auto refilled = next_of<event::AccountMetrics>(*events);
  EXPECT_EQ(refilled.account_id, "DU2");
  EXPECT_EQ(refilled.metrics.net_liquidation, 2000.0);
  ASSERT_TRUE(c.server->wait_for(tws::out::REQ_PNL, 2, WAIT));
  EXPECT_EQ(sent(*c.server, tws::out::REQ_PNL)[1][2], "DU2");
  ASSERT_TRUE(c.server->wait_for(tws::out::CANCEL_PNL, 1, WAIT));
  EXPECT_EQ(sent(*c.server, tws::out::CANCEL_PNL)[0], (tws::Fields{"93", first[1]}));
  // The old subscription is closed and the new one open; two here would mean that DU1's P&L still
  // flows in.
  EXPECT_EQ(c.server->open_pnl_requests(), 1u);

  c.server->push_pnl({0, 5.5, 12.25, 1.0});
  auto update = next_of<event::AccountMetrics>(*events);
  EXPECT_EQ(update.account_id, "DU2");
  EXPECT_EQ(update.metrics.open_pl, 12.25);
  // The P&L message carries no net liquidation, so the 2000 from the account summary must be kept
  // when the update is merged in.
  EXPECT_EQ(update.metrics.net_liquidation, 2000.0);
  c.handle->disconnect();
}

}  // namespace
