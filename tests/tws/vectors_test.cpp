// Our encoders against the captured client bytes, our decoders and the test server's encoders
// against the server vectors.
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "tws/messages.hpp"
#include "tws/requests.hpp"
#include "tws_server/server_messages.hpp"
#include "vectors.hpp"

namespace {

using namespace twstest;

// Adjacent literals join into one string, so each line but the last has to end in its comma. The
// request is compared byte for byte, which makes the order of the tags matter too.
constexpr const char* TAGS =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
    "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

// Builds the order that client and server cases share. Passing nullopt as the limit leaves the
// price unset, which is how the market orders below are made; it is not the same as a limit of 0.
tws::Order order(const std::string& action, double qty, const std::string& type,
                 std::optional<double> limit, const std::string& tif) {
  tws::Order o;
  o.action = action;
  o.total_quantity = qty;
  o.order_type = type;
  o.lmt_price = limit;
  o.tif = tif;
  o.account = "DU1234567";
  return o;
}

// A refused order records a failure and gives empty fields, so the byte comparison in the caller
// fails as well and names the vector.
tws::Fields place(std::int32_t id, tws::Order o, int version) {
  auto fields = tws::encode_place_order(id, tws::stock_contract("AAPL"), o, version);
  EXPECT_TRUE(fields.has_value());
  return fields ? *fields : tws::Fields{};
}

// Covers the session, account, position, order and contract requests, with the order messages in
// both the 190 and the 193 layout. The arguments have to repeat the captured ones exactly: request
// ids 9001 to 9004, order ids 1001 to 1004 and client id 2001.
TEST(ClientVectors, EveryRequestMatchesTheCapturedBytes) {
  struct Case {
    const char* vector;
    // Holds the call rather than its result, so a request is encoded inside the loop, next to the
    // vector it is compared with.
    std::function<tws::Fields()> encode;
  };
  const std::vector<Case> cases = {
      {"c2s_v193_startApi", [] { return tws::encode_start_api(2001); }},
      {"c2s_v193_reqManagedAccts", [] { return tws::encode_req_managed_accts(); }},
      {"c2s_v193_reqIds", [] { return tws::encode_req_ids(); }},
      {"c2s_v193_reqAccountSummary",
       [] { return tws::encode_req_account_summary(9001, "All", TAGS); }},
      {"c2s_v193_cancelAccountSummary", [] { return tws::encode_cancel_account_summary(9001); }},
      {"c2s_v193_reqPositions", [] { return tws::encode_req_positions(); }},
      {"c2s_v193_cancelPositions", [] { return tws::encode_cancel_positions(); }},
      {"c2s_v193_reqAllOpenOrders", [] { return tws::encode_req_all_open_orders(); }},
      {"c2s_v193_reqPnL", [] { return tws::encode_req_pnl(9002, "DU1234567", ""); }},
      {"c2s_v193_cancelPnL", [] { return tws::encode_cancel_pnl(9002); }},
      {"c2s_v193_reqMatchingSymbols", [] { return tws::encode_req_matching_symbols(9003, "AAPL"); }},
      {"c2s_v193_reqContractDetails",
       [] { return tws::encode_req_contract_details(9004, tws::stock_contract("AAPL")); }},
      {"c2s_v193_placeOrder-MKT-BUY-DAY",
       [] { return place(1001, order("BUY", 10, "MKT", std::nullopt, "DAY"), 193); }},
      {"c2s_v193_placeOrder-LMT-SELL-GTC",
       [] { return place(1002, order("SELL", 2.5, "LMT", 187.45, "GTC"), 193); }},
      {"c2s_v193_placeOrder-LMT-BUY-IOC",
       [] { return place(1003, order("BUY", 100, "LMT", 150.25, "IOC"), 193); }},
      {"c2s_v190_placeOrder-MKT-BUY-DAY",
       [] { return place(1001, order("BUY", 10, "MKT", std::nullopt, "DAY"), 190); }},
      {"c2s_v190_placeOrder-LMT-SELL-GTC",
       [] { return place(1002, order("SELL", 2.5, "LMT", 187.45, "GTC"), 190); }},
      {"c2s_v190_placeOrder-LMT-BUY-IOC",
       [] { return place(1003, order("BUY", 100, "LMT", 150.25, "IOC"), 190); }},
      {"c2s_v193_placeOrder-LMT-BUY-SMART-conId",
       [] {
         // Starts from the plain stock contract and adds the contract id and primary exchange, so
         // that these two fields are also covered with values in them.
         tws::Contract smart = tws::stock_contract("AAPL");
         smart.con_id = 265598;
         smart.primary_exchange = "NASDAQ";
         // Calls the encoder directly because the place helper builds its own contract. A refusal
         // gives empty fields here too, which then differ from the vector.
         auto fields = tws::encode_place_order(1004, smart, order("BUY", 5, "LMT", 187.45, "DAY"), 193);
         return fields ? *fields : tws::Fields{};
       }},
      {"c2s_v193_cancelOrder", [] { return tws::encode_cancel_order(1002, "", 193); }},
      {"c2s_v190_cancelOrder", [] { return tws::encode_cancel_order(1002, "", 190); }},
  };
  for (const auto& c : cases) {
    Vector v = load_vector(c.vector);
    // The vectors include the length prefix, so the fields are framed before comparing. Comparing
    // as hex text keeps a mismatch readable, since the raw bytes are full of NULs.
    EXPECT_EQ(to_hex(tws::frame_fields(c.encode())), to_hex(v.bytes)) << c.vector;
  }
  // The handshake is not a list of fields: handshake_bytes returns the complete opening bytes, and
  // they are compared without going through frame_fields.
  EXPECT_EQ(tws::handshake_bytes(tws::VERSION_TEXT), load_vector("c2s_v193_handshake").bytes);
}

// In the TWS protocol a combination contract and a pegged-to-benchmark order bring extra fields of
// their own. The encoder must return an error for them, because a message that lacked those fields
// would be read out of step by the server.
TEST(ClientVectors, PlaceOrderRefusesLayoutsItCannotWrite) {
  tws::Contract bag = tws::stock_contract("AAPL");
  // Only the security type differs from the contract that the cases above encode successfully, so
  // the refusal must come from it.
  bag.sec_type = "BAG";
  EXPECT_FALSE(tws::encode_place_order(1, bag, order("BUY", 1, "MKT", {}, "DAY"), 193));
  // Here the contract is the ordinary stock one and the order type alone causes the refusal.
  EXPECT_FALSE(
      tws::encode_place_order(1, tws::stock_contract("AAPL"), order("BUY", 1, "PEG BENCH", {}, "DAY"), 193));
}

TEST(ServerVectors, HandshakeRepliesDecode) {
  // The pairs hold a C string and an int, and the structured binding copies them. The same reply
  // layout is expected from both server versions.
  for (auto [name, version] : {std::pair{"s2c_v193_handshake-reply", 193},
                               std::pair{"s2c_v190_handshake-reply", 190}}) {
    // The reply carries no message id, so it goes to its own decoder instead of decode_vector. The
    // frame helper still checks the length prefix and that no bytes are left over.
    auto reply = tws::decode_handshake_reply(frame_payload_fields(load_vector(name).bytes));
    // Stops here on an error, since the lines below dereference the reply.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->server_version, version);
    EXPECT_EQ(reply->connection_time, "20250102 09:30:00 EST");
  }
}

// Covers the messages that arrive around connecting. The notices are compared as whole values, so
// a change in one member is enough to fail.
TEST(ServerVectors, ConnectionAndNoticeMessagesDecode) {
  EXPECT_EQ(as<tws::ManagedAccounts>(decode_vector("s2c_v193_managedAccounts")).accounts,
            (std::vector<std::string>{"DU1234567", "DU7654321"}));
  EXPECT_EQ(as<tws::NextValidId>(decode_vector("s2c_v193_nextValidId")).order_id, 1001);
  // An id of -1 means that the notice belongs to no request or order, whereas the next one carries
  // order id 1002.
  EXPECT_EQ(as<tws::ErrorNotice>(decode_vector("s2c_v193_error-info-2104")),
            (tws::ErrorNotice{-1, 2104, "Market data farm connection is OK:usfarm", ""}));
  EXPECT_EQ(as<tws::ErrorNotice>(decode_vector("s2c_v193_error-order-202")),
            (tws::ErrorNotice{1002, 202, "Order Canceled - reason:", ""}));
}

// Summary values stay text: "100000.50" must keep its trailing zero, and "INDIVIDUAL" in the same
// member is not a number at all. Positions and profit figures, by contrast, are decoded to
// numbers.
TEST(ServerVectors, AccountSummaryPositionsAndPnlDecode) {
  EXPECT_EQ(as<tws::AccountSummaryRow>(decode_vector("s2c_v193_accountSummary-NetLiquidation")),
            (tws::AccountSummaryRow{9001, "DU1234567", "NetLiquidation", "100000.50", "USD"}));
  EXPECT_EQ(as<tws::AccountSummaryRow>(decode_vector("s2c_v193_accountSummary-AccountType")),
            (tws::AccountSummaryRow{9001, "DU1234567", "AccountType", "INDIVIDUAL", ""}));
  // A ledger row arrives as the same message type as the ordinary rows, here with BASE in place of
  // a currency code.
  EXPECT_EQ(
      as<tws::AccountSummaryRow>(decode_vector("s2c_v193_accountSummary-ledger-UnrealizedPnL")),
      (tws::AccountSummaryRow{9001, "DU1234567", "UnrealizedPnL", "-12.5", "BASE"}));
  EXPECT_EQ(as<tws::AccountSummaryEnd>(decode_vector("s2c_v193_accountSummaryEnd")).req_id, 9001);

  auto lng = as<tws::PositionRow>(decode_vector("s2c_v193_position-long"));
  EXPECT_EQ(lng.account, "DU1234567");
  EXPECT_EQ(lng.contract.con_id, 265598);
  EXPECT_EQ(lng.contract.symbol, "AAPL");
  EXPECT_EQ(lng.contract.exchange, "NASDAQ");
  EXPECT_EQ(lng.contract.trading_class, "NMS");
  EXPECT_EQ(lng.position, 10.0);
  EXPECT_EQ(lng.avg_cost, 150.5);
  auto shrt = as<tws::PositionRow>(decode_vector("s2c_v193_position-short"));
  EXPECT_EQ(shrt.contract.symbol, "TSLA");
  // A short position is a negative quantity; there is no separate field for the side.
  EXPECT_EQ(shrt.position, -10.0);
  EXPECT_EQ(shrt.avg_cost, 5.0);
  // The end message has nothing to compare, so the call is made for the type check inside as and
  // the unread-field check inside decode_vector.
  as<tws::PositionEnd>(decode_vector("s2c_v193_positionEnd"));

  EXPECT_EQ(as<tws::PnL>(decode_vector("s2c_v193_pnl")), (tws::PnL{9002, -25.5, 120.75, 10.0}));
  // Figures the server has not set must come out as nullopt. Reading them as 0 would show a flat
  // result where none is known.
  EXPECT_EQ(as<tws::PnL>(decode_vector("s2c_v193_pnl-unset")),
            (tws::PnL{9002, -25.5, std::nullopt, std::nullopt}));
}

// Checks one realistic order in both layouts, then a message whose fields differ from each other,
// then the status, execution and commission messages that follow an order.
TEST(ServerVectors, OrderMessagesDecode) {
  // Both layouts describe the same order, so one set of expectations serves for the two versions.
  for (const char* name : {"s2c_v193_openOrder-LMT-GTC", "s2c_v190_openOrder-LMT-GTC"}) {
    auto oo = as<tws::OpenOrder>(decode_vector(name));
    EXPECT_EQ(oo.order.order_id, 1002) << name;
    EXPECT_EQ(oo.contract.symbol, "AAPL");
    // The question mark is kept as it was received and not turned into an empty string; the server
    // test below has to write it back the same way.
    EXPECT_EQ(oo.contract.right, "?");
    EXPECT_EQ(oo.order.action, "SELL");
    EXPECT_EQ(oo.order.total_quantity, 2.5);
    EXPECT_EQ(oo.order.order_type, "LMT");
    EXPECT_EQ(oo.order.lmt_price, 187.45);
    EXPECT_EQ(oo.order.tif, "GTC");
    EXPECT_EQ(oo.order.account, "DU1234567");
    EXPECT_EQ(oo.order.client_id, 2001);
    // This needs a 64-bit integer, as 32 bits end at 4294967295 even when unsigned.
    EXPECT_EQ(oo.order.perm_id, 9000000001);
    EXPECT_EQ(oo.order.clearing_intent, "IB");
    EXPECT_EQ(oo.state.status, "Submitted");
    // A commission that is not known yet stays unset rather than becoming 0.
    EXPECT_FALSE(oo.state.commission.has_value());
  }
  // Neighbouring fields hold different values so that a shift by one field is caught. If the
  // decoder skipped a field before the limit price, for example, it would read 18.25 there instead
  // of 17.25, and the auxiliary price would no longer match either.
  for (auto [name, version] : {std::pair{"s2c_v193_openOrder-distinct", 193},
                               std::pair{"s2c_v190_openOrder-distinct", 190}}) {
    auto oo = as<tws::OpenOrder>(decode_vector(name));
    const auto& o = oo.order;
    const auto& s = oo.state;
    EXPECT_EQ(o.order_id, 102) << name;
    EXPECT_EQ(oo.contract.con_id, 103);
    EXPECT_EQ(oo.contract.symbol, "S4");
    EXPECT_EQ(oo.contract.strike, 7.25);
    EXPECT_EQ(oo.contract.trading_class, "S13");
    EXPECT_EQ(o.action, "S14");
    EXPECT_EQ(o.total_quantity, 15.5);
    EXPECT_EQ(o.lmt_price, 17.25);
    EXPECT_EQ(o.aux_price, 18.25);
    EXPECT_EQ(o.tif, "S19");
    EXPECT_EQ(o.account, "S21");
    EXPECT_EQ(o.client_id, 125);
    EXPECT_EQ(o.perm_id, 9000000026);
    EXPECT_EQ(o.model_code, "S35");
    EXPECT_EQ(o.good_till_date, "S36");
    EXPECT_EQ(o.parent_id, 158);
    EXPECT_EQ(o.trail_stop_price, std::nullopt);  // the vector leaves it empty
    EXPECT_EQ(o.clearing_intent, "S80");
    EXPECT_EQ(s.status, "S86");
    EXPECT_EQ(s.init_margin_before, 87.25);
    EXPECT_EQ(s.max_commission, 98.25);
    EXPECT_EQ(s.commission_currency, "S99");
    EXPECT_EQ(s.warning_text, "S100");
    EXPECT_EQ(o.cash_qty, 115.25);
    EXPECT_EQ(o.customer_account, "S128");
    // A flag can't carry a distinct value, so these two can be checked only for being set.
    EXPECT_TRUE(o.professional_customer);
    EXPECT_TRUE(o.include_overnight);
    // These two are expected from the 193 layout alone; the vector for 190 is not held to them.
    if (version >= 193) {
      EXPECT_EQ(o.ext_operator, "S132");
      EXPECT_EQ(o.manual_order_indicator, 233);
    }
  }
  as<tws::OpenOrderEnd>(decode_vector("s2c_v193_openOrderEnd"));

  // The expected values of one status message. Filled and remaining add up to the order's 2.5 in
  // each case: 0 and 2.5 while working or cancelled, 2.5 and 0 once filled.
  struct StatusCase {
    const char* name;
    const char* status;
    double filled, remaining, avg;
  };
  // Cancelled and ApiCancelled must stay two different texts, although their quantities are the
  // same.
  for (const auto& c : {StatusCase{"s2c_v193_orderStatus-Submitted", "Submitted", 0, 2.5, 0},
                        StatusCase{"s2c_v193_orderStatus-Filled", "Filled", 2.5, 0, 187.45},
                        StatusCase{"s2c_v193_orderStatus-Cancelled", "Cancelled", 0, 2.5, 0},
                        StatusCase{"s2c_v193_orderStatus-ApiCancelled", "ApiCancelled", 0, 2.5,
                                   0}}) {
    auto s = as<tws::OrderStatus>(decode_vector(c.name));
    EXPECT_EQ(s.order_id, 1002) << c.name;
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.filled, c.filled) << c.name;
    EXPECT_EQ(s.remaining, c.remaining) << c.name;
    // Before a fill the average price is a plain 0, not an unset value.
    EXPECT_EQ(s.avg_fill_price, c.avg) << c.name;
    EXPECT_EQ(s.perm_id, 9000000001);
    EXPECT_EQ(s.client_id, 2001);
  }

  // The request id is -1 because the execution was reported on its own and not in answer to a
  // request.
  auto e = as<tws::Execution>(decode_vector("s2c_v193_execDetails"));
  EXPECT_EQ(e.req_id, -1);
  EXPECT_EQ(e.order_id, 1001);
  EXPECT_EQ(e.exec_id, "0000e0d5.6776a0b1.01.01");
  // The time is kept as text with its zone name; nothing is converted to a clock value.
  EXPECT_EQ(e.time, "20250102 09:31:05 US/Eastern");
  EXPECT_EQ(e.account, "DU1234567");
  EXPECT_EQ(e.exchange, "ISLAND");
  EXPECT_EQ(e.side, "BOT");
  EXPECT_EQ(e.shares, 10.0);
  EXPECT_EQ(e.price, 150.12);
  EXPECT_EQ(e.perm_id, 9000000000);
  EXPECT_EQ(e.cum_qty, 10.0);
  EXPECT_EQ(e.last_liquidity, 2);

  // The execution id is the one from the execution above, and it is what ties a commission to its
  // fill. The two amounts the vector leaves unset must be nullopt, while the last member is a
  // plain 0.
  EXPECT_EQ(as<tws::CommissionReport>(decode_vector("s2c_v193_commissionReport")),
            (tws::CommissionReport{"0000e0d5.6776a0b1.01.01", 1.0, "USD", std::nullopt,
                                   std::nullopt, 0}));
}

// Covers the two messages with lists of varying length inside. A wrong count would put the reader
// out of step, which decode_vector also notices through the number of unread fields.
TEST(ServerVectors, SymbolSearchAndContractDetailsDecode) {
  auto samples = as<tws::SymbolSamples>(decode_vector("s2c_v193_symbolSamples"));
  EXPECT_EQ(samples.req_id, 9003);
  // An assertion rather than an expectation, since both entries are indexed below.
  ASSERT_EQ(samples.descriptions.size(), 2u);
  EXPECT_EQ(samples.descriptions[0].contract.con_id, 265598);
  EXPECT_EQ(samples.descriptions[0].contract.primary_exchange, "NASDAQ");
  EXPECT_EQ(samples.descriptions[0].derivative_sec_types,
            (std::vector<std::string>{"CFD", "OPT", "WAR"}));
  EXPECT_EQ(samples.descriptions[0].contract.description, "APPLE INC");
  EXPECT_EQ(samples.descriptions[1].contract.currency, "MXN");
  // A list with a count of zero must give an empty vector and not an entry with an empty string.
  EXPECT_TRUE(samples.descriptions[1].derivative_sec_types.empty());

  auto data = as<tws::ContractData>(decode_vector("s2c_v193_contractData"));
  EXPECT_EQ(data.req_id, 9004);
  // Refers into data, which therefore has to stay a named variable for as long as d is used.
  const auto& d = data.details;
  EXPECT_EQ(d.contract.con_id, 265598);
  EXPECT_EQ(d.contract.symbol, "AAPL");
  EXPECT_EQ(d.min_tick, 0.01);
  EXPECT_EQ(d.long_name, "APPLE INC");
  EXPECT_EQ(d.contract.primary_exchange, "NASDAQ");
  EXPECT_EQ(d.time_zone_id, "US/Eastern");
  // The sessions remain one string, separated by semicolons and with the closed day included; the
  // decoder does not split them.
  EXPECT_EQ(d.trading_hours,
            "20250102:0400-20250102:2000;20250103:0400-20250103:2000;20250104:CLOSED");
  // The identifiers are sent as a flat run of tags and values and must come back paired.
  EXPECT_EQ(d.sec_id_list, (std::vector<tws::TagValue>{{"ISIN", "US0378331005"}}));
  EXPECT_EQ(d.stock_type, "COMMON");
  EXPECT_EQ(d.suggested_size_increment, 100.0);

  // Again a message with differing field values, this time for the contract layout: the price
  // magnifier is 119 and the long name S21, so swapped or shifted fields show. The details are
  // copied out, as the decoded message itself is gone after this line.
  auto distinct = as<tws::ContractData>(decode_vector("s2c_v193_contractData-distinct")).details;
  EXPECT_EQ(distinct.contract.symbol, "S3");
  EXPECT_EQ(distinct.contract.last_trade_date, "S6");
  EXPECT_EQ(distinct.market_name, "S12");
  EXPECT_EQ(distinct.contract.con_id, 114);
  EXPECT_EQ(distinct.min_tick, 15.25);
  EXPECT_EQ(distinct.price_magnifier, 119);
  EXPECT_EQ(distinct.long_name, "S21");
  EXPECT_EQ(distinct.liquid_hours, "S29");
  EXPECT_EQ(distinct.ev_multiplier, 31.25);
  EXPECT_EQ(distinct.agg_group, 135);
  EXPECT_EQ(distinct.stock_type, "S40");
  EXPECT_EQ(distinct.min_size, 41.5);
  EXPECT_EQ(distinct.suggested_size_increment, 43.5);
  EXPECT_EQ(as<tws::ContractDataEnd>(decode_vector("s2c_v193_contractDataEnd")).req_id, 9004);
}

// The test server must send exactly what TWS sends, so that client tests against it mean
// something.
TEST(ServerVectors, TestServerEncodesTheSameBytes) {
  // The exchange is left out on purpose of this shared contract, because the messages differ in
  // it: the order and the execution use SMART, the position NASDAQ.
  tws::Contract aapl;
  aapl.con_id = 265598;
  aapl.symbol = "AAPL";
  aapl.sec_type = "STK";
  aapl.currency = "USD";
  aapl.local_symbol = "AAPL";
  aapl.trading_class = "NMS";

  tws::OpenOrder oo;
  oo.contract = aapl;
  oo.contract.exchange = "SMART";
  oo.contract.right = "?";
  // Replaces the whole order, so the ids and the other members must be set after this line or they
  // would be lost.
  oo.order = order("SELL", 2.5, "LMT", 187.45, "GTC");
  oo.order.order_id = 1002;
  // An explicit zero, because zero and unset are different values for this member and the bytes
  // must match the vector.
  oo.order.aux_price = 0.0;
  oo.order.client_id = 2001;
  oo.order.perm_id = 9000000001;
  oo.order.clearing_intent = "IB";
  oo.state.status = "Submitted";

  // Filled by position, in the order account, contract, quantity and average cost, so a change in
  // the order of the members would need a change here.
  tws::PositionRow pos{"DU1234567", aapl, 10.0, 150.5};
  pos.contract.exchange = "NASDAQ";

  tws::OrderStatus filled;
  filled.order_id = 1002;
  filled.status = "Filled";
  filled.filled = 2.5;
  filled.remaining = 0.0;
  filled.avg_fill_price = 187.45;
  filled.perm_id = 9000000001;
  // The decoding test does not look at this member, but the comparison of bytes does cover the
  // whole message.
  filled.last_fill_price = 187.45;
  filled.client_id = 2001;

  tws::Execution ex;
  ex.order_id = 1001;
  ex.contract = aapl;
  ex.contract.exchange = "SMART";
  ex.exec_id = "0000e0d5.6776a0b1.01.01";
  ex.time = "20250102 09:31:05 US/Eastern";
  ex.account = "DU1234567";
  ex.exchange = "ISLAND";
  ex.side = "BOT";
  ex.shares = 10.0;
  ex.price = 150.12;
  ex.perm_id = 9000000000;
  ex.client_id = 2001;
  ex.cum_qty = 10.0;
  ex.avg_price = 150.12;
  ex.last_liquidity = 2;

  // The contract details the vector describes, taken from our decoder and encoded again.
  auto details = as<tws::ContractData>(decode_vector("s2c_v193_contractData")).details;
  // As with the details above, decoder and encoder together must carry the values through
  // unchanged, or the bytes will differ from the vector.
  auto samples = as<tws::SymbolSamples>(decode_vector("s2c_v193_symbolSamples"));

  // The fields are built right here, unlike the client cases, which encode inside their loop. The
  // same order is written in both layouts, so only the version number passed in may cause the
  // difference between them.
  const std::vector<std::pair<const char*, tws::Fields>> cases = {
      {"s2c_v193_handshake-reply", simtws::handshake_reply(193, "20250102 09:30:00 EST")},
      {"s2c_v190_handshake-reply", simtws::handshake_reply(190, "20250102 09:30:00 EST")},
      {"s2c_v193_managedAccounts", simtws::managed_accounts({"DU1234567", "DU7654321"})},
      {"s2c_v193_nextValidId", simtws::next_valid_id(1001)},
      {"s2c_v193_error-info-2104",
       simtws::error_message(-1, 2104, "Market data farm connection is OK:usfarm")},
      {"s2c_v193_error-order-202", simtws::error_message(1002, 202, "Order Canceled - reason:")},
      {"s2c_v193_accountSummary-NetLiquidation",
       simtws::account_summary({9001, "DU1234567", "NetLiquidation", "100000.50", "USD"})},
      {"s2c_v193_accountSummaryEnd", simtws::account_summary_end(9001)},
      {"s2c_v193_position-long", simtws::position(pos)},
      {"s2c_v193_positionEnd", simtws::position_end()},
      {"s2c_v193_openOrder-LMT-GTC", simtws::open_order(oo, 193)},
      {"s2c_v190_openOrder-LMT-GTC", simtws::open_order(oo, 190)},
      {"s2c_v193_orderStatus-Filled", simtws::order_status(filled)},
      {"s2c_v193_openOrderEnd", simtws::open_order_end()},
      {"s2c_v193_execDetails", simtws::exec_details(ex)},
      {"s2c_v193_commissionReport",
       simtws::commission_report({"0000e0d5.6776a0b1.01.01", 1, "USD", {}, {}, 0})},
      {"s2c_v193_pnl", simtws::pnl({9002, -25.5, 120.75, 10})},
      {"s2c_v193_pnl-unset", simtws::pnl({9002, -25.5, {}, {}})},
      {"s2c_v193_symbolSamples", simtws::symbol_samples(9003, samples.descriptions)},
      {"s2c_v193_contractData", simtws::contract_data(9004, details)},
      {"s2c_v193_contractDataEnd", simtws::contract_data_end(9004)},
  };
  for (const auto& [name, fields] : cases) {
    // The server's functions return bare fields, and the client's frame_fields adds the length
    // prefix before the comparison.
    EXPECT_EQ(to_hex(tws::frame_fields(fields)), to_hex(load_vector(name).bytes)) << name;
  }
}

}  // namespace
