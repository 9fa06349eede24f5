// Completed orders: our reqCompletedOrders against the bytes @stoqey/ib sends, our completedOrder
// decoder and the test server's encoder against the server vectors @stoqey/ib decoded, and the
// request through the client over loopback (one at a time, ends on completedOrdersEnd, cut
// short by a lost connection).
#include <chrono>
#include <functional>
#include <variant>

#include <gtest/gtest.h>

#include "tws/client.hpp"
#include "tws/requests.hpp"
#include "tws_server/server_messages.hpp"
#include "tws_server/tws_server.hpp"
#include "loopback.hpp"
#include "vectors.hpp"

namespace {

using namespace std::chrono_literals;
using namespace twstest;

// Adds to the plain stock contract the three fields that the completed order vectors also fill in.
// Every expected record but distinct() gets its contract from here.
tws::Contract aapl() {
  tws::Contract c = tws::stock_contract("AAPL");
  c.con_id = 265598;
  c.local_symbol = "AAPL";
  c.trading_class = "NMS";
  return c;
}

// What completedOrder-Filled holds; the other realistic vector differs in a few fields.
tws::CompletedOrder filled_buy() {
  tws::CompletedOrder co;
  co.contract = aapl();
  tws::Order& o = co.order;
  o.action = "BUY";
  o.total_quantity = 100.0;
  o.order_type = "LMT";
  o.lmt_price = 187.45;
  // Set although it is zero, so the expected record does not depend on what a fresh Order holds.
  o.aux_price = 0.0;
  o.tif = "DAY";
  o.account = "DU1234567";
  // Needs more than 32 bits, whose unsigned limit is 4294967295, so a decoder that narrows the id
  // fails the comparison.
  o.perm_id = 9000000001;
  o.clearing_intent = "IB";
  co.status = "Filled";
  co.filled = 100.0;
  co.completed_time = "20250102 14:31:05 UTC";
  co.completed_status = "Filled";
  return co;
}

// Built on filled_buy(), so contract, quantity, order type, account and clearing intent are
// shared, and a change there changes this record too.
tws::CompletedOrder cancelled_sell() {
  tws::CompletedOrder co = filled_buy();
  co.order.action = "SELL";
  co.order.lmt_price = 190.0;
  co.order.tif = "GTC";
  co.order.perm_id = 9000000002;
  co.status = "Cancelled";
  // Less than the total quantity of 100 taken over from filled_buy(), so swapping the two
  // quantities would show.
  co.filled = 40.0;
  co.completed_time = "20250102 15:02:10 UTC";
  co.completed_status = "Cancelled by Trader";
  return co;
}

// completedOrder-distinct: every kept field holds the value of its own position.
tws::CompletedOrder distinct() {
  // Strings carry their position as S2 or S67, integers add it to a round base (con_id 101 is
  // position 1, origin 121 is 21, perm_id 9000000023 is 23), and decimals add .25 or .5, which
  // binary doubles hold exactly. A wrong value therefore tells which position was read in its
  // place.
  tws::CompletedOrder co;
  tws::Contract& c = co.contract;
  c.con_id = 101;
  c.symbol = "S2";
  c.sec_type = "S3";
  c.last_trade_date_or_contract_month = "S4";
  c.strike = 5.25;
  c.right = "S6";
  c.multiplier = "S7";
  c.exchange = "S8";
  c.currency = "S9";
  c.local_symbol = "S10";
  c.trading_class = "S11";
  tws::Order& o = co.order;
  o.action = "S12";
  o.total_quantity = 13.5;
  // Position 14 holds a real order type instead of S14.
  o.order_type = "LMT";
  o.lmt_price = 15.25;
  o.aux_price = 16.25;
  o.tif = "S17";
  o.oca_group = "S18";
  o.account = "S19";
  o.open_close = "S20";
  o.origin = 121;
  o.order_ref = "S22";
  o.perm_id = 9000000023;
  // A flag cannot carry a position. This one and hidden are opposites, so mixing them up still
  // fails.
  o.outside_rth = false;
  o.hidden = true;
  o.good_after_time = "S27";
  o.model_code = "S31";
  o.good_till_date = "S32";
  o.trail_stop_price = 56.25;
  o.clearing_intent = "S67";
  o.cash_qty = 78.25;
  o.customer_account = "S96";
  o.professional_customer = true;
  // The assignments are grouped by struct, not by place in the message: status is position 72,
  // between clearing_intent at 67 and cash_qty at 78.
  co.status = "S72";
  co.filled = 82.5;
  co.parent_perm_id = 9000000088;
  co.completed_time = "S89";
  co.completed_status = "S90";
  return co;
}

// The encoder only yields fields and frame_fields turns them into wire bytes, so both steps are
// checked at once. Comparing as hex makes a mismatch readable in the test output.
TEST(CompletedOrderVectors, RequestsMatchTheCapturedBytes) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"c2s_v193_reqCompletedOrders-apiOnly", true},
      {"c2s_v193_reqCompletedOrders-all", false},
  };
  for (const auto& [name, api_only] : cases) {
    EXPECT_EQ(to_hex(tws::frame_fields(tws::encode_req_completed_orders(api_only))),
              to_hex(load_vector(name).bytes))
        << name;
  }
}

TEST(CompletedOrderVectors, DecodeToTheirValuesWithEveryFieldRead) {
  // Only perm_id differs from the plain filled order, since nothing inside the optional groups is
  // kept. A group skipped by one field too many or too few would shift status and the completion
  // fields behind it.
  tws::CompletedOrder grouped = filled_buy();
  grouped.order.perm_id = 9000000003;
  const std::vector<std::pair<const char*, tws::CompletedOrder>> cases = {
      {"s2c_v193_completedOrder-Filled", filled_buy()},
      {"s2c_v193_completedOrder-Cancelled", cancelled_sell()},
      {"s2c_v193_completedOrder-distinct", distinct()},
      // every optional group open: they are skipped by their counts and switches
      {"s2c_v193_completedOrder-groups", grouped},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(as<tws::CompletedOrder>(decode_vector(name)), expected) << name;
  }
  EXPECT_TRUE(std::holds_alternative<tws::CompletedOrdersEnd>(
      decode_vector("s2c_v193_completedOrdersEnd")));
}

TEST(CompletedOrderVectors, TheLayoutIsTheSameAtEveryVersionOfTheRange) {
  // The vector with all groups open is used because it exercises the most branches of the decoder.
  const tws::Fields fields = frame_payload_fields(load_vector("s2c_v193_completedOrder-groups").bytes);
  for (int version = tws::MIN_SERVER_VERSION; version <= tws::MAX_SERVER_VERSION; ++version) {
    // Starts at a value other than zero, so the check below passes only if the decoder really
    // writes its count of leftover fields.
    std::size_t unread = 99;
    auto message = tws::decode_message(fields, version, &unread);
    // Has to stop the test on failure, because the message is dereferenced two lines further down.
    ASSERT_TRUE(message) << version;
    EXPECT_EQ(unread, 0u) << version;
    EXPECT_EQ(std::get<tws::CompletedOrder>(*message).order.perm_id, 9000000003) << version;
  }
  // A message cut short is an error naming it, not a record with shifted fields.
  tws::Fields cut(fields.begin(), fields.end() - 3);
  auto short_one = tws::decode_message(cut, 193);
  ASSERT_FALSE(short_one);
  // Looks only for the message number, which leaves the rest of the error text free to change.
  EXPECT_NE(short_one.error().message.find("message 101"), std::string::npos);
}

// The decoder is held to these same vectors above. Tying the server's encoder to them as well
// keeps the loopback tests from passing on a mistake that both sides share.
TEST(CompletedOrderVectors, TheTestServerWritesTheSameBytes) {
  const std::vector<std::pair<const char*, tws::CompletedOrder>> cases = {
      {"s2c_v193_completedOrder-Filled", filled_buy()},
      {"s2c_v193_completedOrder-Cancelled", cancelled_sell()},
  };
  for (const auto& [name, order] : cases) {
    EXPECT_EQ(to_hex(tws::frame_fields(simtws::completed_order(order))),
              to_hex(load_vector(name).bytes))
        << name;
  }
  EXPECT_EQ(to_hex(tws::frame_fields(simtws::completed_orders_end())),
            to_hex(load_vector("s2c_v193_completedOrdersEnd").bytes));
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. A
// failed connection yields null, so each caller asserts the pointer before using it.
std::shared_ptr<tws::Client> client_of(const simtws::TwsServer& server) {
  tws::ConnectOptions options;
  options.timeout = WAIT;
  options.slot_timeout = 200ms;
  options.diagnostics = [](std::string_view) {};
  auto client = tws::Client::connect(server.address(), 2001, options);
  EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().message);
  return client ? *client : nullptr;
}


TEST(CompletedOrders, ArriveInOrderAndEndCompleteOnTheEndMessage) {
  auto server = start_server();
  server->set_completed_orders({filled_buy(), cancelled_sell()});
  auto client = client_of(*server);
  ASSERT_TRUE(client);
  // The second pass also shows that a finished request lets the next one through, since only one
  // may be open at a time.
  for (bool api_only : {true, false}) {
    auto sub = client->completed_orders(api_only);
    ASSERT_TRUE(sub);
    auto first = sub->next_for(WAIT);
    auto second = sub->next_for(WAIT);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, filled_buy());
    EXPECT_EQ(*second, cancelled_sell());
    // Ended alone does not prove success, as a lost connection gives the same result in the next
    // test. complete() tells the two apart.
    EXPECT_EQ(sub->next_for(WAIT).error(), tws::NoItem::Ended);
    EXPECT_TRUE(sub->complete());
  }
  auto requests = server->received(tws::out::REQ_COMPLETED_ORDERS);
  ASSERT_EQ(requests.size(), 2u);
  // The last field is the api_only flag, 1 for true and 0 for false, in the order of the loop
  // above.
  EXPECT_EQ(requests[0].fields, (tws::Fields{"99", "1"}));
  EXPECT_EQ(requests[1].fields, (tws::Fields{"99", "0"}));
}

TEST(CompletedOrders, OneRequestAtATimeAndALostConnectionCutsItShort) {
  auto server = start_server();
  // Keeps the request unanswered, so that it is still open when the second one is tried and when
  // the connection drops.
  server->hold(tws::out::REQ_COMPLETED_ORDERS);
  auto client = client_of(*server);
  ASSERT_TRUE(client);
  auto sub = client->completed_orders(false);
  ASSERT_TRUE(sub);
  auto second = client->completed_orders(false);  // the slot is taken until the first ends
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "another completed orders request is still open");
  // The connection may only be dropped once the request has reached the server. Otherwise the test
  // could cut it before anything was sent.
  ASSERT_TRUE(server->wait_for(tws::out::REQ_COMPLETED_ORDERS, 1, WAIT));
  server->drop_connections();
  EXPECT_EQ(sub->next_for(WAIT).error(), tws::NoItem::Ended);
  EXPECT_EQ(sub->end_reason(), tws::EndReason::ConnectionLost);
  EXPECT_FALSE(sub->complete());
}

}  // namespace
