// Makes the market-data vectors of tests/tws/vectors with @stoqey/ib, the independent TWS API
// client: a capture server on 127.0.0.1 answers its handshake at server version 193, records the
// exact bytes of each market-data request it sends (and of a SMART order by contract id), then sends it each server message and checks
// that it decodes to the intended values with no field left over. Writes one vector file per
// message and exits non-zero when any check failed.
// Usage: NODE_PATH=<node_modules> node capture_market_data.js <vector dir>
'use strict';
const path = require('path');
const { run, EventName } = require(path.join(__dirname, 'capture_harness.js'));

const outDir = process.argv[2];
const REQ = 9005;

// Server messages: name, description, fields, and what @stoqey/ib must report for them.
const serverMessages = [
  ['tickPrice-bid', `tickPrice reqId=${REQ} BID(1) 187.45 size 300 attrMask 1 (canAutoExecute)`,
    ['1', '6', `${REQ}`, '1', '187.45', '300', '1'],
    // @stoqey/ib derives no size event for a bid: BID_SIZE is 0, which its check reads as none.
    [['tickPrice', REQ, 1, 187.45, true]]],
  ['tickPrice-ask', `tickPrice reqId=${REQ} ASK(2) 187.47 size 200 attrMask 1`,
    ['1', '6', `${REQ}`, '2', '187.47', '200', '1'],
    [['tickPrice', REQ, 2, 187.47, true], ['tickSize', REQ, 3, 200]]],
  ['tickPrice-last', `tickPrice reqId=${REQ} LAST(4) 187.46 size 100 attrMask 0`,
    ['1', '6', `${REQ}`, '4', '187.46', '100', '0'],
    [['tickPrice', REQ, 4, 187.46, false], ['tickSize', REQ, 5, 100]]],
  ['tickPrice-close', `tickPrice reqId=${REQ} CLOSE(9) 186.9 size 0 attrMask 0 (no size tick follows)`,
    ['1', '6', `${REQ}`, '9', '186.9', '0', '0'],
    [['tickPrice', REQ, 9, 186.9, false]]],
  ['tickPrice-noprice', `tickPrice reqId=${REQ} BID(1) -1 (no price) size 0 attrMask 0`,
    ['1', '6', `${REQ}`, '1', '-1', '0', '0'],
    [['tickPrice', REQ, 1, -1, false]]],
  ['tickPrice-delayed-bid', `tickPrice reqId=${REQ} DELAYED_BID(66) 187.4 size 500 attrMask 0`,
    ['1', '6', `${REQ}`, '66', '187.4', '500', '0'],
    [['tickPrice', REQ, 66, 187.4, false], ['tickSize', REQ, 69, 500]]],
  ['tickPrice-delayed-ask', `tickPrice reqId=${REQ} DELAYED_ASK(67) 187.5 size 400 attrMask 0`,
    ['1', '6', `${REQ}`, '67', '187.5', '400', '0'],
    [['tickPrice', REQ, 67, 187.5, false], ['tickSize', REQ, 70, 400]]],
  ['tickPrice-delayed-last', `tickPrice reqId=${REQ} DELAYED_LAST(68) 187.44 size 25 attrMask 0`,
    ['1', '6', `${REQ}`, '68', '187.44', '25', '0'],
    [['tickPrice', REQ, 68, 187.44, false], ['tickSize', REQ, 71, 25]]],
  ['tickSize-bid', `tickSize reqId=${REQ} BID_SIZE(0) 300`,
    ['2', '6', `${REQ}`, '0', '300'], [['tickSize', REQ, 0, 300]]],
  ['tickSize-volume', `tickSize reqId=${REQ} VOLUME(8) 1234567`,
    ['2', '6', `${REQ}`, '8', '1234567'], [['tickSize', REQ, 8, 1234567]]],
  ['tickString-lastTimestamp', `tickString reqId=${REQ} LAST_TIMESTAMP(45) "1735828200"`,
    ['46', '6', `${REQ}`, '45', '1735828200'], [['tickString', REQ, 45, '1735828200']]],
  // IB's own clients read minTick as a double; @stoqey/ib 1.6.10 reads it as an integer, so a
  // whole-number tick keeps both readings equal.
  ['tickReqParams', `tickReqParams reqId=${REQ} minTick 1 bboExchange "9c0001" snapshotPermissions 3`,
    ['81', `${REQ}`, '1', '9c0001', '3'], [['tickReqParams', REQ, 1, '9c0001', 3]]],
  ['marketDataType-realtime', `marketDataType reqId=${REQ} type 1 (real-time)`,
    ['58', '1', `${REQ}`, '1'], [['marketDataType', REQ, 1]]],
  ['marketDataType-delayed', `marketDataType reqId=${REQ} type 3 (delayed)`,
    ['58', '1', `${REQ}`, '3'], [['marketDataType', REQ, 3]]],
  ['error-mktdata-354', `error id=${REQ} code=354 (no live subscription, delayed available)`,
    ['4', '2', `${REQ}`, '354',
      'Requested market data is not subscribed.Delayed market data is available.AAPL NASDAQ.NMS/TOP/ALL', ''],
    [['error', REQ, 354]]],
  ['error-mktdata-10089', `error id=${REQ} code=10089 (additional API subscription needed)`,
    ['4', '2', `${REQ}`, '10089',
      "Requested market data requires additional subscription for API. See link in 'Market Data Connections' dialog for more details.Delayed market data is available.AAPL NASDAQ.NMS/TOP/ALL", ''],
    [['error', REQ, 10089]]],
  ['error-mktdata-10167', `error id=${REQ} code=10167 (showing delayed data)`,
    ['4', '2', `${REQ}`, '10167',
      'Requested market data is not subscribed. Displaying delayed market data.', ''],
    [['error', REQ, 10167]]],
  ['error-mktdata-10168', `error id=${REQ} code=10168 (delayed data not enabled)`,
    ['4', '2', `${REQ}`, '10168',
      'Requested market data is not subscribed. Delayed market data is not enabled.', ''],
    [['error', REQ, 10168]]],
];

// Client requests, in the order they are sent, with the description each vector gets.
const stock = { conId: 0, symbol: 'AAPL', secType: 'STK', lastTradeDateOrContractMonth: '', strike: 0,
  right: '', multiplier: '', exchange: 'SMART', primaryExch: '', currency: 'USD', localSymbol: '',
  tradingClass: '' };
const byConId = { ...stock, conId: 265598, primaryExch: 'NASDAQ' };
// IB's documented order defaults, so that unset values are empty fields and flags 0 or 1.
const ORDER_DEFAULTS = {
  origin: 0, transmit: true, parentId: 0, blockOrder: false, sweepToFill: false, displaySize: 0,
  triggerMethod: 0, outsideRth: false, hidden: false, discretionaryAmt: 0, shortSaleSlot: 0,
  exemptCode: -1, ocaType: 0, allOrNone: false, eTradeOnly: false, firmQuoteOnly: false,
  overridePercentageConstraints: false, continuousUpdate: false, scaleAutoReset: false,
  scaleRandomPercent: false, optOutSmartRouting: false, notHeld: false, whatIf: false,
  solicited: false, randomizeSize: false, randomizePrice: false, conditionsIgnoreRth: false,
  conditionsCancelOrder: false, adjustableTrailingUnit: 0, dontUseAutoPriceForHedge: false,
  isOmsContainer: false, discretionaryUpToLimitPrice: false, autoCancelParent: false,
  auctionStrategy: 0, professionalCustomer: false, includeOvernight: false,
};
const clientRequests = [
  ['reqMarketDataType-realtime', 'reqMarketDataType 1 (real-time)', (ib) => ib.reqMarketDataType(1)],
  ['reqMarketDataType-delayed', 'reqMarketDataType 3 (delayed)', (ib) => ib.reqMarketDataType(3)],
  ['reqMktData', `reqMktData reqId=${REQ} STK AAPL SMART USD, no generic ticks, snapshot off`,
    (ib) => ib.reqMktData(REQ, stock, '', false, false)],
  ['reqMktData-conId', `reqMktData reqId=${REQ + 1} conId 265598 AAPL SMART/NASDAQ USD, streaming`,
    (ib) => ib.reqMktData(REQ + 1, byConId, '', false, false)],
  ['cancelMktData', `cancelMktData reqId=${REQ}`, (ib) => ib.cancelMktData(REQ)],
  // An order routed SMART by the contract id of a quote's contract, its listing exchange named.
  ['placeOrder-LMT-BUY-SMART-conId',
    'placeOrder id=1004 conId 265598 AAPL SMART/NASDAQ USD: BUY LMT quantity 5 limit 187.45 tif DAY account DU1234567',
    (ib) => ib.placeOrder(1004, byConId, { ...ORDER_DEFAULTS, action: 'BUY', totalQuantity: 5,
      orderType: 'LMT', lmtPrice: 187.45, tif: 'DAY', account: 'DU1234567' })],
];

run({
  outDir,
  clientRequests,
  serverMessages,
  listen: (ib, events) => {
    ib.on(EventName.tickPrice, (id, type, price, attrib) => events.push(['tickPrice', id, type, price, attrib]));
    ib.on(EventName.tickSize, (id, type, size) => events.push(['tickSize', id, type, size]));
    ib.on(EventName.tickString, (id, type, value) => events.push(['tickString', id, type, value]));
    ib.on(EventName.tickReqParams, (id, minTick, bbo, perms) => events.push(['tickReqParams', id, minTick, bbo, perms]));
    ib.on(EventName.marketDataType, (id, type) => events.push(['marketDataType', id, type]));
  },
});
