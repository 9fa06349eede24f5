/*
 * Turns the split fields of one TWS message into a typed struct. decode_message parses the id in
 * field 0, starts a FieldReader at field 1 and passes it to the decoder chosen by that id.
 * Decoders consume fields purely by position, so one read too many or too few shifts every value
 * after it. They do not report errors themselves: decode_message checks the reader once at the end
 * and drops the partly filled struct if a read failed. Leftover fields are counted for the caller
 * rather than rejected. decode_handshake_reply covers the reply that carries no message id.
 */
#include "tws/messages.hpp"

#include <charconv>

namespace tws {
namespace {

// Each decoder reads the fields after the message id in wire order.

ManagedAccounts read_managed_accounts(FieldReader& r) {
  r.skip();  // version
  ManagedAccounts m;
  std::string list = r.str();
  std::size_t begin = 0;
  // Splits on commas and drops empty pieces. For "A1,,B2," the passes see [0,2) = A1, [3,3) empty,
  // [4,6) = B2 and [7,7) empty, after which begin is 8 and exceeds the size of 7. An empty list
  // makes one pass and leaves accounts empty.
  while (begin <= list.size()) {
    std::size_t end = list.find(',', begin);
    // The last piece has no comma after it. Leaving end at npos would make end + 1 wrap to 0 and
    // the loop would start over without end.
    if (end == std::string::npos) end = list.size();
    if (end > begin) m.accounts.push_back(list.substr(begin, end - begin));
    begin = end + 1;
  }
  return m;
}

NextValidId read_next_valid_id(FieldReader& r) {
  r.skip();  // version
  return NextValidId{r.int32()};
}

ErrorNotice read_error(FieldReader& r) {
  r.skip();  // version
  ErrorNotice e;
  e.id = r.int32();
  e.code = r.int32();
  e.message = r.str();
  // Kept as raw text; the JSON is not parsed here, so malformed JSON does not fail the message.
  e.advanced_order_reject_json = r.str();
  return e;
}

AccountSummaryRow read_account_summary(FieldReader& r) {
  r.skip();  // version
  AccountSummaryRow row;
  row.req_id = r.int32();
  row.account = r.str();
  row.tag = r.str();
  // Stays a string because the tag decides what kind of value this is. No conversion is tried, so
  // text that is not a number is accepted as it stands.
  row.value = r.str();
  row.currency = r.str();
  return row;
}

AccountSummaryEnd read_account_summary_end(FieldReader& r) {
  r.skip();  // version
  return AccountSummaryEnd{r.int32()};
}

PositionRow read_position(FieldReader& r) {
  r.skip();  // version
  PositionRow p;
  p.account = r.str();
  // c refers into p, so these writes fill p.contract. The eleven fields from con_id to
  // trading_class have the same order in read_open_order, read_completed_order and read_execution.
  // read_contract_data uses a different order.
  Contract& c = p.contract;
  c.con_id = r.int32();
  c.symbol = r.str();
  c.sec_type = r.str();
  c.last_trade_date_or_contract_month = r.str();
  c.strike = r.number();
  c.right = r.str();
  c.multiplier = r.str();
  c.exchange = r.str();
  c.currency = r.str();
  c.local_symbol = r.str();
  c.trading_class = r.str();
  p.position = r.decimal();
  p.avg_cost = r.number();
  return p;
}

// Moves the reader past one order condition without keeping it. The length depends on the kind, so
// the type has to be parsed even though the condition is dropped: a price condition takes 2 + 5 =
// 7 fields, a time condition 2 + 2 = 4. Both order decoders call this once per condition, and
// their later fields line up only if these counts are exact.
void skip_order_condition(FieldReader& r) {
  int type = r.int32();
  r.skip();  // conjunction
  switch (type) {
    case 1: r.skip(5); break;  // price
    case 3: r.skip(2); break;  // time
    case 4: r.skip(2); break;  // margin
    case 5: r.skip(3); break;  // execution
    case 6: r.skip(4); break;  // volume
    case 7: r.skip(4); break;  // percent change
    default: break;  // unknown kinds carry no further fields we could skip safely
  }
}

// Reads the longest message here, one call per wire field. Values the program does not keep are
// still read or skipped so that the cursor moves past them; deleting such a call would push the
// wrong text into each later field. Some dropped values are tested because they decide whether an
// optional group follows. version is the server version, and it matters only for the last two
// fields.
OpenOrder read_open_order(FieldReader& r, int version) {
  OpenOrder oo;
  Contract& c = oo.contract;
  Order& o = oo.order;
  OrderState& s = oo.state;
  o.order_id = r.int32();
  c.con_id = r.int32();
  c.symbol = r.str();
  c.sec_type = r.str();
  c.last_trade_date_or_contract_month = r.str();
  c.strike = r.number();
  c.right = r.str();
  c.multiplier = r.str();
  c.exchange = r.str();
  c.currency = r.str();
  c.local_symbol = r.str();
  c.trading_class = r.str();
  o.action = r.str();
  o.total_quantity = r.decimal();
  o.order_type = r.str();
  o.lmt_price = r.opt_number();
  o.aux_price = r.opt_number();
  o.tif = r.str();
  o.oca_group = r.str();
  o.account = r.str();
  o.open_close = r.str();
  o.origin = r.int32();
  o.order_ref = r.str();
  o.client_id = r.int32();
  // Read as 64 bits, unlike order_id and client_id, which are 32-bit.
  o.perm_id = r.int64();
  o.outside_rth = r.boolean();
  o.hidden = r.boolean();
  r.number();  // discretionaryAmt
  o.good_after_time = r.str();
  r.skip();    // sharesAllocation
  r.skip(3);   // faGroup, faMethod, faPercentage
  o.model_code = r.str();
  o.good_till_date = r.str();
  r.skip();    // rule80A
  r.opt_number();  // percentOffset
  r.skip();    // settlingFirm
  r.int32();   // shortSaleSlot
  r.skip();    // designatedLocation
  r.int32();   // exemptCode
  r.int32();   // auctionStrategy
  for (int i = 0; i < 5; ++i) r.opt_number();  // startingPrice … stockRangeUpper
  r.opt_int();   // displaySize
  r.boolean();   // blockOrder
  r.boolean();   // sweepToFill
  r.boolean();   // allOrNone
  r.opt_int();   // minQty
  r.int32();     // ocaType
  r.boolean();   // eTradeOnly
  r.boolean();   // firmQuoteOnly
  r.opt_number();  // nbboPriceCap
  o.parent_id = r.int32();
  r.int32();     // triggerMethod
  r.opt_number();  // volatility
  r.int32();     // volatilityType
  std::string delta_neutral_type = r.str();
  r.opt_number();  // deltaNeutralAuxPrice
  // The group is on the wire only when the type is non-empty, and then adds eight fields: 1 + 4 +
  // 1 + 1 + 1. The auxiliary price before it is present either way, which is why it is read
  // outside the test.
  if (!delta_neutral_type.empty()) {
    r.int32();  // deltaNeutralConId
    r.skip(4);  // settlingFirm, clearingAccount, clearingIntent, openClose
    r.boolean();  // shortSale
    r.int32();  // shortSaleSlot
    r.skip();   // designatedLocation
  }
  r.int32();     // continuousUpdate
  r.int32();     // referencePriceType
  o.trail_stop_price = r.opt_number();
  r.opt_number();  // trailingPercent
  r.opt_number();  // basisPoints
  r.opt_int();     // basisPointsType
  r.skip();        // comboLegsDescription
  // Three counted lists follow one another, each with its own count that is present even when it
  // is 0. Two legs take 2 * 8 = 16 fields, then comes the count of leg prices. A zero or negative
  // count skips the loop, and r.ok() ends it once a read has failed, so a huge bad count does not
  // keep it running.
  int legs = r.int32();
  for (int i = 0; i < legs && r.ok(); ++i) r.skip(8);
  int leg_prices = r.int32();
  for (int i = 0; i < leg_prices && r.ok(); ++i) r.opt_number();
  int routing_params = r.int32();
  for (int i = 0; i < routing_params && r.ok(); ++i) r.skip(2);
  r.opt_int();     // scaleInitLevelSize
  r.opt_int();     // scaleSubsLevelSize
  // Parsed rather than skipped because its value controls the layout: 0.05 means seven more scale
  // fields follow, while an unset value or 0 means none do. Testing the optional first avoids
  // dereferencing an empty one.
  std::optional<double> scale_increment = r.opt_number();
  if (scale_increment && *scale_increment > 0) r.skip(7);
  std::string hedge_type = r.str();
  if (!hedge_type.empty()) r.skip();  // hedgeParam
  r.boolean();     // optOutSmartRouting
  r.skip();        // clearingAccount
  o.clearing_intent = r.str();
  r.boolean();     // notHeld
  // The flag itself is always consumed; the three contract fields exist only when it is true.
  if (r.boolean()) r.skip(3);  // deltaNeutralContract: conId, delta, price
  std::string algo = r.str();
  // With an empty algo name not even the parameter count is sent, so the count must be read inside
  // this test. Each parameter is a tag and value pair, so three parameters take 1 + 6 fields.
  if (!algo.empty()) {
    int params = r.int32();
    for (int i = 0; i < params && r.ok(); ++i) r.skip(2);
  }
  r.boolean();     // solicited
  o.what_if = r.boolean();
  s.status = r.str();
  // The margin, equity and commission figures are read as optionals, which keeps an unset figure
  // distinct from a real 0.
  s.init_margin_before = r.opt_number();
  s.maint_margin_before = r.opt_number();
  s.equity_with_loan_before = r.opt_number();
  s.init_margin_change = r.opt_number();
  s.maint_margin_change = r.opt_number();
  s.equity_with_loan_change = r.opt_number();
  s.init_margin_after = r.opt_number();
  s.maint_margin_after = r.opt_number();
  s.equity_with_loan_after = r.opt_number();
  s.commission = r.opt_number();
  s.min_commission = r.opt_number();
  s.max_commission = r.opt_number();
  s.commission_currency = r.str();
  s.warning_text = r.str();
  r.boolean();     // randomizeSize
  r.boolean();     // randomizePrice
  if (o.order_type == "PEG BENCH") r.skip(5);
  int conditions = r.int32();
  // The two closing flags are sent only if there is at least one condition. With one price and one
  // time condition the block after the count is 7 + 4 + 2 = 13 fields; with a count of 0 it is
  // empty and the next field is adjustedOrderType.
  if (conditions > 0) {
    for (int i = 0; i < conditions && r.ok(); ++i) skip_order_condition(r);
    r.boolean();  // conditionsIgnoreRth
    r.boolean();  // conditionsCancelOrder
  }
  r.skip();        // adjustedOrderType
  r.opt_number();  // triggerPrice
  // Read and dropped; trail_stop_price keeps the value read earlier.
  r.opt_number();  // trailStopPrice (second copy)
  r.opt_number();  // lmtPriceOffset
  r.opt_number();  // adjustedStopPrice
  r.opt_number();  // adjustedStopLimitPrice
  r.opt_number();  // adjustedTrailingAmount
  r.int32();       // adjustableTrailingUnit
  r.skip(3);       // softDollarTier name, value, displayName
  o.cash_qty = r.opt_number();
  r.boolean();     // dontUseAutoPriceForHedge
  r.boolean();     // isOmsContainer
  r.boolean();     // discretionaryUpToLimitPrice
  r.boolean();     // usePriceMgmtAlgo
  r.opt_int();     // duration
  r.opt_int();     // postToAts
  r.boolean();     // autoCancelParent
  r.opt_int();     // minTradeQty
  r.opt_int();     // minCompeteSize
  r.opt_number();  // competeAgainstBestOffset
  r.opt_number();  // midOffsetAtWhole
  r.opt_number();  // midOffsetAtHalf
  o.customer_account = r.str();
  o.professional_customer = r.boolean();
  r.skip();        // bondAccruedInterest
  o.include_overnight = r.boolean();
  // Server 192 ends the message after include_overnight, so reading on there would run past the
  // last field. From 193 on, two more fields are present, and leaving them unread would show up in
  // the caller's unread count.
  if (version >= 193) {
    o.ext_operator = r.str();
    o.manual_order_indicator = r.opt_int();
  }
  return oo;
}

// completedOrder: openOrder's order fields in their own selection and order (no order id, no
// client id, permId straight after orderRef), then the completion fields. The layout does not
// change within 190..193. Fields the program does not keep are skipped by count; only the
// switches and counts of the optional groups are parsed.
CompletedOrder read_completed_order(FieldReader& r) {
  CompletedOrder co;
  Contract& c = co.contract;
  Order& o = co.order;
  c.con_id = r.int32();
  c.symbol = r.str();
  c.sec_type = r.str();
  c.last_trade_date_or_contract_month = r.str();
  c.strike = r.number();
  c.right = r.str();
  c.multiplier = r.str();
  c.exchange = r.str();
  c.currency = r.str();
  c.local_symbol = r.str();
  c.trading_class = r.str();
  o.action = r.str();
  o.total_quantity = r.decimal();
  // Kept for the caller and also tested further down, where it decides whether five extra fields
  // are present.
  o.order_type = r.str();
  o.lmt_price = r.opt_number();
  o.aux_price = r.opt_number();
  o.tif = r.str();
  o.oca_group = r.str();
  o.account = r.str();
  o.open_close = r.str();
  o.origin = r.int32();
  o.order_ref = r.str();
  o.perm_id = r.int64();
  o.outside_rth = r.boolean();
  o.hidden = r.boolean();
  r.skip();      // discretionaryAmt
  o.good_after_time = r.str();
  r.skip(3);     // faGroup, faMethod, faPercentage
  o.model_code = r.str();
  o.good_till_date = r.str();
  r.skip(3);     // rule80A, percentOffset, settlingFirm
  r.skip(3);     // shortSaleSlot, designatedLocation, exemptCode
  r.skip(5);     // startingPrice, stockRefPrice, delta, stockRangeLower, stockRangeUpper
  r.skip(6);     // displaySize, sweepToFill, allOrNone, minQty, ocaType, triggerMethod
  r.skip(2);     // volatility, volatilityType
  std::string delta_neutral_type = r.str();
  r.skip();      // deltaNeutralAuxPrice
  // Shorter than the matching group in read_open_order: four fields here, eight there. The two
  // decoders look alike, but their skip counts cannot be copied from one to the other.
  if (!delta_neutral_type.empty()) r.skip(4);  // conId, shortSale, shortSaleSlot, location
  r.skip(2);     // continuousUpdate, referencePriceType
  o.trail_stop_price = r.opt_number();
  r.skip(2);     // trailingPercent, comboLegsDescription
  int legs = r.int32();
  for (int i = 0; i < legs && r.ok(); ++i) r.skip(8);
  int leg_prices = r.int32();
  for (int i = 0; i < leg_prices && r.ok(); ++i) r.skip();
  int routing_params = r.int32();
  for (int i = 0; i < routing_params && r.ok(); ++i) r.skip(2);
  r.skip(2);     // scaleInitLevelSize, scaleSubsLevelSize
  // As in read_open_order, this value has to be parsed because a positive increment brings seven
  // more fields.
  std::optional<double> scale_increment = r.opt_number();
  if (scale_increment && *scale_increment > 0) r.skip(7);
  std::string hedge_type = r.str();
  if (!hedge_type.empty()) r.skip();  // hedgeParam
  r.skip();      // clearingAccount
  o.clearing_intent = r.str();
  r.skip();      // notHeld
  if (r.boolean()) r.skip(3);  // deltaNeutralContract: conId, delta, price
  std::string algo = r.str();
  if (!algo.empty()) {
    int params = r.int32();
    for (int i = 0; i < params && r.ok(); ++i) r.skip(2);
  }
  r.skip();      // solicited
  // Stored on the completed order itself. No margin or commission figures follow the status here,
  // unlike in read_open_order.
  co.status = r.str();
  r.skip(2);     // randomizeSize, randomizePrice
  if (o.order_type == "PEG BENCH" || o.order_type == "PEGBENCH") r.skip(5);
  int conditions = r.int32();
  // The count is always present, but the conditions and the two flags after them are there only
  // when it is positive.
  if (conditions > 0) {
    for (int i = 0; i < conditions && r.ok(); ++i) skip_order_condition(r);
    r.skip(2);   // conditionsIgnoreRth, conditionsCancelOrder
  }
  r.skip(2);     // trailStopPrice (second copy), lmtPriceOffset
  o.cash_qty = r.opt_number();
  r.skip(3);     // dontUseAutoPriceForHedge, isOmsContainer, autoCancelDate
  co.filled = r.decimal();
  r.skip(5);     // refFuturesConId, autoCancelParent, shareholder, imbalanceOnly,
                 // routeMarketableToBbo
  co.parent_perm_id = r.int64();
  co.completed_time = r.str();
  co.completed_status = r.str();
  r.skip(5);     // minTradeQty, minCompeteSize, competeAgainstBestOffset, midOffsetAtWhole,
                 // midOffsetAtHalf
  o.customer_account = r.str();
  o.professional_customer = r.boolean();
  return co;
}

// This message has no version field, so the first read is already the order id. Adding the usual
// skip would put the status text into order_id.
OrderStatus read_order_status(FieldReader& r) {
  OrderStatus s;
  s.order_id = r.int32();
  s.status = r.str();
  s.filled = r.decimal();
  s.remaining = r.decimal();
  s.avg_fill_price = r.number();
  s.perm_id = r.int64();
  s.parent_id = r.int32();
  s.last_fill_price = r.number();
  s.client_id = r.int32();
  s.why_held = r.str();
  s.mkt_cap_price = r.number();
  return s;
}

// No version field here either: the request id comes first, then the order id, the contract block
// and the execution itself. The contract's exchange and the execution's exchange are separate
// fields and may differ.
Execution read_execution(FieldReader& r) {
  Execution e;
  e.req_id = r.int32();
  e.order_id = r.int32();
  Contract& c = e.contract;
  c.con_id = r.int32();
  c.symbol = r.str();
  c.sec_type = r.str();
  c.last_trade_date_or_contract_month = r.str();
  c.strike = r.number();
  c.right = r.str();
  c.multiplier = r.str();
  c.exchange = r.str();
  c.currency = r.str();
  c.local_symbol = r.str();
  c.trading_class = r.str();
  e.exec_id = r.str();
  e.time = r.str();
  e.account = r.str();
  e.exchange = r.str();
  e.side = r.str();
  e.shares = r.decimal();
  e.price = r.number();
  e.perm_id = r.int64();
  e.client_id = r.int32();
  e.liquidation = r.int32();
  e.cum_qty = r.decimal();
  e.avg_price = r.number();
  e.order_ref = r.str();
  e.ev_rule = r.str();
  e.ev_multiplier = r.number();
  e.model_code = r.str();
  e.last_liquidity = r.int32();
  e.pending_price_revision = r.boolean();
  return e;
}

CommissionReport read_commission_report(FieldReader& r) {
  r.skip();  // version
  CommissionReport c;
  c.exec_id = r.str();
  c.commission = r.number();
  c.currency = r.str();
  // Optional, unlike the commission above: an unset result must not look like a profit of 0. The
  // same holds for the yield.
  c.realized_pnl = r.opt_number();
  c.yield = r.opt_number();
  c.yield_redemption_date = r.int32();
  return c;
}

// Starts directly with the request id, without a version. The three figures are optionals, so a
// missing one can be told from 0.
PnL read_pnl(FieldReader& r) {
  PnL p;
  p.req_id = r.int32();
  p.daily = r.opt_number();
  p.unrealized = r.opt_number();
  p.realized = r.opt_number();
  return p;
}

// No message version from 124 on, and every bar and the request's end in one message before 196.
HistoricalData read_historical_data(FieldReader& r) {
  HistoricalData h;
  h.req_id = r.int32();
  h.start = r.str();
  h.end = r.str();
  // Each bar takes eight fields, so a message with two bars has 4 + 16 = 20 fields after the id.
  // If a read fails inside a bar, that bar is still appended, but decode_message then rejects the
  // whole message, so callers do not see it.
  const int count = r.int32();
  for (int i = 0; i < count && r.ok(); ++i) {
    Bar b;
    b.time = r.str();
    b.open = r.number();
    b.high = r.number();
    b.low = r.number();
    b.close = r.number();
    b.volume = r.decimal();
    b.wap = r.decimal();
    b.count = r.int32();
    h.bars.push_back(std::move(b));
  }
  return h;
}

SymbolSamples read_symbol_samples(FieldReader& r) {
  SymbolSamples s;
  s.req_id = r.int32();
  int count = r.int32();
  for (int i = 0; i < count && r.ok(); ++i) {
    ContractDescription d;
    d.contract.con_id = r.int32();
    d.contract.symbol = r.str();
    d.contract.sec_type = r.str();
    d.contract.primary_exchange = r.str();
    d.contract.currency = r.str();
    // A counted list nested inside each entry. It sits before description and issuer_id, so
    // exactly this many strings must be consumed or both of those, and all following entries, are
    // misread.
    int types = r.int32();
    for (int j = 0; j < types && r.ok(); ++j) d.derivative_sec_types.push_back(r.str());
    d.contract.description = r.str();
    d.contract.issuer_id = r.str();
    s.descriptions.push_back(std::move(d));
  }
  return s;
}

// Fills the details and the contract nested in them in a single pass. The wire mixes the two, with
// market_name between local_symbol and trading_class and con_id only after that, so the reads
// cannot be grouped by target struct.
ContractData read_contract_data(FieldReader& r) {
  ContractData data;
  data.req_id = r.int32();
  ContractDetails& d = data.details;
  Contract& c = d.contract;
  c.symbol = r.str();
  c.sec_type = r.str();
  c.last_trade_date_or_contract_month = r.str();
  c.last_trade_date = r.str();
  c.strike = r.number();
  c.right = r.str();
  c.exchange = r.str();
  c.currency = r.str();
  c.local_symbol = r.str();
  d.market_name = r.str();
  c.trading_class = r.str();
  c.con_id = r.int32();
  d.min_tick = r.number();
  c.multiplier = r.str();
  d.order_types = r.str();
  d.valid_exchanges = r.str();
  d.price_magnifier = r.int32();
  d.under_con_id = r.int32();
  d.long_name = r.str();
  c.primary_exchange = r.str();
  d.contract_month = r.str();
  d.industry = r.str();
  d.category = r.str();
  d.subcategory = r.str();
  d.time_zone_id = r.str();
  d.trading_hours = r.str();
  d.liquid_hours = r.str();
  d.ev_rule = r.str();
  d.ev_multiplier = r.number();
  int sec_ids = r.int32();
  for (int i = 0; i < sec_ids && r.ok(); ++i) {
    // The tag is read into a local first because C++ does not fix the order in which function
    // arguments are evaluated. Two r.str() calls inside emplace_back could swap tag and value. The
    // ineligibility reasons below use the same pattern.
    std::string tag = r.str();
    d.sec_id_list.emplace_back(std::move(tag), r.str());
  }
  d.agg_group = r.int32();
  d.under_symbol = r.str();
  d.under_sec_type = r.str();
  d.market_rule_ids = r.str();
  d.real_expiration_date = r.str();
  d.stock_type = r.str();
  d.min_size = r.decimal();
  d.size_increment = r.decimal();
  d.suggested_size_increment = r.decimal();
  // Funds carry 17 extra fields in front of the ineligibility count. Without the skip, the first
  // of them would be taken for that count. It relies on sec_type having been read above.
  if (c.sec_type == "FUND") r.skip(17);
  int reasons = r.int32();
  for (int i = 0; i < reasons && r.ok(); ++i) {
    std::string id = r.str();
    d.ineligibility_reasons.emplace_back(std::move(id), r.str());
  }
  return data;
}

TickPrice read_tick_price(FieldReader& r) {
  r.skip();  // version (6 from TWS; the size and attribute fields exist from 2 and 3)
  TickPrice t;
  t.req_id = r.int32();
  t.tick_type = r.int32();
  t.price = r.number();
  // Price, size and attribute mask arrive together, so one message yields both a price and its
  // size. read_tick_size handles the message that carries a size alone.
  t.size = r.decimal();
  t.attr_mask = r.int32();
  return t;
}

TickSize read_tick_size(FieldReader& r) {
  r.skip();  // version
  TickSize t;
  t.req_id = r.int32();
  t.tick_type = r.int32();
  t.size = r.decimal();
  return t;
}

TickString read_tick_string(FieldReader& r) {
  r.skip();  // version
  TickString t;
  t.req_id = r.int32();
  t.tick_type = r.int32();
  t.value = r.str();
  return t;
}

TickReqParams read_tick_req_params(FieldReader& r) {
  TickReqParams t;
  t.req_id = r.int32();
  t.min_tick = r.number();
  t.bbo_exchange = r.str();
  t.snapshot_permissions = r.int32();
  return t;
}

MarketDataTypeNotice read_market_data_type(FieldReader& r) {
  r.skip();  // version
  MarketDataTypeNotice m;
  m.req_id = r.int32();
  m.type = r.int32();
  return m;
}

// Decodes messages that hold just a version and a request id. T must accept brace initialisation
// from that one integer, as ExecDetailsEnd and ContractDataEnd do.
template <class T>
T with_req_id(FieldReader& r) {
  r.skip();  // version
  return T{r.int32()};
}

}  // namespace

Result<HandshakeReply> decode_handshake_reply(const Fields& fields) {
  // Checked up front to give a clear error for a short reply. Fields beyond the first two are
  // ignored.
  if (fields.size() < 2) return fail(Error::protocol("handshake reply has too few fields"));
  FieldReader r(fields);
  HandshakeReply reply;
  reply.server_version = r.int32();
  reply.connection_time = r.str();
  if (!r.ok()) return fail(Error::protocol("handshake reply: " + r.error()));
  return reply;
}

// Returns the decoded message, an UnknownMessage for an id without a decoder, or a protocol error.
// unread may be null; it is set only on success and is left untouched when an error is returned.
Result<Message> decode_message(const Fields& fields, int server_version, std::size_t* unread) {
  if (fields.empty()) return fail(Error::protocol("empty message"));
  int id = 0;
  {
    const std::string& text = fields.front();
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Both tests are needed: from_chars accepts "12x" by stopping at the x, so only the pointer
    // check rejects it, while an empty or overflowing id is caught by ec.
    if (ec != std::errc{} || ptr != text.data() + text.size()) {
      return fail(Error::protocol("message id is not a number: \"" + text + "\""));
    }
  }
  FieldReader r(fields, 1);
  Message message;
  switch (id) {
    case in::MANAGED_ACCTS: message = read_managed_accounts(r); break;
    case in::NEXT_VALID_ID: message = read_next_valid_id(r); break;
    case in::ERR_MSG: message = read_error(r); break;
    case in::ACCOUNT_SUMMARY: message = read_account_summary(r); break;
    case in::ACCOUNT_SUMMARY_END: message = read_account_summary_end(r); break;
    case in::POSITION_DATA: message = read_position(r); break;
    // The version is skipped although nothing is kept, so that it does not count as unread.
    // COMPLETED_ORDERS_END below has no such skip.
    case in::POSITION_END: r.skip(); message = PositionEnd{}; break;
    case in::OPEN_ORDER: message = read_open_order(r, server_version); break;
    case in::ORDER_STATUS: message = read_order_status(r); break;
    case in::OPEN_ORDER_END: r.skip(); message = OpenOrderEnd{}; break;
    case in::COMPLETED_ORDER: message = read_completed_order(r); break;
    case in::COMPLETED_ORDERS_END: message = CompletedOrdersEnd{}; break;
    case in::EXECUTION_DATA: message = read_execution(r); break;
    case in::EXECUTION_DATA_END: message = with_req_id<ExecDetailsEnd>(r); break;
    case in::COMMISSION_REPORT: message = read_commission_report(r); break;
    case in::PNL: message = read_pnl(r); break;
    case in::SYMBOL_SAMPLES: message = read_symbol_samples(r); break;
    case in::HISTORICAL_DATA: message = read_historical_data(r); break;
    case in::CONTRACT_DATA: message = read_contract_data(r); break;
    case in::CONTRACT_DATA_END: message = with_req_id<ContractDataEnd>(r); break;
    case in::TICK_PRICE: message = read_tick_price(r); break;
    case in::TICK_SIZE: message = read_tick_size(r); break;
    case in::TICK_STRING: message = read_tick_string(r); break;
    case in::TICK_REQ_PARAMS: message = read_tick_req_params(r); break;
    case in::MARKET_DATA_TYPE: message = read_market_data_type(r); break;
    default:
      // Reported as 0 because the fields of an unknown message were never examined; the real
      // number would look like a decoder that stopped too early.
      if (unread) *unread = 0;
      return UnknownMessage{id};
  }
  // The single place where read failures surface. It must come before the message is returned,
  // since a decoder that ran out of fields still hands back a struct.
  if (!r.ok()) return fail(Error::protocol("message " + std::to_string(id) + ": " + r.error()));
  if (unread) *unread = r.remaining();
  return message;
}

}  // namespace tws
