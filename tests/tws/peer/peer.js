// Runs the npm package @stoqey/ib as an independent TWS API client against our test server:
// one request of each kind the program uses, answers collected and printed as one JSON line.
// Usage: node peer.js <port>. Exits by itself within a few seconds.
'use strict';
const { IBApi, EventName } = require('@stoqey/ib');

const port = Number(process.argv[2]);
const ib = new IBApi({ host: '127.0.0.1', port, clientId: 2001 });
const out = { errors: [], positions: [], summary: [], openOrders: [], statuses: [], details: [] };
let finished = false;

function finish(code) {
  if (finished) return;
  finished = true;
  process.stdout.write(JSON.stringify(out) + '\n');
  try { ib.disconnect(); } catch (e) { /* already closed */ }
  setTimeout(() => process.exit(code), 50);
}
setTimeout(() => { out.timedOut = true; finish(2); }, 8000);

const num = (v) => (v === undefined || v === null ? null : Number(v));

ib.on(EventName.error, (err, code, reqId) => {
  out.errors.push({ code, reqId, message: String((err && err.message) || err) });
});
ib.on(EventName.managedAccounts, (accounts) => { out.accounts = accounts; });
ib.on(EventName.nextValidId, (id) => {
  if (out.nextValidId !== undefined) return;
  out.nextValidId = id;
  ib.reqPositions();
});
ib.on(EventName.position, (account, contract, pos, avgCost) => {
  out.positions.push({ account, symbol: contract.symbol, conId: contract.conId, pos: num(pos), avgCost });
});
ib.on(EventName.positionEnd, () => {
  ib.cancelPositions();
  ib.reqAccountSummary(9001, 'All', 'NetLiquidation,AccountType');
});
ib.on(EventName.accountSummary, (reqId, account, tag, value, currency) => {
  out.summary.push({ reqId, account, tag, value, currency });
});
ib.on(EventName.accountSummaryEnd, (reqId) => {
  out.summaryEnd = reqId;
  ib.cancelAccountSummary(reqId);
  ib.reqAllOpenOrders();
});
ib.on(EventName.openOrder, (orderId, contract, order, state) => {
  out.openOrders.push({
    orderId, symbol: contract.symbol, action: order.action, qty: num(order.totalQuantity),
    type: order.orderType, lmt: num(order.lmtPrice), tif: order.tif, account: order.account,
    permId: num(order.permId), status: state.status,
  });
});
ib.on(EventName.orderStatus, (orderId, status, filled, remaining, avgFillPrice) => {
  out.statuses.push({ orderId, status, filled: num(filled), remaining: num(remaining), avgFillPrice });
});
ib.on(EventName.openOrderEnd, () => {
  if (out.openOrderEnd) return;
  out.openOrderEnd = true;
  ib.reqPnL(9002, 'DU1234567', '');
});
ib.on(EventName.pnl, (reqId, daily, unrealized, realized) => {
  if (out.pnl) return;
  out.pnl = { reqId, daily: num(daily), unrealized: num(unrealized), realized: num(realized) };
  ib.cancelPnL(reqId);
  ib.placeOrder(out.nextValidId,
    { symbol: 'AAPL', secType: 'STK', exchange: 'SMART', currency: 'USD' },
    { action: 'SELL', totalQuantity: 2.5, orderType: 'LMT', lmtPrice: 187.45, tif: 'GTC',
      account: 'DU1234567', transmit: true });
  ib.reqContractDetails(9004, { symbol: 'AAPL', secType: 'STK', exchange: 'SMART', currency: 'USD' });
});
ib.on(EventName.contractDetails, (reqId, details) => {
  out.details.push({ reqId, conId: details.contract.conId, longName: details.longName,
                     minTick: details.minTick, tradingHours: details.tradingHours });
});
ib.on(EventName.contractDetailsEnd, (reqId) => {
  out.detailsEnd = reqId;
  finish(0);
});
ib.connect();
