/*
 * Turns records into the flat field lists that the server sends to a client. Apart from the
 * handshake reply, a builder begins with the numeric message id and appends values in wire order;
 * framing is left to the sender. The fields carry no names, so position is their whole meaning:
 * adding, dropping or swapping one shifts what the client reads from there on. Lists are written
 * as a count followed by their entries, or as separate messages closed by an end message.
 */
#include "server_messages.hpp"

namespace simtws {
namespace {

constexpr std::string_view MAX_DOUBLE = "1.7976931348623157E308";

// Returns the writer by value, so short messages can be chained straight from the call while
// longer ones keep it in a variable.
tws::FieldWriter start(int id) {
  tws::FieldWriter w;
  w.integer(id);
  return w;
}

// Tests for presence and not for zero: a profit of 0 goes out as a number, and the literal marks a
// value that is not known.
void max_or_number(tws::FieldWriter& w, const std::optional<double>& value) {
  if (value) {
    w.number(*value);
  } else {
    w.str(MAX_DOUBLE);
  }
}

// Writes the eight contract fields, from con_id to exchange, that positions, orders and executions
// have in common. Callers add currency, local symbol and trading class themselves. contract_data
// and symbol_samples order their contract fields differently and must not use this.
void contract_head(tws::FieldWriter& w, const tws::Contract& c) {
  w.integer(c.con_id).str(c.symbol).str(c.sec_type).str(c.last_trade_date_or_contract_month);
  w.number(c.strike).str(c.right).str(c.multiplier).str(c.exchange);
}

}  // namespace

// Does not go through start, because this reply has no message id: the server version is its first
// field.
Fields handshake_reply(int server_version, std::string_view connection_time) {
  tws::FieldWriter w;
  w.integer(server_version).str(connection_time);
  return w.take();
}

Fields managed_accounts(const std::vector<std::string>& accounts) {
  std::string list;
  for (const auto& a : accounts) {
    // The comma goes in front of later accounts, so {"A","B"} becomes "A,B" with none trailing; an
    // empty list still sends its one field, as empty text.
    if (!list.empty()) list += ',';
    list += a;
  }
  return start(15).integer(1).str(list).take();
}

Fields next_valid_id(std::int32_t order_id) { return start(9).integer(1).integer(order_id).take(); }

// The id ties the error to a request or an order; the server passes -1 for notices that concern
// the connection as a whole.
Fields error_message(std::int32_t id, std::int32_t code, std::string_view text,
                     std::string_view advanced_json) {
  return start(4).integer(2).integer(id).integer(code).str(text).str(advanced_json).take();
}

// The request id comes from the row, so whoever answers a request must set it there first.
Fields account_summary(const tws::AccountSummaryRow& r) {
  return start(63).integer(1).integer(r.req_id).str(r.account).str(r.tag).str(r.value)
      .str(r.currency).take();
}

// The rows carry no count, so this message is how the client learns that the summary for the
// request is complete.
Fields account_summary_end(std::int32_t req_id) {
  return start(64).integer(1).integer(req_id).take();
}

Fields position(const tws::PositionRow& p) {
  tws::FieldWriter w = start(61);
  w.integer(3).str(p.account);
  contract_head(w, p.contract);
  w.str(p.contract.currency).str(p.contract.local_symbol).str(p.contract.trading_class);
  w.decimal(p.position).number(p.avg_cost);
  return w.take();
}

Fields position_end() { return start(62).integer(1).take(); }

// Writes contract, order and order state as one fixed sequence, with no message version between
// the id and the order id. Slots the record has no value for must still be filled with an empty
// field or a default, or the later values would be read into the wrong places. The server version
// decides whether the last two fields are present.
Fields open_order(const tws::OpenOrder& oo, int server_version) {
  const tws::Contract& c = oo.contract;
  const tws::Order& o = oo.order;
  const tws::OrderState& s = oo.state;
  tws::FieldWriter w = start(5);
  w.integer(o.order_id);
  contract_head(w, c);
  w.str(c.currency).str(c.local_symbol).str(c.trading_class);
  // The limit price is optional here, so an order without one is not reported as having a limit of
  // 0.
  w.str(o.action).decimal(o.total_quantity).str(o.order_type).opt_number(o.lmt_price);
  w.opt_number(o.aux_price).str(o.tif).str(o.oca_group).str(o.account).str(o.open_close);
  w.integer(o.origin).str(o.order_ref).integer(o.client_id).integer(o.perm_id);
  w.boolean(o.outside_rth).boolean(o.hidden);
  w.number(0);                // discretionaryAmt
  w.str(o.good_after_time);
  w.empty(4);                 // sharesAllocation, faGroup, faMethod, faPercentage
  w.str(o.model_code).str(o.good_till_date);
  w.empty(3);                 // rule80A, percentOffset, settlingFirm
  w.integer(0);               // shortSaleSlot
  w.empty();                  // designatedLocation
  w.integer(-1).integer(0);   // exemptCode, auctionStrategy
  w.empty(5);                 // startingPrice … stockRangeUpper
  w.integer(0);               // displaySize
  w.boolean(false).boolean(false).boolean(false);  // blockOrder, sweepToFill, allOrNone
  w.empty();                  // minQty
  w.integer(0);               // ocaType
  w.boolean(false).boolean(false);  // eTradeOnly, firmQuoteOnly
  w.empty();                  // nbboPriceCap
  w.integer(o.parent_id);
  w.integer(0);               // triggerMethod
  w.empty();                  // volatility
  w.integer(0);               // volatilityType
  w.empty(2);                 // deltaNeutralOrderType, deltaNeutralAuxPrice
  w.integer(0).integer(0);    // continuousUpdate, referencePriceType
  w.opt_number(o.trail_stop_price);
  w.empty(4);                 // trailingPercent, basisPoints, basisPointsType, comboLegsDescription
  // These are three list lengths. Zero tells the client that no entries follow, so a non-zero
  // count would need its entries written directly after it.
  w.integer(0).integer(0).integer(0);  // combo legs, order combo legs, smart routing params
  w.empty(4);                 // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement,
                              // hedgeType
  w.boolean(false);           // optOutSmartRouting
  w.empty();                  // clearingAccount
  w.str(o.clearing_intent);
  // The second false says that there is no delta-neutral contract, so the fields describing one
  // are left out altogether.
  w.boolean(false).boolean(false);  // notHeld, deltaNeutralContract
  // An empty strategy name also means that no algo parameter count or parameters follow.
  w.empty();                  // algoStrategy
  w.boolean(false);           // solicited
  w.boolean(o.what_if);
  w.str(s.status);
  // Twelve optional values in wire order: three before the order, three for the change, three
  // after it, then the commission and its bounds. The loop takes pointers, which avoids copying
  // the optionals.
  for (const auto* v : {&s.init_margin_before, &s.maint_margin_before,
                        &s.equity_with_loan_before, &s.init_margin_change,
                        &s.maint_margin_change, &s.equity_with_loan_change,
                        &s.init_margin_after, &s.maint_margin_after, &s.equity_with_loan_after,
                        &s.commission, &s.min_commission, &s.max_commission}) {
    w.opt_number(*v);
  }
  w.str(s.commission_currency).str(s.warning_text);
  w.boolean(false).boolean(false);  // randomizeSize, randomizePrice
  // A count of zero, so neither conditions nor the flags that accompany them are sent.
  w.integer(0);               // conditions
  w.empty(7);                 // adjustedOrderType, triggerPrice, trailStopPrice, lmtPriceOffset,
                              // adjustedStopPrice, adjustedStopLimitPrice, adjustedTrailingAmount
  w.integer(0);               // adjustableTrailingUnit
  w.empty(3);                 // softDollarTier
  w.opt_number(o.cash_qty);
  w.boolean(true);            // dontUseAutoPriceForHedge
  w.boolean(false).boolean(false).boolean(false);  // isOmsContainer, discretionaryUpToLimit,
                                                   // usePriceMgmtAlgo
  w.empty(2);                 // duration, postToAts
  w.boolean(false);           // autoCancelParent
  w.empty(5);                 // minTradeQty … midOffsetAtHalf
  w.str(o.customer_account).boolean(o.professional_customer);
  w.empty();                  // bondAccruedInterest
  w.boolean(o.include_overnight);
  // A session at 192 or lower ends with include_overnight. Sending it these two fields would leave
  // surplus data at the end of the message.
  if (server_version >= 193) {
    w.str(o.ext_operator);
    // Widens the indicator to a 64-bit optional while keeping an absent value absent.
    w.opt_int(o.manual_order_indicator ? std::optional<std::int64_t>(*o.manual_order_indicator)
                                       : std::nullopt);
  }
  return w.take();
}

// Close to open_order in layout but not the same, so a change to one sequence cannot simply be
// copied to the other. There is no order id and no client id here; the perm id identifies the
// order.
Fields completed_order(const tws::CompletedOrder& co) {
  const tws::Contract& c = co.contract;
  const tws::Order& o = co.order;
  tws::FieldWriter w = start(101);
  contract_head(w, c);
  w.str(c.currency).str(c.local_symbol).str(c.trading_class);
  w.str(o.action).decimal(o.total_quantity).str(o.order_type).opt_number(o.lmt_price);
  w.opt_number(o.aux_price).str(o.tif).str(o.oca_group).str(o.account).str(o.open_close);
  w.integer(o.origin).str(o.order_ref).integer(o.perm_id);
  w.boolean(o.outside_rth).boolean(o.hidden);
  w.number(0);                // discretionaryAmt
  w.str(o.good_after_time);
  // Three empty fields where open_order has four, because sharesAllocation has no slot in this
  // message.
  w.empty(3);                 // faGroup, faMethod, faPercentage
  w.str(o.model_code).str(o.good_till_date);
  w.empty(3);                 // rule80A, percentOffset, settlingFirm
  w.integer(0);               // shortSaleSlot
  w.empty();                  // designatedLocation
  w.integer(-1);              // exemptCode
  // displaySize is one of these six empties, whereas open_order sends it as 0.
  w.empty(6);                 // startingPrice … stockRangeUpper, displaySize
  w.boolean(false).boolean(false);  // sweepToFill, allOrNone
  w.empty();                  // minQty
  w.integer(0).integer(0);    // ocaType, triggerMethod
  w.empty();                  // volatility
  w.integer(0);               // volatilityType
  w.empty(2);                 // deltaNeutralOrderType, deltaNeutralAuxPrice
  w.integer(0).integer(0);    // continuousUpdate, referencePriceType
  w.opt_number(o.trail_stop_price);
  w.empty(2);                 // trailingPercent, comboLegsDescription
  w.integer(0).integer(0).integer(0);  // combo legs, order combo legs, smart routing params
  w.empty(4);                 // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement,
                              // hedgeType
  w.empty();                  // clearingAccount
  w.str(o.clearing_intent);
  w.boolean(false).boolean(false);  // notHeld, deltaNeutralContract
  w.empty();                  // algoStrategy
  w.boolean(false);           // solicited
  // A finished order has just its status here; the margin and commission values that open_order
  // sends after the status have no slots.
  w.str(co.status);
  w.boolean(false).boolean(false);  // randomizeSize, randomizePrice
  w.integer(0);               // conditions
  // The trail stop price has a second slot after the conditions, besides the one before
  // trailingPercent. Both are filled from the same record value.
  w.opt_number(o.trail_stop_price);
  w.empty();                  // lmtPriceOffset
  w.opt_number(o.cash_qty);
  w.boolean(true);            // dontUseAutoPriceForHedge
  w.boolean(false);           // isOmsContainer
  w.empty();                  // autoCancelDate
  w.decimal(co.filled);
  w.integer(0);               // refFuturesConId
  w.boolean(false);           // autoCancelParent
  w.empty();                  // shareholder
  w.boolean(false).boolean(false);  // imbalanceOnly, routeMarketableToBbo
  // The parent is named by its perm id, in keeping with a message that holds no order ids.
  w.integer(co.parent_perm_id);
  w.str(co.completed_time).str(co.completed_status);
  w.empty(5);                 // minTradeQty … midOffsetAtHalf
  w.str(o.customer_account).boolean(o.professional_customer);
  return w.take();
}

Fields completed_orders_end() { return start(102).take(); }

// Like open_order, this has no message version: the order id directly follows the message id.
Fields order_status(const tws::OrderStatus& s) {
  tws::FieldWriter w = start(3);
  w.integer(s.order_id).str(s.status).decimal(s.filled).decimal(s.remaining);
  w.number(s.avg_fill_price).integer(s.perm_id).integer(s.parent_id).number(s.last_fill_price);
  w.integer(s.client_id).str(s.why_held).number(s.mkt_cap_price);
  return w.take();
}

Fields open_order_end() { return start(53).integer(1).take(); }

// The request id comes before the order id, unlike in the order messages. The exec_id written here
// is what a commission report refers back to.
Fields exec_details(const tws::Execution& e) {
  tws::FieldWriter w = start(11);
  w.integer(e.req_id).integer(e.order_id);
  contract_head(w, e.contract);
  w.str(e.contract.currency).str(e.contract.local_symbol).str(e.contract.trading_class);
  w.str(e.exec_id).str(e.time).str(e.account).str(e.exchange).str(e.side).decimal(e.shares);
  w.number(e.price).integer(e.perm_id).integer(e.client_id).integer(e.liquidation);
  w.decimal(e.cum_qty).number(e.avg_price).str(e.order_ref).str(e.ev_rule);
  w.number(e.ev_multiplier).str(e.model_code).integer(e.last_liquidity);
  w.boolean(e.pending_price_revision);
  return w.take();
}

// Carries no order id, so the client must match it to an execution by exec_id.
Fields commission_report(const tws::CommissionReport& r) {
  tws::FieldWriter w = start(59);
  w.integer(1).str(r.exec_id).number(r.commission).str(r.currency);
  max_or_number(w, r.realized_pnl);
  max_or_number(w, r.yield);
  w.integer(r.yield_redemption_date);
  return w.take();
}

Fields pnl(const tws::PnL& p) {
  tws::FieldWriter w = start(94);
  w.integer(p.req_id);
  max_or_number(w, p.daily);
  max_or_number(w, p.unrealized);
  max_or_number(w, p.realized);
  return w.take();
}

// Uses nested counts: the number of matches, then within a match the number of its derivative
// types. One match with two types takes 5 + 1 + 2 + 2 = 10 fields after the outer count. With no
// match the message still goes out, with a count of 0.
Fields symbol_samples(std::int32_t req_id, const std::vector<tws::ContractDescription>& found) {
  tws::FieldWriter w = start(79);
  w.integer(req_id).integer(static_cast<std::int64_t>(found.size()));
  for (const auto& d : found) {
    const tws::Contract& c = d.contract;
    w.integer(c.con_id).str(c.symbol).str(c.sec_type).str(c.primary_exchange).str(c.currency);
    w.integer(static_cast<std::int64_t>(d.derivative_sec_types.size()));
    for (const auto& t : d.derivative_sec_types) w.str(t);
    w.str(c.description).str(c.issuer_id);
  }
  return w.take();
}

Fields historical_data(const tws::HistoricalData& data) {
  tws::FieldWriter w = start(17);
  w.integer(data.req_id).str(data.start).str(data.end);
  // The count tells the client how many groups of eight fields follow. Two bars make a message of
  // 5 + 2 * 8 = 21 fields.
  w.integer(static_cast<std::int64_t>(data.bars.size()));
  for (const tws::Bar& b : data.bars) {
    w.str(b.time).number(b.open).number(b.high).number(b.low).number(b.close);
    w.number(b.volume.value_or(-1)).number(b.wap.value_or(-1)).integer(b.count);
  }
  return w.take();
}

// Both refusals share one error code, so the text is what tells them apart. The symbol appears in
// the no-data text and is ignored for pacing.
Fields history_refusal(std::int32_t req_id, HistoryRefusal refusal, std::string_view symbol) {
  constexpr std::string_view kService = "Historical Market Data Service error message:";
  if (refusal == HistoryRefusal::Pacing) {
    return error_message(req_id, 162,
                         std::string(kService) + "Historical data request pacing violation");
  }
  return error_message(req_id, 162, std::string(kService) + "HMDS query returned no data: " +
                                        std::string(symbol) + "@SMART Trades");
}

// One message describes one contract; several matches take several messages with the same request
// id, closed by contract_data_end.
Fields contract_data(std::int32_t req_id, const tws::ContractDetails& d) {
  const tws::Contract& c = d.contract;
  tws::FieldWriter w = start(10);
  w.integer(req_id).str(c.symbol).str(c.sec_type).str(c.last_trade_date_or_contract_month);
  w.str(c.last_trade_date).number(c.strike).str(c.right).str(c.exchange).str(c.currency);
  w.str(c.local_symbol).str(d.market_name).str(c.trading_class).integer(c.con_id);
  w.number(d.min_tick).str(c.multiplier).str(d.order_types).str(d.valid_exchanges);
  w.integer(d.price_magnifier).integer(d.under_con_id).str(d.long_name).str(c.primary_exchange);
  w.str(d.contract_month).str(d.industry).str(d.category).str(d.subcategory);
  w.str(d.time_zone_id).str(d.trading_hours).str(d.liquid_hours).str(d.ev_rule);
  // The number of id pairs must stand directly before them: with two pairs the client reads 2 and
  // then four fields.
  w.number(d.ev_multiplier).integer(static_cast<std::int64_t>(d.sec_id_list.size()));
  for (const auto& [tag, value] : d.sec_id_list) w.str(tag).str(value);
  w.integer(d.agg_group).str(d.under_symbol).str(d.under_sec_type).str(d.market_rule_ids);
  w.str(d.real_expiration_date).str(d.stock_type).decimal(d.min_size).decimal(d.size_increment);
  w.decimal(d.suggested_size_increment);
  // A second counted list, of id and text pairs, closes the message; an empty one still sends its
  // 0.
  w.integer(static_cast<std::int64_t>(d.ineligibility_reasons.size()));
  for (const auto& [id, text] : d.ineligibility_reasons) w.str(id).str(text);
  return w.take();
}

Fields contract_data_end(std::int32_t req_id) { return start(52).integer(1).integer(req_id).take(); }

// Market-data messages carry the message version TWS sends today (6; 1 for marketDataType).
Fields tick_price(const tws::TickPrice& t) {
  return start(1).integer(6).integer(t.req_id).integer(t.tick_type).number(t.price)
      .decimal(t.size).integer(t.attr_mask).take();
}

Fields tick_size(const tws::TickSize& t) {
  return start(2).integer(6).integer(t.req_id).integer(t.tick_type).decimal(t.size).take();
}

Fields tick_string(const tws::TickString& t) {
  return start(46).integer(6).integer(t.req_id).integer(t.tick_type).str(t.value).take();
}

// Unlike the tick messages above, this one has no message version, so the request id comes second.
Fields tick_req_params(const tws::TickReqParams& p) {
  return start(81).integer(p.req_id).number(p.min_tick).str(p.bbo_exchange)
      .integer(p.snapshot_permissions).take();
}

// The numeric value of the enumerator goes on the wire, so renumbering the enum would change what
// the client is told.
Fields market_data_type(std::int32_t req_id, tws::MarketDataType type) {
  return start(58).integer(1).integer(req_id).integer(static_cast<std::int32_t>(type)).take();
}

}  // namespace simtws
