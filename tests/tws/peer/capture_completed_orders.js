// Makes the completed-orders vectors of tests/tws/vectors with @stoqey/ib, the independent TWS
// API client: a capture server on 127.0.0.1 answers its handshake at server version 193, records
// the exact bytes of reqCompletedOrders, then sends it completedOrder / completedOrdersEnd
// messages and checks that it decodes every field to the intended value with no field left over.
// Writes one vector file per message and exits non-zero when any check failed.
// Usage: NODE_PATH=<node_modules> node capture_completed_orders.js <vector dir>
'use strict';
const fs = require('fs');
const net = require('net');
const path = require('path');
const { IBApi, EventName } = require('@stoqey/ib');

const outDir = process.argv[2];
const VERSION = 193;

// The completedOrder layout at 190..193 without its optional groups: where @stoqey/ib keeps each
// field (c. contract, o. order, s. order state; null: not compared), how it reads it, and the
// value of a realistic filled order. Kinds: str, int, perm (64-bit id), dbl (empty = unset),
// dbl0 (empty = 0), dec (decimal quantity), oint (empty = unset), bool, fixed (text every vector
// keeps) and group (a count or switch that opens an optional group: fixed by each vector).
const LAYOUT = [
  ['c.conId', 'int', '265598'], ['c.symbol', 'str', 'AAPL'], ['c.secType', 'str', 'STK'],
  ['c.lastTradeDateOrContractMonth', 'str', ''], ['c.strike', 'dbl0', '0'],
  [null, 'str', ''],  // right (@stoqey/ib rewrites it)
  [null, 'str', ''],  // multiplier (@stoqey/ib turns it into a number)
  ['c.exchange', 'str', 'SMART'], ['c.currency', 'str', 'USD'], ['c.localSymbol', 'str', 'AAPL'],
  ['c.tradingClass', 'str', 'NMS'],
  ['o.action', 'str', 'BUY'], ['o.totalQuantity', 'dec', '100'], ['o.orderType', 'fixed', 'LMT'],
  ['o.lmtPrice', 'dbl', '187.45'], ['o.auxPrice', 'dbl', '0'], ['o.tif', 'str', 'DAY'],
  ['o.ocaGroup', 'str', ''], ['o.account', 'str', 'DU1234567'], ['o.openClose', 'str', ''],
  ['o.origin', 'int', '0'], ['o.orderRef', 'str', ''], ['o.permId', 'perm', '9000000001'],
  ['o.outsideRth', 'bool', '0'], ['o.hidden', 'bool', '0'], ['o.discretionaryAmt', 'dbl0', '0'],
  ['o.goodAfterTime', 'str', ''],
  ['o.faGroup', 'str', ''], ['o.faMethod', 'str', ''], ['o.faPercentage', 'str', ''],
  ['o.modelCode', 'str', ''], ['o.goodTillDate', 'str', ''], ['o.rule80A', 'str', ''],
  ['o.percentOffset', 'dbl', ''], ['o.settlingFirm', 'str', ''],
  ['o.shortSaleSlot', 'int', '0'], ['o.designatedLocation', 'str', ''], ['o.exemptCode', 'int', '-1'],
  ['o.startingPrice', 'dbl', ''], ['o.stockRefPrice', 'dbl', ''], ['o.delta', 'dbl', ''],
  ['o.stockRangeLower', 'dbl', ''], ['o.stockRangeUpper', 'dbl', ''],
  ['o.displaySize', 'oint', ''], ['o.sweepToFill', 'bool', '0'], ['o.allOrNone', 'bool', '0'],
  ['o.minQty', 'oint', ''], ['o.ocaType', 'int', '0'], ['o.triggerMethod', 'int', '0'],
  ['o.volatility', 'dbl', ''], ['o.volatilityType', 'int', '0'],
  ['deltaNeutralOrderType', 'group', ''], ['o.deltaNeutralAuxPrice', 'dbl', ''],
  ['o.continuousUpdate', 'int', '0'], ['o.referencePriceType', 'int', '0'],
  [null, 'dbl', ''],  // trailStopPrice (@stoqey/ib keeps the second copy, further down)
  ['o.trailingPercent', 'dbl', ''],
  ['c.comboLegsDescription', 'str', ''], ['comboLegs', 'group', '0'], ['orderComboLegs', 'group', '0'],
  ['smartComboRoutingParams', 'group', '0'],
  ['o.scaleInitLevelSize', 'oint', ''], ['o.scaleSubsLevelSize', 'oint', ''],
  ['scalePriceIncrement', 'group', ''],
  ['hedgeType', 'group', ''],
  ['o.clearingAccount', 'str', ''], ['o.clearingIntent', 'str', 'IB'], ['o.notHeld', 'bool', '0'],
  ['deltaNeutralContract', 'group', '0'],
  ['algoStrategy', 'group', ''],
  ['o.solicited', 'bool', '0'],
  ['s.status', 'str', 'Filled'],
  ['o.randomizeSize', 'bool', '0'], ['o.randomizePrice', 'bool', '0'],
  ['conditions', 'group', '0'],
  ['o.trailStopPrice', 'dbl', ''], ['o.lmtPriceOffset', 'dbl', ''],
  ['o.cashQty', 'dbl', ''], ['o.dontUseAutoPriceForHedge', 'bool', '1'],
  ['o.isOmsContainer', 'bool', '0'], ['o.autoCancelDate', 'str', ''],
  ['o.filledQuantity', 'dec', '100'], ['o.refFuturesConId', 'int', '0'],
  ['o.autoCancelParent', 'bool', '0'], ['o.shareholder', 'str', ''],
  ['o.imbalanceOnly', 'bool', '0'], ['o.routeMarketableToBbo', 'bool', '0'],
  ['o.parentPermId', 'perm', '0'],
  ['s.completedTime', 'str', '20250102 14:31:05 UTC'], ['s.completedStatus', 'str', 'Filled'],
  ['o.minTradeQty', 'oint', ''], ['o.minCompeteSize', 'oint', ''],
  ['o.competeAgainstBestOffset', 'dbl', ''], ['o.midOffsetAtWhole', 'dbl', ''],
  ['o.midOffsetAtHalf', 'dbl', ''],
  ['o.customerAccount', 'str', ''], ['o.professionalCustomer', 'bool', '0'],
];

// What each optional group adds right after the field that opens it (the delta-neutral order's
// fields come one later, after deltaNeutralAuxPrice).
const GROUPS = {
  deltaNeutralOrderType: ['LMT', ['31337', '1', '2', 'DL'], 1],  // conId, shortSale, slot, location
  comboLegs: ['1', ['265598', '1', 'BUY', 'SMART', '0', '0', '', '-1']],
  orderComboLegs: ['1', ['187.4']],
  smartComboRoutingParams: ['1', ['NonGuaranteed', '1']],
  scalePriceIncrement: ['0.5', ['0.1', '60', '1.5', '1', '10', '5', '0']],
  hedgeType: ['D', ['0.5']],
  deltaNeutralContract: ['1', ['31337', '0.5', '187.2']],
  algoStrategy: ['Adaptive', ['1', 'adaptivePriority', 'Normal']],
  // one price condition: type, conjunction, isMore, price, conId, exchange, trigger method;
  // then conditionsIgnoreRth, conditionsCancelOrder
  conditions: ['1', ['1', 'a', '1', '190.5', '265598', 'SMART', '0', '0', '0']],
};

function layoutFields(overrides, groups) {
  const fields = ['101'];
  const later = [];  // [layout index after which to add, fields]
  LAYOUT.forEach(([name, kind, value], i) => {
    const key = name || `#${i}`;
    if (kind === 'group' && groups.includes(name)) {
      const [opener, extra, skip = 0] = GROUPS[name];
      fields.push(opener);
      later.push([i + skip, extra]);
    } else {
      fields.push(key in overrides ? overrides[key] : value);
    }
    for (const [at, extra] of later) if (at === i) fields.push(...extra);
  });
  return fields;
}

// Every plain field a value of its own (by position), the groups left closed.
function distinctOverrides() {
  const o = {};
  LAYOUT.forEach(([name, kind], i) => {
    const key = name || `#${i}`;
    const n = i + 1;
    if (kind === 'str') o[key] = `S${n}`;
    else if (kind === 'int') o[key] = `${100 + n}`;
    else if (kind === 'perm') o[key] = `${9000000000 + n}`;
    else if (kind === 'dbl' || kind === 'dbl0') o[key] = `${n}.25`;
    else if (kind === 'dec') o[key] = `${n}.5`;
    else if (kind === 'oint') o[key] = `${200 + n}`;
    else if (kind === 'bool') o[key] = n % 2 ? '1' : '0';
  });
  return o;
}

function expectedValues(overrides) {
  const out = {};
  LAYOUT.forEach(([name, kind, value], i) => {
    if (!name || kind === 'group' || !name.includes('.')) return;
    const key = name;
    const text = key in overrides ? overrides[key] : value;
    let v;
    if (kind === 'str' || kind === 'fixed') v = text;
    else if (kind === 'int' || kind === 'perm') v = text === '' ? 0 : parseInt(text, 10);
    else if (kind === 'dbl' || kind === 'dec') v = text === '' ? undefined : parseFloat(text);
    else if (kind === 'dbl0') v = text === '' ? 0 : parseFloat(text);
    else if (kind === 'oint') v = text === '' ? undefined : parseInt(text, 10);
    else if (kind === 'bool') v = !!parseInt(text, 10);
    out[key] = v;
  });
  return out;
}

const cancelled = {
  'o.action': 'SELL', 'o.totalQuantity': '100', 'o.lmtPrice': '190', 'o.tif': 'GTC',
  'o.permId': '9000000002', 's.status': 'Cancelled', 'o.filledQuantity': '40',
  's.completedTime': '20250102 15:02:10 UTC', 's.completedStatus': 'Cancelled by Trader',
};
const withGroups = { 'o.permId': '9000000003' };
const allGroups = Object.keys(GROUPS);

// Server messages: name, description, fields, the values @stoqey/ib must decode (null: none).
const serverMessages = [
  ['completedOrder-Filled',
    'completedOrder AAPL STK SMART USD: BUY LMT 100 @ 187.45 DAY account DU1234567 permId 9000000001 status Filled, filled 100, completed 20250102 14:31:05 UTC "Filled"',
    layoutFields({}, []), expectedValues({})],
  ['completedOrder-Cancelled',
    'completedOrder AAPL STK SMART USD: SELL LMT 100 @ 190 GTC account DU1234567 permId 9000000002 status Cancelled, filled 40, completed 20250102 15:02:10 UTC "Cancelled by Trader"',
    layoutFields(cancelled, []), expectedValues(cancelled)],
  ['completedOrder-distinct',
    'completedOrder with a distinct value in every plain field, optional groups closed (alignment test; not realistic data)',
    layoutFields(distinctOverrides(), []), expectedValues(distinctOverrides())],
  ['completedOrder-groups',
    'completedOrder as completedOrder-Filled (permId 9000000003) with every optional group open: delta-neutral order, one combo leg and leg price, one smart-routing param, scale fields, hedge, delta-neutral contract, an algo with one param, one price condition (not realistic data)',
    layoutFields(withGroups, allGroups), expectedValues(withGroups)],
  ['completedOrdersEnd', 'completedOrdersEnd (no further fields)', ['102'], null],
];

const clientRequests = [
  ['reqCompletedOrders-apiOnly', 'reqCompletedOrders apiOnly=true', (ib) => ib.reqCompletedOrders(true)],
  ['reqCompletedOrders-all', 'reqCompletedOrders apiOnly=false', (ib) => ib.reqCompletedOrders(false)],
];

function frame(fields) {
  const payload = Buffer.concat(fields.map((f) => Buffer.concat([Buffer.from(f, 'utf8'), Buffer.from([0])])));
  const head = Buffer.alloc(4);
  head.writeUInt32BE(payload.length);
  return Buffer.concat([head, payload]);
}

function writeVector(name, description, direction, fields, bytes) {
  const text = [
    `# ${description}`,
    `direction: ${direction}`,
    `server-version: ${VERSION}`,
    `fields: ${JSON.stringify(fields)}`,
    `hex: ${bytes.toString('hex')}`,
    '',
  ].join('\n');
  const prefix = direction === 'client->server' ? 'c2s' : 's2c';
  fs.writeFileSync(path.join(outDir, `${prefix}_v${VERSION}_${name}.txt`), text);
}

let failures = 0;
function check(name, ok, detail) {
  if (!ok) failures += 1;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ' ' + JSON.stringify(detail)}`);
}

const events = [];
const clientFrames = [];
let socket;
let buffer = Buffer.alloc(0);
let greeted = false;

function onData(chunk) {
  buffer = Buffer.concat([buffer, chunk]);
  if (!greeted) {
    if (buffer.length < 8) return;
    const length = buffer.readUInt32BE(4);
    if (buffer.length < 8 + length) return;
    buffer = buffer.subarray(8 + length);
    greeted = true;
    socket.write(frame([`${VERSION}`, '20250102 09:30:00 EST']));
  }
  while (buffer.length >= 4) {
    const length = buffer.readUInt32BE(0);
    if (buffer.length < 4 + length) return;
    const bytes = buffer.subarray(0, 4 + length);
    buffer = buffer.subarray(4 + length);
    const fields = bytes.subarray(4, bytes.length - 1).toString('utf8').split('\0');
    if (fields[0] === '71') {  // startApi
      socket.write(frame(['15', '1', 'DU1234567']));
      socket.write(frame(['9', '1', '1001']));
    } else {
      clientFrames.push({ fields, bytes: Buffer.from(bytes) });
    }
  }
}

const server = net.createServer((s) => {
  socket = s;
  s.on('data', onData);
});

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

function decodedValues(expected, contract, order, state) {
  const from = { c: contract, o: order, s: state };
  const got = {};
  for (const key of Object.keys(expected)) {
    const [where, property] = key.split('.');
    got[key] = from[where][property];
  }
  return got;
}

async function main() {
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  const ib = new IBApi({ host: '127.0.0.1', port, clientId: 2001 });
  ib.on(EventName.completedOrder, (contract, order, state) => events.push(['completedOrder', contract, order, state]));
  ib.on(EventName.completedOrdersEnd, () => events.push(['completedOrdersEnd']));
  ib.on(EventName.error, (err, code, id) => events.push(['error', id, code, String((err && err.message) || err)]));

  const ready = new Promise((r) => ib.once(EventName.nextValidId, r));
  ib.connect();
  await ready;

  for (const [name, description, send] of clientRequests) {
    const before = clientFrames.length;
    send(ib);
    for (let i = 0; i < 100 && clientFrames.length === before; ++i) await wait(20);
    check(`captured ${name}`, clientFrames.length === before + 1, clientFrames.length - before);
    const captured = clientFrames[before];
    if (captured) writeVector(name, description, 'client->server', captured.fields, captured.bytes);
  }

  for (const [name, description, fields, expected] of serverMessages) {
    events.length = 0;
    const bytes = frame(fields);
    socket.write(bytes);
    for (let i = 0; i < 100 && events.length < 1; ++i) await wait(10);
    await wait(30);  // anything beyond the expected event (a decoding complaint) arrives too
    if (expected === null) {
      check(`decoded ${name}`, JSON.stringify(events) === JSON.stringify([['completedOrdersEnd']]), events);
    } else {
      const one = events.length === 1 && events[0][0] === 'completedOrder';
      const got = one ? decodedValues(expected, events[0][1], events[0][2], events[0][3]) : events;
      const same = one && Object.keys(expected).every((k) => Object.is(got[k], expected[k]));
      check(`decoded ${name}`, same, { got, expected });
    }
    writeVector(name, description, 'server->client', fields, bytes);
  }
  ib.disconnect();
  server.close();
  console.log(failures === 0 ? 'all checks passed' : `${failures} checks failed`);
  process.exit(failures === 0 ? 0 : 1);
}

main().catch((e) => {
  console.log(`FAIL ${e.stack}`);
  process.exit(1);
});
