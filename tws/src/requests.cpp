/*
 * Builds the outgoing TWS requests as flat field lists. Each encoder starts from with_id, which
 * writes the message id, appends its values in the order the server expects and gives up the
 * finished list through take(). Fields have no names on the wire, so an unused option still needs
 * its empty, zero or false placeholder. Most encoders cannot fail; encode_place_order first
 * refuses orders whose extra fields it does not write. It and encode_cancel_order also change
 * their layout with the server version.
 */
#include "tws/requests.hpp"

#include "tws/messages.hpp"

namespace tws {
namespace {

// Every request begins here, so the id is always field 0, the same place where decode_message
// looks for it in incoming messages.
FieldWriter with_id(int id) {
  FieldWriter w;
  w.integer(id);
  return w;
}

}  // namespace

Fields encode_start_api(std::int32_t client_id, std::string_view optional_capabilities) {
  return with_id(out::START_API).integer(2).integer(client_id).str(optional_capabilities).take();
}

Fields encode_req_managed_accts() { return with_id(out::REQ_MANAGED_ACCTS).integer(1).take(); }

// Carries no request id, so the reply, a NextValidId, cannot be matched to a particular call.
Fields encode_req_ids() { return with_id(out::REQ_IDS).integer(1).integer(1).take(); }

Fields encode_req_account_summary(std::int32_t req_id, std::string_view group,
                                  std::string_view tags) {
  return with_id(out::REQ_ACCOUNT_SUMMARY).integer(1).integer(req_id).str(group).str(tags).take();
}

// req_id must be the one given to encode_req_account_summary, since it is all that identifies the
// subscription.
Fields encode_cancel_account_summary(std::int32_t req_id) {
  return with_id(out::CANCEL_ACCOUNT_SUMMARY).integer(1).integer(req_id).take();
}

Fields encode_req_positions() { return with_id(out::REQ_POSITIONS).integer(1).take(); }

Fields encode_cancel_positions() { return with_id(out::CANCEL_POSITIONS).integer(1).take(); }

Fields encode_req_all_open_orders() { return with_id(out::REQ_ALL_OPEN_ORDERS).integer(1).take(); }

// Unlike the open orders request, no fixed number stands between the message id and the argument.
// The profit and loss and symbol search requests below are laid out the same way, and an added
// number would shift their fields.
Fields encode_req_completed_orders(bool api_only) {
  return with_id(out::REQ_COMPLETED_ORDERS).boolean(api_only).take();
}

Fields encode_req_pnl(std::int32_t req_id, std::string_view account, std::string_view model_code) {
  return with_id(out::REQ_PNL).integer(req_id).str(account).str(model_code).take();
}

Fields encode_cancel_pnl(std::int32_t req_id) {
  return with_id(out::CANCEL_PNL).integer(req_id).take();
}

Fields encode_req_matching_symbols(std::int32_t req_id, std::string_view pattern) {
  return with_id(out::REQ_MATCHING_SYMBOLS).integer(req_id).str(pattern).take();
}

// The outgoing contract block has primary_exchange between exchange and currency, a slot the
// incoming position and order messages lack. This request continues the block with
// include_expired, the security id pair and issuer_id; the other encoders stop earlier or continue
// differently.
Fields encode_req_contract_details(std::int32_t req_id, const Contract& c) {
  FieldWriter w = with_id(out::REQ_CONTRACT_DETAILS);
  w.integer(8).integer(req_id);
  w.integer(c.con_id).str(c.symbol).str(c.sec_type).str(c.last_trade_date_or_contract_month);
  w.number(c.strike).str(c.right).str(c.multiplier).str(c.exchange).str(c.primary_exchange);
  w.str(c.currency).str(c.local_symbol).str(c.trading_class).boolean(c.include_expired);
  w.str(c.sec_id_type).str(c.sec_id).str(c.issuer_id);
  return w.take();
}

// Asks for a running stream, since both snapshot flags are false; encode_cancel_mkt_data with the
// same req_id ends it. The contract block stops at trading_class here, without include_expired.
Fields encode_req_mkt_data(std::int32_t req_id, const Contract& c) {
  FieldWriter w = with_id(out::REQ_MKT_DATA);
  w.integer(11).integer(req_id);
  w.integer(c.con_id).str(c.symbol).str(c.sec_type).str(c.last_trade_date_or_contract_month);
  w.number(c.strike).str(c.right).str(c.multiplier).str(c.exchange).str(c.primary_exchange);
  w.str(c.currency).str(c.local_symbol).str(c.trading_class);
  // False also means that no delta-neutral fields follow, so the next field is the tick list.
  w.boolean(false);  // deltaNeutralContract present
  w.empty();         // genericTickList
  w.boolean(false);  // snapshot
  w.boolean(false);  // regulatorySnapshot
  w.empty();         // mktDataOptions
  return w.take();
}

// The request id follows the message id directly, with no fixed number between them as in the
// market data request. The reply is decoded by read_historical_data.
Fields encode_req_historical_data(std::int32_t req_id, const Contract& c, const HistoryQuery& q) {
  FieldWriter w = with_id(out::REQ_HISTORICAL_DATA);
  w.integer(req_id);
  w.integer(c.con_id).str(c.symbol).str(c.sec_type).str(c.last_trade_date_or_contract_month);
  w.number(c.strike).str(c.right).str(c.multiplier).str(c.exchange).str(c.primary_exchange);
  w.str(c.currency).str(c.local_symbol).str(c.trading_class).boolean(c.include_expired);
  w.str(q.end_time).str(q.bar_size).str(q.duration).boolean(q.regular_hours);
  // Only Midpoint is singled out; any other source is sent as TRADES, so a new BarSource value
  // needs its own case here.
  w.str(q.source == BarSource::Midpoint ? "MIDPOINT" : "TRADES");
  w.integer(2);       // formatDate: seconds since the epoch
  // With updates off, the request is answered by one finished set of bars.
  w.boolean(false);   // keepUpToDate
  w.empty();          // chartOptions
  return w.take();
}

Fields encode_cancel_mkt_data(std::int32_t req_id) {
  return with_id(out::CANCEL_MKT_DATA).integer(1).integer(req_id).take();
}

Fields encode_req_market_data_type(MarketDataType type) {
  return with_id(out::REQ_MARKET_DATA_TYPE).integer(1).integer(static_cast<std::int32_t>(type)).take();
}

// Encodes an order in one fixed layout. Options that Order does not carry are sent as constants,
// and the groups that would make the message longer are switched off by an empty name, a false
// flag or a zero count. Turning one of these on means adding the group's own fields right behind
// it.
Result<Fields> encode_place_order(std::int32_t order_id, const Contract& c, const Order& o,
                                  int server_version) {
  // These checks run before anything is written and return usage errors. A combo would need leg
  // lists, and the body below has no place for them.
  if (c.sec_type == "BAG") return fail(Error::usage("combo (BAG) orders are not supported"));
  // The prefix includes the space, so it matches names such as "PEG BENCH".
  if (o.order_type.starts_with("PEG ")) {
    return fail(Error::usage("order type " + o.order_type + " is not supported"));
  }
  if (c.exchange == "IBKRATS") return fail(Error::usage("exchange IBKRATS is not supported"));

  FieldWriter w = with_id(out::PLACE_ORDER);
  w.integer(order_id);
  // Contract.
  w.integer(c.con_id).str(c.symbol).str(c.sec_type).str(c.last_trade_date_or_contract_month);
  w.number(c.strike).str(c.right).str(c.multiplier).str(c.exchange).str(c.primary_exchange);
  w.str(c.currency).str(c.local_symbol).str(c.trading_class).str(c.sec_id_type).str(c.sec_id);
  // Main order fields.
  w.str(o.action).decimal(o.total_quantity).str(o.order_type).opt_number(o.lmt_price);
  w.opt_number(o.aux_price).str(o.tif).str(o.oca_group).str(o.account).str(o.open_close);
  w.integer(o.origin).str(o.order_ref).boolean(o.transmit).integer(o.parent_id);
  w.boolean(false);  // blockOrder
  w.boolean(false);  // sweepToFill
  w.integer(0);      // displaySize
  w.integer(0);      // triggerMethod
  w.boolean(o.outside_rth).boolean(o.hidden);
  w.empty();         // sharesAllocation (deprecated)
  w.number(0);       // discretionaryAmt
  w.str(o.good_after_time).str(o.good_till_date);
  // Writes three blank fields, one for each name listed. The number must match the fields it
  // replaces, here and in the calls below.
  w.empty(3);        // faGroup, faMethod, faPercentage
  w.str(o.model_code);
  w.integer(0);      // shortSaleSlot
  w.empty();         // designatedLocation
  w.integer(-1);     // exemptCode
  w.integer(0);      // ocaType
  w.empty(2);        // rule80A, settlingFirm
  w.boolean(false);  // allOrNone
  w.empty(2);        // minQty, percentOffset
  w.boolean(false).boolean(false);  // eTradeOnly, firmQuoteOnly: must be 0
  w.empty();         // nbboPriceCap
  w.integer(0);      // auctionStrategy
  w.empty(5);        // startingPrice, stockRefPrice, delta, stockRangeLower, stockRangeUpper
  w.boolean(false);  // overridePercentageConstraints
  w.empty(2);        // volatility, volatilityType
  w.empty(2);        // deltaNeutralOrderType (empty: no delta-neutral group), deltaNeutralAuxPrice
  w.boolean(false);  // continuousUpdate
  w.empty();         // referencePriceType
  w.opt_number(o.trail_stop_price);
  // The blank scalePriceIncrement keeps the further scale settings out of the message, just as the
  // blank hedgeType on the next line means no hedge parameter follows.
  w.empty(4);        // trailingPercent, scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement
  w.empty(4);        // scaleTable, activeStartTime, activeStopTime, hedgeType
  w.boolean(false);  // optOutSmartRouting
  w.empty();         // clearingAccount
  w.str(o.clearing_intent);
  w.boolean(false);  // notHeld
  w.boolean(false);  // deltaNeutralContract present
  w.empty(2);        // algoStrategy (empty: no algo group), algoId
  w.boolean(o.what_if);
  w.empty();         // orderMiscOptions
  w.boolean(false).boolean(false).boolean(false);  // solicited, randomizeSize, randomizePrice
  // A count of 0 ends the condition block at once: neither conditions nor their two closing flags
  // are written.
  w.integer(0);      // conditions count
  w.empty(6);        // adjustedOrderType, triggerPrice, lmtPriceOffset, adjustedStopPrice,
                     // adjustedStopLimitPrice, adjustedTrailingAmount
  w.integer(0);      // adjustableTrailingUnit
  w.str(o.ext_operator);
  w.empty(2);        // softDollarTier name, value
  w.opt_number(o.cash_qty);
  w.empty(4);        // mifid2 decision maker / algo, execution trader / algo
  w.boolean(false).boolean(false).boolean(false);  // dontUseAutoPriceForHedge, isOmsContainer,
                                                   // discretionaryUpToLimitPrice
  w.empty();         // usePriceMgmtAlgo: TWS default
  w.empty(2);        // duration, postToAts
  w.boolean(false);  // autoCancelParent
  w.empty();         // advancedErrorOverride
  w.str(o.manual_order_time);
  w.str(o.customer_account).boolean(o.professional_customer).boolean(o.include_overnight);
  // Server 191 gets a message that ends with include_overnight; 192 and later get one more field.
  // An unset indicator is passed on as nullopt, so the slot is still written.
  if (server_version >= 192) {
    w.opt_int(o.manual_order_indicator ? std::optional<std::int64_t>(*o.manual_order_indicator)
                                       : std::nullopt);
  }
  return w.take();
}

// The layout changes at server version 192. For order 7 with an empty time, server 191 gets four
// fields: the message id, 1, 7 and an empty time. Server 192 gets five: the message id, 7, the
// empty time and two empty fields.
Fields encode_cancel_order(std::int32_t order_id, std::string_view manual_cancel_time,
                           int server_version) {
  FieldWriter w = with_id(out::CANCEL_ORDER);
  // This leading number must be left out from 192 on, where the order id comes straight after the
  // message id.
  if (server_version < 192) w.integer(1);
  w.integer(order_id).str(manual_cancel_time);
  if (server_version >= 192) w.empty(2);  // extOperator, manualOrderIndicator (unset)
  return w.take();
}

}  // namespace tws
