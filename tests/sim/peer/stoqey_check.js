// Drives ztx-sim's TWS door with @stoqey/ib, an independent TWS API client, the way a trading
// program would: connect, managed accounts, positions, open orders, account summary, P&L, market
// data (live, and delayed for a symbol the door refuses live data for), then place and cancel a
// limit order and fill a market order. Exits 0 when every check held.
// Usage: node stoqey_check.js PORT   (NODE_PATH must reach @stoqey/ib)
'use strict';
const { IBApi, EventName, SecType, OrderAction, OrderType } = require('@stoqey/ib');

const port = Number(process.argv[2]);
const ib = new IBApi({ host: '127.0.0.1', port });
const PAPER = 'DU1234567';
const LIVE = 'U7654321';
let passed = 0;
let failed = 0;

function check(name, ok, detail) {
  if (ok) {
    passed += 1;
    console.log(`ok   ${name}`);
  } else {
    failed += 1;
    console.log(`FAIL ${name}${detail === undefined ? '' : ': ' + JSON.stringify(detail)}`);
  }
}

// Every event of interest is kept, so a wait never misses one that came first.
const seen = [];
const waiters = [];
function record(event) {
  return (...args) => {
    seen.push({ event, args });
    for (const w of [...waiters]) w();
  };
}
for (const e of [EventName.managedAccounts, EventName.nextValidId, EventName.position,
  EventName.positionEnd, EventName.openOrder, EventName.openOrderEnd, EventName.orderStatus,
  EventName.accountSummary, EventName.accountSummaryEnd, EventName.pnl, EventName.execDetails,
  EventName.commissionReport, EventName.error, EventName.info, EventName.tickPrice,
  EventName.tickSize, EventName.tickReqParams, EventName.marketDataType]) {
  ib.on(e, record(e));
}

// Resolves with the events seen from `from` on once `done(list)` holds; rejects after `ms`.
function until(from, done, what, ms = 10000) {
  return new Promise((resolve, reject) => {
    const test = () => {
      const list = seen.slice(from);
      if (done(list)) {
        waiters.splice(waiters.indexOf(test), 1);
        clearTimeout(timer);
        resolve(list);
      }
    };
    const timer = setTimeout(() => {
      waiters.splice(waiters.indexOf(test), 1);
      reject(new Error(`timed out waiting for ${what}`));
    }, ms);
    waiters.push(test);
    test();
  });
}
const has = (event, pred = () => true) => (list) => list.some((s) => s.event === event && pred(...s.args));
const of = (list, event) => list.filter((s) => s.event === event).map((s) => s.args);

const stock = (symbol) => ({ symbol, secType: SecType.STK, exchange: 'SMART', currency: 'USD' });

async function main() {
  let mark = seen.length;
  ib.connect(2101);
  let list = await until(mark, (l) => has(EventName.nextValidId)(l) && has(EventName.managedAccounts)(l), 'connect');
  const nextId = of(list, EventName.nextValidId)[0][0];
  check('connect: server version 193', ib.serverVersion === 193, ib.serverVersion);
  check('connect: accounts announced', of(list, EventName.managedAccounts)[0][0] === `${PAPER},${LIVE}`,
    of(list, EventName.managedAccounts)[0][0]);
  check('connect: next valid id above the opening orders', nextId > 1001, nextId);

  mark = seen.length;
  ib.reqManagedAccts();
  list = await until(mark, has(EventName.managedAccounts), 'managed accounts');
  check('managed accounts', of(list, EventName.managedAccounts)[0][0].split(',').includes(LIVE));

  mark = seen.length;
  ib.reqPositions();
  list = await until(mark, has(EventName.positionEnd), 'positions');
  ib.cancelPositions();
  const positions = of(list, EventName.position).map(([account, contract, pos, avg]) =>
    `${account}:${contract.symbol}:${pos}:${avg > 0}`);
  check('positions of both accounts', JSON.stringify(positions) ===
    JSON.stringify([`${PAPER}:AAPL:100:true`, `${PAPER}:TSLA:-20:true`, `${LIVE}:SPY:10:true`]), positions);

  mark = seen.length;
  ib.reqAllOpenOrders();
  list = await until(mark, has(EventName.openOrderEnd), 'open orders');
  const open = of(list, EventName.openOrder).map(([id, contract, order, state]) =>
    `${contract.symbol}:${order.action}:${order.orderType}:${order.totalQuantity}:${state.status}`);
  check('open orders', JSON.stringify(open) === JSON.stringify(['MSFT:BUY:LMT:10:Submitted', 'AAPL:SELL:LMT:50:Submitted']), open);

  mark = seen.length;
  ib.reqAccountSummary(7001, 'All', 'NetLiquidation,BuyingPower,$LEDGER:ALL');
  list = await until(mark, has(EventName.accountSummaryEnd, (id) => id === 7001), 'account summary');
  ib.cancelAccountSummary(7001);
  const rows = of(list, EventName.accountSummary).filter(([id, account]) => id === 7001 && account === PAPER);
  const value = (tag) => (rows.find((r) => r[2] === tag && r[4] !== 'BASE') || [])[3];
  check('summary: net liquidation', Number(value('NetLiquidation')) > 90000, value('NetLiquidation'));
  check('summary: buying power', Number(value('BuyingPower')) > 0, value('BuyingPower'));
  check('summary: realized P&L ledger row', value('RealizedPnL') === '35.00', value('RealizedPnL'));

  mark = seen.length;
  ib.reqPnL(7002, PAPER, '');
  list = await until(mark, has(EventName.pnl, (id) => id === 7002), 'P&L');
  ib.cancelPnL(7002);
  const [, daily, unrealized, realized] = of(list, EventName.pnl)[0];
  check('P&L: realized', realized === 35, realized);
  check('P&L: daily is realized plus unrealized', Math.abs(daily - (realized + unrealized)) < 0.02, [daily, unrealized]);

  // Live market data: the request's data type, its parameters, then bid, ask and last.
  mark = seen.length;
  ib.reqMktData(7003, stock('AAPL'), '', false, false);
  const priced = (type) => has(EventName.tickPrice, (id, t, price) => id === 7003 && t === type && price > 0);
  list = await until(mark, (l) => priced(1)(l) && priced(2)(l) && priced(4)(l), 'live ticks');
  check('market data: real-time type', of(list, EventName.marketDataType).some(([id, t]) => id === 7003 && t === 1),
    of(list, EventName.marketDataType));
  check('market data: tick parameters', of(list, EventName.tickReqParams).some(([id]) => id === 7003));
  const price = (type) => of(list, EventName.tickPrice).find(([id, t]) => id === 7003 && t === type)[2];
  check('market data: bid below ask', price(1) < price(2), [price(1), price(2)]);
  ib.cancelMktData(7003);

  // TSLA is refused live (error 354); after reqMarketDataType 3 it comes delayed (66/67).
  mark = seen.length;
  ib.reqMktData(7004, stock('TSLA'), '', false, false);
  list = await until(mark, has(EventName.error, (err, code, id) => id === 7004 && code === 354), 'error 354');
  check('market data: no live subscription for TSLA', true);
  mark = seen.length;
  ib.reqMarketDataType(3);
  ib.reqMktData(7005, stock('TSLA'), '', false, false);
  list = await until(mark, (l) => has(EventName.tickPrice, (id, t) => id === 7005 && t === 66)(l) &&
    has(EventName.tickPrice, (id, t) => id === 7005 && t === 67)(l), 'delayed ticks');
  check('market data: delayed type', of(list, EventName.marketDataType).some(([id, t]) => id === 7005 && t === 3),
    of(list, EventName.marketDataType));
  ib.cancelMktData(7005);

  const limitId = nextId;
  mark = seen.length;
  ib.placeOrder(limitId, stock('NVDA'), { action: OrderAction.BUY, orderType: OrderType.LMT,
    totalQuantity: 3, lmtPrice: 1, tif: 'DAY', account: PAPER, transmit: true });
  list = await until(mark, has(EventName.orderStatus, (id, status) => id === limitId && status === 'Submitted'), 'limit order');
  const placed = of(list, EventName.openOrder).find(([id]) => id === limitId);
  check('limit order: open order reported', placed && placed[2].lmtPrice === 1 && placed[3].status === 'Submitted');

  mark = seen.length;
  ib.cancelOrder(limitId);
  list = await until(mark, has(EventName.orderStatus, (id, status) => id === limitId && status === 'Cancelled'), 'cancel');
  check('cancel: statuses', of(list, EventName.orderStatus).filter(([id]) => id === limitId).map((a) => a[1]).join(',')
    .startsWith('PendingCancel'), of(list, EventName.orderStatus));

  const marketId = limitId + 1;
  mark = seen.length;
  ib.placeOrder(marketId, stock('NVDA'), { action: OrderAction.BUY, orderType: OrderType.MKT,
    totalQuantity: 2, tif: 'DAY', account: PAPER, transmit: true });
  list = await until(mark, (l) => has(EventName.orderStatus, (id, status) => id === marketId && status === 'Filled')(l) &&
    has(EventName.execDetails)(l), 'market order fill');
  const [, contract, execution] = of(list, EventName.execDetails).find(([, , e]) => e.orderId === marketId);
  check('market order: execution', contract.symbol === 'NVDA' && execution.shares === 2 && execution.side === 'BOT',
    execution);

  ib.disconnect();
}

const overall = setTimeout(() => {
  console.log('FAIL overall time-out');
  process.exit(1);
}, 60000);
main().then(() => {
  clearTimeout(overall);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}).catch((e) => {
  clearTimeout(overall);
  console.log(`FAIL ${e.message}`);
  console.log(`${passed} passed, ${failed + 1} failed`);
  process.exit(1);
});
