// The IBKR conversion tables and text rules.
#include <gtest/gtest.h>

#include "ibkr/conversions.hpp"

namespace {

using namespace ztx;
using namespace ztx::ibkr;

// Feeds hand-built TWS values to the connector's conversion functions and compares what comes
// back, with no server or connection involved. The string conversions and order id parsing run
// from tables of input and expected output. The conversions of orders, positions and instruments
// fill a TWS struct, convert it and check field by field, then change a few inputs to reach the
// cases where a value is missing or unreadable. No state passes from one test to the next.
TEST(IbkrTypes, ConversionTables) {
  struct Case {
    // One table can serve several functions because they share this signature. A conversion that
    // returns something other than a string needs its own loop, as the order ids below have.
    std::string (*convert)(std::string_view);
    const char* in;
    const char* out;
  };
  // Each function has its own fallback: an unknown status or order type passes through unchanged,
  // an unknown time in force becomes DAY, an unknown security type is kept inside Other("..."),
  // and an unmatched connection error gets an empty hint. Matching is case-sensitive, so
  // "submitted" does not become WORKING.
  const std::vector<Case> cases = {
      {normalize_order_status, "ApiPending", "PENDING"},
      {normalize_order_status, "PendingSubmit", "PENDING"},
      {normalize_order_status, "PreSubmitted", "PENDING"},
      {normalize_order_status, "Submitted", "WORKING"},
      {normalize_order_status, "Filled", "FILLED"},
      {normalize_order_status, "Cancelled", "CANCELLED"},
      {normalize_order_status, "ApiCancelled", "CANCELLED"},
      {normalize_order_status, "Inactive", "REJECTED"},
      {normalize_order_status, "PendingCancel", "PendingCancel"},
      {normalize_order_status, "submitted", "submitted"},
      {order_type_from_ibkr, "MKT", "MARKET"},
      {order_type_from_ibkr, "LMT", "LIMIT"},
      {order_type_from_ibkr, "STP", "STOP"},
      {order_type_from_ibkr, "STP LMT", "STOP_LIMIT"},
      {order_type_from_ibkr, "TRAIL", "TRAIL"},
      {time_in_force_from_ibkr, "GTC", "GTC"},
      {time_in_force_from_ibkr, "IOC", "IOC"},
      {time_in_force_from_ibkr, "GTD", "GTD"},
      {time_in_force_from_ibkr, "OPG", "DAY"},
      {time_in_force_from_ibkr, "", "DAY"},
      {security_type_name, "STK", "Stock"},
      {security_type_name, "OPT", "Option"},
      {security_type_name, "FUT", "Future"},
      {security_type_name, "IND", "Index"},
      {security_type_name, "FOP", "FuturesOption"},
      {security_type_name, "CASH", "ForexPair"},
      {security_type_name, "BAG", "Spread"},
      {security_type_name, "WAR", "Warrant"},
      {security_type_name, "BOND", "Bond"},
      {security_type_name, "CMDTY", "Commodity"},
      {security_type_name, "NEWS", "News"},
      {security_type_name, "FUND", "MutualFund"},
      {security_type_name, "CRYPTO", "Crypto"},
      {security_type_name, "CFD", "CFD"},
      {security_type_name, "XYZ", "Other(\"XYZ\")"},
      {connect_hint, "failed to fill whole buffer",
       " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
       "failed). Check that TWS is running and API connections are enabled."},
      {connect_hint, "connection reset by peer (os error 104)",
       " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
       "failed). Check that TWS is running and API connections are enabled."},
      {connect_hint, "Connection refused (os error 111)",
       " — is TWS/Gateway running and accepting API connections?"},
      {connect_hint, "No connection", " — is TWS/Gateway running and accepting API connections?"},
      {connect_hint, "connection refused", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.convert(c.in), c.out) << c.in;

  // The whole text must be a signed 32-bit number. A leading plus is accepted, but a lone sign, a
  // leading space or a trailing letter gives nothing, and 2147483648, one past the maximum, gives
  // nothing instead of wrapping.
  const std::vector<std::pair<const char*, std::optional<std::int32_t>>> ids = {
      {"42", 42},       {"+42", 42},          {"-7", -7},          {"4a", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {" 1", std::nullopt}, {"2147483647", 2147483647},
      {"2147483648", std::nullopt}};
  for (auto [text, id] : ids) EXPECT_EQ(parse_order_id(text), id) << text;

  // The paper flag follows from the id alone: DU1234567 is paper money, U1234567 is not.
  EXPECT_EQ(account_from_ibkr("DU1234567"),
            (Account{"DU1234567", "DU1234567", std::nullopt, std::nullopt, "USD", true}));
  EXPECT_EQ(account_from_ibkr("U1234567").paper_money, false);
}

tws::OpenOrder open_order(const std::string& action, const std::string& state) {
  tws::OpenOrder o;
  o.order.order_id = 1002;
  o.order.account = "DU1";
  o.order.action = action;
  o.order.total_quantity = 2.5;
  o.order.order_type = "LMT";
  o.order.lmt_price = 187.45;
  o.order.tif = "GTC";
  o.contract.symbol = "AAPL";
  o.state.status = state;
  return o;
}

TEST(IbkrTypes, OrderTakesItsStatusOnlyWhenOneIsGiven) {
  // With no separate status message the order's own state supplies the status, and the fill
  // figures stay unset, not zero.
  Order plain = order_from_ibkr(open_order("BUY", "Submitted"), std::nullopt);
  EXPECT_EQ(plain.account, "DU1");
  EXPECT_EQ(plain.order_id, "1002");
  EXPECT_EQ(plain.order_chain_id, "1002");
  EXPECT_EQ(plain.type, "LIMIT");
  EXPECT_EQ(plain.instrument, "AAPL");
  EXPECT_EQ(plain.status, "WORKING");
  EXPECT_EQ(plain.side, "BUY");
  EXPECT_EQ(plain.tif, "GTC");
  EXPECT_EQ(plain.time_in_force, "GTC");
  EXPECT_EQ(plain.quantity, 2.5);
  EXPECT_EQ(plain.limit_price, 187.45);
  EXPECT_FALSE(plain.average_price || plain.filled_quantity || plain.remaining_quantity);

  // The separate message wins over the order's state: PreSubmitted gives PENDING although the
  // state says Submitted.
  tws::OrderStatus status;
  status.status = "PreSubmitted";
  status.filled = 0.0;
  status.remaining = 2.5;
  Order with = order_from_ibkr(open_order("SSHORT", "Submitted"), status);
  EXPECT_EQ(with.status, "PENDING");
  EXPECT_EQ(with.side, "SELL");
  EXPECT_EQ(with.average_price, std::nullopt);  // 0 means no fill yet
  // Unlike the average price, a filled quantity of zero is a real value and is kept.
  EXPECT_EQ(with.filled_quantity, 0.0);
  EXPECT_EQ(with.remaining_quantity, 2.5);
}

TEST(IbkrTypes, PositionCostIsSizeTimesAverageCost) {
  tws::PositionRow row;
  row.account = "DU1234567";
  row.contract.con_id = 76792991;
  row.contract.symbol = "TSLA";
  // A short position keeps its sign in the quantity but not in the cost: -10 at 5.0 costs 50.0.
  row.position = -10.0;
  row.avg_cost = 5.0;
  Position p = position_from_ibkr(row);
  EXPECT_EQ(p.uid, "DU1234567-76792991");
  EXPECT_EQ(p.account_id, "DU1234567");
  EXPECT_EQ(p.position_key, (PositionKey{"76792991", "TSLA"}));
  EXPECT_EQ(p.quantity, -10.0);
  EXPECT_EQ(p.cost, 50.0);
  EXPECT_EQ(p.cost_basis, 5.0);
  EXPECT_EQ(p.symbol, "TSLA");
  EXPECT_FALSE(p.open_cost || p.time || p.margin_rate);

  // TWS's average cost of a contract with a multiplier holds it: the cost basis is per unit.
  row.contract.multiplier = "100";
  // The cost must not apply the multiplier again: 10 × 250 = 2500, while the basis is 250 / 100 =
  // 2.5.
  row.avg_cost = 250.0;
  p = position_from_ibkr(row);
  EXPECT_EQ(p.cost, 2500.0);
  EXPECT_EQ(p.cost_basis, 2.5);
  row.contract.multiplier = "x";
  EXPECT_EQ(position_from_ibkr(row).cost_basis, 250.0) << "a multiplier that is no number is none";
}

TEST(IbkrTypes, InstrumentFromContractDetails) {
  tws::ContractDetails d;
  d.contract.con_id = 265598;
  d.contract.symbol = "AAPL";
  d.contract.sec_type = "STK";
  d.contract.currency = "USD";
  d.long_name = "APPLE INC";
  d.min_tick = 0.01;
  d.trading_hours = "20250102:0400-20250102:2000;20250104:CLOSED";
  Instrument i = instrument_from_ibkr(d);
  EXPECT_EQ(i.id, "265598");
  EXPECT_EQ(i.description, "APPLE INC");
  EXPECT_EQ(i.type, "Stock");
  EXPECT_EQ(i.price_increment, 0.01);
  EXPECT_EQ(i.multiplier, std::nullopt);
  EXPECT_EQ(i.trading_hours, "20250102:0400-20250102:2000; 20250104:CLOSED");
  // A zero tick and empty hours must come out as absent, and the multiplier's text as a number.
  d.min_tick = 0;
  d.contract.multiplier = "100";
  d.trading_hours.clear();
  i = instrument_from_ibkr(d);
  EXPECT_EQ(i.price_increment, std::nullopt);
  EXPECT_EQ(i.multiplier, 100.0);
  EXPECT_EQ(i.trading_hours, std::nullopt);
}

}  // namespace
