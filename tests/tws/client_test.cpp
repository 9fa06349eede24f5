// The client against our loopback TWS stand-in: handshake, routing, endings, failure texts.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/time_scale.hpp"

#include "tws/client.hpp"
#include "tws/requests.hpp"
#include "loopback.hpp"
#include "tws_server/tws_server.hpp"

namespace {

using namespace std::chrono_literals;
using namespace twstest;

// Drives a real tws::Client over loopback against a scripted server and checks both sides: what
// the server received and what the client's subscriptions deliver. A test usually starts a server,
// sets its canned answers, connects, opens subscriptions and reads them with take or next_for.
// Messages cross between threads, so a test calls wait_for before it indexes into received(). A
// subscription's end reason tells a finished answer from a cancelled, failed or broken one.
// Diagnostics collects the client's log lines under a lock, so its sink can run on another thread
// while the test searches; it must outlive the client that holds the sink.
struct Diagnostics {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
  }
  bool contains(const std::string& needle) {
    std::lock_guard lock(mutex);
    for (const auto& l : lines) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }
};

// A failed connection is recorded and gives nullptr, so callers assert on the pointer before using
// it. The error text is read only when there is no client.
std::shared_ptr<tws::Client> connect_to(const simtws::TwsServer& server, Diagnostics* diag = nullptr,
                                        std::int32_t client_id = 2001) {
  tws::ConnectOptions options;
  options.timeout = WAIT;
  if (diag) options.diagnostics = diag->sink();
  auto client = tws::Client::connect(server.address(), client_id, options);
  EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().message);
  return client ? *client : nullptr;
}

// Hands back the raw Result for tests that expect a refusal, and discards diagnostics. The timeout
// can be shortened for servers that never answer.
tws::Result<std::shared_ptr<tws::Client>> try_connect(const std::string& address,
                                                      std::chrono::milliseconds timeout = WAIT) {
  tws::ConnectOptions options;
  options.timeout = timeout;
  options.diagnostics = [](std::string_view) {};
  return tws::Client::connect(address, 2001, options);
}

tws::PositionRow position(const std::string& account, int con_id, const std::string& symbol,
                          double qty, double cost) {
  tws::PositionRow row;
  row.account = account;
  row.contract.con_id = con_id;
  row.contract.symbol = symbol;
  row.contract.sec_type = "STK";
  row.contract.currency = "USD";
  row.position = qty;
  row.avg_cost = cost;
  return row;
}

tws::OpenOrder working_order(int id, const std::string& account) {
  tws::OpenOrder oo;
  oo.order.order_id = id;
  oo.contract.symbol = "AAPL";
  oo.contract.sec_type = "STK";
  oo.order.action = "BUY";
  oo.order.total_quantity = 5.0;
  oo.order.order_type = "LMT";
  oo.order.lmt_price = 100.5;
  oo.order.tif = "DAY";
  oo.order.account = account;
  oo.state.status = "Submitted";
  return oo;
}

// The quantities are fixed at 0 filled and 5 remaining whatever the text says, matching the total
// of 5 in working_order; tests using it look at the id or the status text.
tws::OrderStatus status(int id, const std::string& text) {
  tws::OrderStatus s;
  s.order_id = id;
  s.status = text;
  s.filled = 0.0;
  s.remaining = 5.0;
  return s;
}

// Consumes one item, so consecutive calls also check the order of arrival. A missing item or a
// different alternative is recorded as a failure and gives a default T, letting the test run on.
template <class T, class Item>
T take(tws::Subscription<Item>& sub) {
  auto item = sub.next_for(WAIT);
  EXPECT_TRUE(item.has_value());
  if (!item) return T{};
  // Some subscriptions carry a single row type and others a variant. The choice is made at compile
  // time because std::holds_alternative does not compile for a plain struct.
  if constexpr (std::is_same_v<T, Item>) {
    return *item;
  } else {
    EXPECT_TRUE(std::holds_alternative<T>(*item));
    return std::holds_alternative<T>(*item) ? std::get<T>(*item) : T{};
  }
}

// A port with a bound socket that does not listen: connecting to it is refused.
struct ClosedPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
  // back. Keeping the socket bound until destruction reserves the number, so no other listener can
  // turn the expected refusal into a connection.
  ClosedPort() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~ClosedPort() { ::close(fd); }
};

TEST(Client, HandshakeAdvertisesTheRangeAndStartsTheApi) {
  auto server = start_server({.accounts = {"DU1", "DU2"}, .next_valid_id = 7});
  auto client = connect_to(*server);
  ASSERT_TRUE(client);
  EXPECT_EQ(server->handshake_text(), "v190..193");
  ASSERT_TRUE(server->wait_for(tws::out::START_API, 1, WAIT));
  // The third field is the client id, 2001 by default in connect_to.
  EXPECT_EQ(server->received(tws::out::START_API)[0].fields, (tws::Fields{"71", "2", "2001", ""}));
  EXPECT_EQ(client->server_version(), 193);
  EXPECT_EQ(client->connection_time(), "20250102 09:30:00 EST");
  EXPECT_EQ(client->accounts(), (std::vector<std::string>{"DU1", "DU2"}));
  // The server names only the first id, 7; the client counts on from there by itself.
  EXPECT_EQ(client->next_order_id(), 7);
  EXPECT_EQ(client->next_order_id(), 8);
  auto notices = client->notices();
  // This notice is part of the connection's start, yet the stream opened afterwards still delivers
  // it.
  auto first = notices.next_for(WAIT);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, 2104);
  auto fresh = client->managed_accounts(WAIT);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, (std::vector<std::string>{"DU1", "DU2"}));
}

TEST(Client, AcceptsEveryVersionOfTheRangeAndShapesOrdersForIt) {
  for (int version : {190, 191, 192, 193}) {
    auto server = start_server({.server_version = version});
    auto client = connect_to(*server);
    ASSERT_TRUE(client) << version;
    EXPECT_EQ(client->server_version(), version);
    tws::Contract c;
    c.symbol = "AAPL";
    c.sec_type = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    tws::Order o;
    o.action = "BUY";
    o.total_quantity = 1.0;
    o.order_type = "MKT";
    o.tif = "DAY";
    ASSERT_TRUE(client->place_order(client->next_order_id(), c, o));
    auto cancel = client->cancel_order(1001);
    ASSERT_TRUE(cancel);
    // Both requests travel over one connection in order, so once the cancel has arrived the order
    // before it has too, and both can be indexed.
    ASSERT_TRUE(server->wait_for(tws::out::CANCEL_ORDER, 1, WAIT));
    // Version 192 is the boundary: the order message grows from 117 to 118 fields, and the cancel
    // message loses the "1" before the order id but gains two empty fields at the end.
    EXPECT_EQ(server->received(tws::out::PLACE_ORDER)[0].fields.size(), version >= 192 ? 118u : 117u);
    EXPECT_EQ(server->received(tws::out::CANCEL_ORDER)[0].fields,
              version >= 192 ? (tws::Fields{"4", "1001", "", "", ""})
                             : (tws::Fields{"4", "1", "1001", ""}));
  }
}

TEST(Client, RefusesServerVersionsOutsideTheRange) {
  // 189 and 194 lie directly outside the accepted 190 to 193, so an off-by-one at either end would
  // show.
  for (int version : {189, 194, 201}) {
    auto server = start_server({.server_version = version});
    auto client = try_connect(server->address());
    ASSERT_FALSE(client) << version;
    EXPECT_EQ(client.error().kind, tws::Error::Kind::Version);
    EXPECT_NE(client.error().message.find("unsupported server version " + std::to_string(version)),
              std::string::npos);
    // The version is judged before anything further is sent, so a refused server sees no start
    // message.
    EXPECT_TRUE(server->received(tws::out::START_API).empty());
  }
}

TEST(Client, ConnectFailuresNameTheirCause) {
  ClosedPort closed;
  auto refused = try_connect("127.0.0.1:" + std::to_string(closed.port));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("Connection refused"), std::string::npos);

  struct Case {
    simtws::Greeting greeting;
    std::vector<std::string> needles;
  };
  // Each way of failing must be recognisable from its text. Close and RejectClientId both end in a
  // short read, but the second must also carry the server's code 326.
  const std::vector<Case> cases = {
      {simtws::Greeting::Close, {"failed to fill whole buffer"}},
      {simtws::Greeting::Reset, {"connection reset"}},
      {simtws::Greeting::RejectClientId, {"failed to fill whole buffer", "326"}},
      {simtws::Greeting::Silent, {"timed out"}},
      {simtws::Greeting::HalfReply, {"timed out waiting for the server's handshake reply"}},
  };
  for (const auto& c : cases) {
    auto server = start_server({.greeting = c.greeting});
    // Silent and HalfReply run until the timeout, so a short one keeps the test quick.
    auto client = try_connect(server->address(), 500ms);
    ASSERT_FALSE(client);
    for (const auto& needle : c.needles) {
      EXPECT_NE(client.error().message.find(needle), std::string::npos) << client.error().message;
    }
  }
  auto bad = try_connect("127.0.0.1");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("host:port"), std::string::npos);
}

// A peer that stops reading fills the send buffers; the send gives up within its bound instead
// of holding the send lock, and every later request behind it, for ever.
TEST(Socket, SendToAPeerThatStopsReadingEndsWithinItsBound) {
  ClosedPort deaf;
  // A small, fixed receive window (inherited by the connection), so the buffers fill at once.
  const int window = 64 << 10;
  // Must precede listen, because the connection takes its buffer size from the listening socket
  // when it is set up.
  ASSERT_EQ(::setsockopt(deaf.fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
  ASSERT_EQ(::listen(deaf.fd, 1), 0);  // connections complete but are never accepted nor read
  auto socket = tws::Socket::connect("127.0.0.1", deaf.port, 1s);
  ASSERT_TRUE(socket) << socket.error().message;
  // 16 MiB is far more than the 64 KiB requested for the receiving side, so the send has to stall
  // before it is done.
  const std::string message(16 << 20, 'x');
  const auto started = std::chrono::steady_clock::now();
  auto sent = socket->send_all(message, 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, tws::Error::Kind::TimedOut);
  EXPECT_EQ(sent.error().message, "send timed out after 300 ms");
  // The lower bound shows that the send waited its full 300 ms and did not give up at the first
  // full buffer. The upper bound is scaled for slow test environments.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1500ms * ztx::test::kTimeScale);
}

TEST(Client, OperationsOnADeadClientSayNoConnection) {
  auto server = start_server();
  auto client = connect_to(*server);
  ASSERT_TRUE(client);
  client->disconnect();
  // A second disconnect must be harmless.
  client->disconnect();
  EXPECT_FALSE(client->connected());
  EXPECT_EQ(client->positions().error().message, "No connection");
  EXPECT_EQ(client->account_summary("All", "NetLiquidation").error().message, "No connection");
  EXPECT_EQ(client->place_order(1, {}, {}).error().message, "No connection");
  EXPECT_EQ(client->cancel_order(1).error().message, "No connection");
  // Opening this stream does not return a Result, so a dead client hands out one that has already
  // ended, with the lost connection as its reason.
  auto updates = client->order_updates();
  EXPECT_EQ(updates.next().error(), tws::NoItem::Ended);
  EXPECT_EQ(updates.end_reason(), tws::EndReason::ConnectionLost);
}

TEST(Client, AccountSummaryIsRoutedByRequestIdAndCancelled) {
  auto server = start_server();
  server->set_account_summary({{0, "DU1234567", "NetLiquidation", "100000.50", "USD"},
                               {0, "DU1234567", "AccountType", "INDIVIDUAL", ""}});
  auto client = connect_to(*server);
  ASSERT_TRUE(client);
  auto sub = client->account_summary("All", "NetLiquidation,AccountType");
  ASSERT_TRUE(sub);
  auto first = take<tws::AccountSummaryRow>(*sub);
  // The canned rows carry request id 0, but the delivered row must carry the id of this
  // subscription.
  EXPECT_EQ(first.req_id, sub->request_id());
  EXPECT_EQ(first.value, "100000.50");
  EXPECT_EQ(take<tws::AccountSummaryRow>(*sub).tag, "AccountType");
  EXPECT_EQ(sub->next_for(WAIT).error(), tws::NoItem::Ended);
  EXPECT_TRUE(sub->complete());
  // The answer has already ended, yet cancel still sends the cancel message, and it names the same
  // request id as the request did.
  sub->cancel();
  ASSERT_TRUE(server->wait_for(tws::out::CANCEL_ACCOUNT_SUMMARY, 1, WAIT));
  auto req = server->received(tws::out::REQ_ACCOUNT_SUMMARY)[0].fields;
  EXPECT_EQ(req, (tws::Fields{"62", "1", std::to_string(sub->request_id()), "All",
                              "NetLiquidation,AccountType"}));
  EXPECT_EQ(server->received(tws::out::CANCEL_ACCOUNT_SUMMARY)[0].fields[2], req[2]);
}

TEST(Client, PositionsTellACompleteReadFromACutShortOne) {
  auto server = start_server();
  server->set_positions({position("DU1234567", 265598, "AAPL", 10, 150.5)});
  auto client = connect_to(*server);
  ASSERT_TRUE(client);
  {
    auto sub = client->positions();
    ASSERT_TRUE(sub);
    EXPECT_EQ(take<tws::PositionRow>(*sub).contract.symbol, "AAPL");
    EXPECT_EQ(sub->next().error(), tws::NoItem::Ended);
    EXPECT_TRUE(sub->complete());
  }  // going out of scope cancels the subscription with the server
  ASSERT_TRUE(server->wait_for(tws::out::CANCEL_POSITIONS, 1, WAIT));

  // From here on the server drops the connection when a positions request arrives. The client sees
  // no rows, just as for an empty account, and only complete() and the end reason tell the two
  // apart.
  server->drop_on(tws::out::REQ_POSITIONS);
  auto sub = client->positions();  // the slot was released by the cancel above
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->next().error(), tws::NoItem::Ended);
  EXPECT_EQ(sub->end_reason(), tws::EndReason::ConnectionLost);
  EXPECT_FALSE(sub->complete());
}

TEST(Client, OpenOrdersReachBothTheSnapshotAndTheUpdateStream) {
  auto server = start_server();
  server->set_open_orders({{working_order(5, "DU1"), status(5, "PreSubmitted")},
                           {working_order(6, "DU2"), std::nullopt}});
  auto client = connect_to(*server);
  ASSERT_TRUE(client);
  // Opened before the snapshot is requested, so that it receives the same three items. The second
  // order has no status, hence two orders but one status.
  auto updates = client->order_updates();
  auto snapshot = client->all_open_orders();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(take<tws::OpenOrder>(*snapshot).order.account, "DU1");
  EXPECT_EQ(take<tws::OrderStatus>(*snapshot).status, "PreSubmitted");
  EXPECT_EQ(take<tws::OpenOrder>(*snapshot).order.order_id, 6);
  EXPECT_EQ(snapshot->next_for(WAIT).error(), tws::NoItem::Ended);
  EXPECT_TRUE(snapshot->complete());
  EXPECT_EQ(take<tws::OpenOrder>(updates).order.order_id, 5);
  EXPECT_EQ(take<tws::OrderStatus>(updates).order_id, 5);
  EXPECT_EQ(take<tws::OpenOrder>(updates).order.order_id, 6);
}

TEST(Client, PushedOrderTrafficArrivesInOrderOnTheUpdateStream) {
  auto server = start_server();
  auto client = connect_to(*server);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  server->push_open_order(working_order(11, "DU1"));
  server->push_order_status(status(11, "Filled"));
  tws::Execution ex;
  ex.order_id = 11;
  ex.exec_id = "e1";
  ex.shares = 5.0;
  server->push_execution(ex);
  server->push_commission({"e1", 1.0, "USD", {}, {}, 0});
  server->push_error(11, 399, "Order message: warning");
  server->push_error(-1, 2106, "HMDS data farm connection is OK");
  // The error for id 11 belongs to an order and comes through this stream in its turn, while the
  // one with id -1 concerns no request and goes to the notices.
  EXPECT_EQ(take<tws::OpenOrder>(updates).order.order_id, 11);
  EXPECT_EQ(take<tws::OrderStatus>(updates).status, "Filled");
  EXPECT_EQ(take<tws::Execution>(updates).exec_id, "e1");
  EXPECT_EQ(take<tws::CommissionReport>(updates).commission, 1.0);
  EXPECT_EQ(take<tws::ErrorNotice>(updates).code, 399);
  auto notices = client->notices();
  auto farm = notices.next_for(WAIT);  // the connect notice first, then the pushed one
  ASSERT_TRUE(farm);
  EXPECT_EQ(farm->code, 2104);
  EXPECT_EQ(notices.next_for(WAIT)->code, 2106);
  // The 2106 notice was pushed last and has been read, so nothing is still on its way. Empty,
  // unlike Ended, also shows that the stream remains open.
  EXPECT_EQ(updates.try_next().error(), tws::NoItem::Empty);
}

TEST(Client, PnlStreamsUntilCancelled) {
  auto server = start_server();
  auto client = connect_to(*server);
  ASSERT_TRUE(client);
  auto sub = client->pnl("DU1234567", "");
  ASSERT_TRUE(sub);
  // The server must know the request before a figure is pushed, or there is no subscription to
  // send it to.
  ASSERT_TRUE(server->wait_for(tws::out::REQ_PNL, 1, WAIT));
  EXPECT_EQ(server->received(tws::out::REQ_PNL)[0].fields,
            (tws::Fields{"92", std::to_string(sub->request_id()), "DU1234567", ""}));
  server->push_pnl({0, -25.5, 120.75, std::nullopt});
  auto update = take<tws::PnL>(*sub);
  EXPECT_EQ(update.daily, -25.5);
  // An absent figure stays absent and is not turned into 0.
  EXPECT_EQ(update.realized, std::nullopt);
  sub->cancel();
  ASSERT_TRUE(server->wait_for(tws::out::CANCEL_PNL, 1, WAIT));
  EXPECT_EQ(sub->end_reason(), tws::EndReason::Cancelled);
}

TEST(Client, SymbolSearchAndContractDetailsEndEvenWithoutAMatch) {
  auto server = start_server();
  tws::ContractDescription d;
  d.contract.con_id = 265598;
  d.contract.symbol = "AAPL";
  d.contract.sec_type = "STK";
  d.contract.description = "APPLE INC";
  server->set_symbol_samples("AAP", {d});
  tws::ContractDetails details;
  details.contract.con_id = 265598;
  details.contract.symbol = "AAPL";
  details.min_tick = 0.01;
  server->set_contract_details("AAPL", {details});
  auto client = connect_to(*server);
  ASSERT_TRUE(client);

  auto found = client->search_symbols("AAP", WAIT);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].contract.description, "APPLE INC");
  EXPECT_TRUE(client->search_symbols("ZZZ", WAIT)->empty());

  tws::Contract want;
  want.symbol = "AAPL";
  auto got = client->fetch_contract_details(want, WAIT);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].min_tick, 0.01);

  want.symbol = "NOPE";
  // The stream form shows the error as an item and then ends as Failed; fetch_contract_details
  // turns the same answer into an empty list, so "no match" is not an error for its callers.
  auto none = client->contract_details(want);  // error 200, no contractDataEnd
  ASSERT_TRUE(none);
  EXPECT_EQ(take<tws::ErrorNotice>(*none).code, 200);
  EXPECT_EQ(none->next().error(), tws::NoItem::Ended);
  EXPECT_EQ(none->end_reason(), tws::EndReason::Failed);
  EXPECT_TRUE(client->fetch_contract_details(want, WAIT)->empty());
}

TEST(Client, CancelAnswersReachTheCancelStreamByOrderId) {
  auto server = start_server();
  server->set_open_orders({{working_order(21, "DU1"), status(21, "Submitted")}});
  auto client = connect_to(*server);
  ASSERT_TRUE(client);
  auto cancel = client->cancel_order(21);
  ASSERT_TRUE(cancel);
  // One cancel gives three answers in a fixed order: two statuses and then notice 202, all matched
  // by order id 21.
  EXPECT_EQ(take<tws::OrderStatus>(*cancel).status, "PendingCancel");
  EXPECT_EQ(take<tws::OrderStatus>(*cancel).status, "Cancelled");
  EXPECT_EQ(take<tws::ErrorNotice>(*cancel).code, 202);

  auto unknown = client->cancel_order(99);
  ASSERT_TRUE(unknown);
  auto notice = take<tws::ErrorNotice>(*unknown);
  EXPECT_EQ(notice.code, 10147);
  EXPECT_EQ(tws::describe(notice),
            "TWS error 10147: OrderId 99 that needs to be cancelled is not found.");
  // The error does not end the stream: a further read times out instead of reporting Ended.
  // Nothing is expected, so 50 ms is enough.
  EXPECT_EQ(unknown->next_for(50ms).error(), tws::NoItem::TimedOut);
}

TEST(Client, SkipsUnknownAndMalformedMessagesAndKeepsReading) {
  auto server = start_server();
  Diagnostics diag;
  auto client = connect_to(*server, &diag);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  server->push({"999", "1", "x"});
  server->push({"3", "12", "Filled", "abc"});  // orderStatus with a quantity that is no number
  // A good message behind the two bad ones. Once it is delivered, the reader has passed both, so
  // the diagnostics can be checked without waiting.
  server->push_order_status(status(13, "Submitted"));
  EXPECT_EQ(take<tws::OrderStatus>(updates).order_id, 13);
  EXPECT_TRUE(diag.contains("unhandled id 999"));
  EXPECT_TRUE(diag.contains("malformed message"));
  EXPECT_TRUE(client->connected());
}

TEST(Client, EveryWaitingSubscriptionEndsWhenTheConnectionBreaks) {
  struct Case {
    const char* what;
    std::string bytes;  // sent raw by the server; empty = just drop the connection
  };
  // The first length is 0x01000000 = 16777216, one above the limit of 16777215. The second
  // announces 0x20 = 32 bytes but only 3 follow. Explicit sizes keep the zero bytes, and the split
  // literals stop an escape from swallowing the digit after it.
  const std::vector<Case> cases = {
      {"length beyond the limit", std::string("\x01\x00\x00\x00", 4)},
      {"frame cut short", std::string("\x00\x00\x00\x20" "3\0" "1", 7)},
      {"dropped", ""},
  };
  for (const auto& c : cases) {
    auto server = start_server();
    // Held requests get no answer, so these subscriptions are still waiting when the connection
    // breaks.
    server->hold(tws::out::REQ_ACCOUNT_SUMMARY);
    server->hold(tws::out::REQ_POSITIONS);
    Diagnostics diag;
    auto client = connect_to(*server, &diag);
    ASSERT_TRUE(client);
    auto updates = client->order_updates();
    auto notices = client->notices();
    auto summary = client->account_summary("All", "NetLiquidation");
    auto positions = client->positions();
    auto pnl = client->pnl("DU1234567", "");
    ASSERT_TRUE(summary && positions && pnl);
    // This is the last request sent, so its arrival means the earlier ones have arrived too.
    ASSERT_TRUE(server->wait_for(tws::out::REQ_PNL, 1, WAIT));
    // next() has no timeout here, so only the break can release this thread; if it did not, the
    // join below would hang.
    std::thread blocked([&] { EXPECT_EQ(updates.next().error(), tws::NoItem::Ended); });
    if (!c.bytes.empty()) server->push_raw(c.bytes);
    // For the four-byte case the server keeps the connection open: the client itself must give up
    // on the bad length. The other two cases need the drop.
    if (c.bytes.size() != 4) server->drop_connections();
    blocked.join();
    EXPECT_EQ(summary->next().error(), tws::NoItem::Ended) << c.what;
    EXPECT_EQ(positions->next().error(), tws::NoItem::Ended) << c.what;
    EXPECT_EQ(positions->end_reason(), tws::EndReason::ConnectionLost) << c.what;
    // Reads past notices queued before the break; the loop finishes only because this stream ends
    // as well.
    while (notices.next()) {
    }
    EXPECT_EQ(pnl->next().error(), tws::NoItem::Ended);
    EXPECT_FALSE(client->connected());
    EXPECT_EQ(client->positions().error().message, "No connection");
    if (c.bytes.size() == 4) {
      EXPECT_TRUE(diag.contains("16777215")) << c.what;
    }
  }
}

TEST(Client, OnePositionsRequestAtATime) {
  auto server = start_server();
  auto client = connect_to(*server);
  ASSERT_TRUE(client);
  auto first = client->positions();
  ASSERT_TRUE(first);
  // The second request blocks inside positions(), so it needs its own thread; the cancel below
  // releases it.
  std::thread later([&] {
    auto second = client->positions();  // waits for the first to be cancelled
    EXPECT_TRUE(second.has_value());
  });
  // No positions were set, so the first answer ends at once. Reaching the end does not free the
  // slot; the cancel does.
  EXPECT_EQ(first->next_for(WAIT).error(), tws::NoItem::Ended);
  first->cancel();
  later.join();
  // The second cancel comes from the thread's subscription going out of scope.
  ASSERT_TRUE(server->wait_for(tws::out::CANCEL_POSITIONS, 2, WAIT));
  auto sent = server->received();
  std::vector<int> order;
  for (const auto& r : sent) {
    if (r.id() == tws::out::REQ_POSITIONS || r.id() == tws::out::CANCEL_POSITIONS) {
      order.push_back(r.id());
    }
  }
  // 61 is the request and 64 the cancel. Strict alternation shows that the second request waited;
  // sent early, it would give 61, 61 at the start.
  EXPECT_EQ(order, (std::vector<int>{61, 64, 61, 64}));
}

}  // namespace
