// Makes the historical-data vectors of tests/tws/vectors with @stoqey/ib, the independent TWS API
// client: a capture server on 127.0.0.1 answers its handshake at server version 193, records the
// exact bytes of the day's one-minute bar requests it sends (a stock's trades, a currency pair's
// midpoints, SMART as every request), then sends it each server message — a day of bars, an empty
// day, the pacing refusal — and checks that it decodes to the intended values with no field left
// over. Writes one vector file per message and exits non-zero when any check failed.
// Usage: NODE_PATH=<node_modules> node capture_historical_data.js <vector dir>
'use strict';
const path = require('path');
const { run, EventName } = require(path.join(__dirname, 'capture_harness.js'));

const outDir = process.argv[2];
const REQ = 9101;

// Server messages: name, description, fields, and what @stoqey/ib must report for them.
// Bar times in seconds since the epoch (formatDate 2); volume and WAP are decimals.
const serverMessages = [
  ['historicalData', `historicalData reqId=${REQ} 2 bars from 20250102 14:30:00 to 14:31:00 UTC, then the end`,
    ['17', `${REQ}`, '20250102-14:30:00', '20250102-14:32:00', '2',
      '1735828200', '187.45', '187.9', '187.3', '187.6', '12500', '187.61', '48',
      '1735828260', '187.6', '187.65', '187.1', '187.2', '9800', '187.35', '37'],
    [['historicalData', REQ, '1735828200', 187.45, 187.9, 187.3, 187.6, 12500, 48, 187.61],
     ['historicalData', REQ, '1735828260', 187.6, 187.65, 187.1, 187.2, 9800, 37, 187.35],
     ['historicalData', REQ, 'finished-20250102-14:30:00-20250102-14:32:00', -1, -1, -1, -1, -1, -1, -1]]],
  ['historicalData-fx', `historicalData reqId=${REQ + 1} 1 midpoint bar of EUR.USD at five decimals, no volume (-1), no WAP (-1), count -1`,
    ['17', `${REQ + 1}`, '20250102-14:30:00', '20250102-14:31:00', '1',
      '1735828200', '1.08345', '1.08362', '1.08331', '1.08357', '-1', '-1', '-1'],
    [['historicalData', REQ + 1, '1735828200', 1.08345, 1.08362, 1.08331, 1.08357, -1, -1, -1],
     ['historicalData', REQ + 1, 'finished-20250102-14:30:00-20250102-14:31:00', -1, -1, -1, -1, -1, -1, -1]]],
  ['historicalData-empty', `historicalData reqId=${REQ} no bars`,
    ['17', `${REQ}`, '20250102-14:30:00', '20250102-14:30:00', '0'],
    [['historicalData', REQ, 'finished-20250102-14:30:00-20250102-14:30:00', -1, -1, -1, -1, -1, -1, -1]]],
  ['error-history-162-pacing', `error id=${REQ} code=162 (historical data pacing violation)`,
    ['4', '2', `${REQ}`, '162', 'Historical Market Data Service error message:Historical data request pacing violation', ''],
    [['error', REQ, 162]]],
  ['error-history-162-nodata', `error id=${REQ} code=162 (historical data query returned no data)`,
    ['4', '2', `${REQ}`, '162', 'Historical Market Data Service error message:HMDS query returned no data: AAPL@SMART Trades', ''],
    [['error', REQ, 162]]],
];

// Client requests, in the order they are sent, with the description each vector gets.
const stock = { conId: 265598, symbol: 'AAPL', secType: 'STK', lastTradeDateOrContractMonth: '', strike: 0,
  right: '', multiplier: '', exchange: 'SMART', primaryExch: 'NASDAQ', currency: 'USD', localSymbol: '',
  tradingClass: '' };
const pair = { conId: 12087792, symbol: 'EUR', secType: 'CASH', lastTradeDateOrContractMonth: '', strike: 0,
  right: '', multiplier: '', exchange: 'SMART', primaryExch: '', currency: 'USD', localSymbol: '',
  tradingClass: '' };
const clientRequests = [
  ['reqHistoricalData-TRADES', `reqHistoricalData reqId=${REQ} conId 265598 AAPL SMART/NASDAQ USD: end now, "1 D" of "1 min" TRADES, regular hours, dates as epoch seconds, not kept up to date`,
    (ib) => ib.reqHistoricalData(REQ, stock, '', '1 D', '1 min', 'TRADES', 1, 2, false)],
  ['reqHistoricalData-MIDPOINT', `reqHistoricalData reqId=${REQ + 1} conId 12087792 EUR CASH SMART USD: end now, "1 D" of "1 min" MIDPOINT, all hours, dates as epoch seconds, not kept up to date`,
    (ib) => ib.reqHistoricalData(REQ + 1, pair, '', '1 D', '1 min', 'MIDPOINT', 0, 2, false)],
];

run({
  outDir,
  clientRequests,
  serverMessages,
  listen: (ib, events) => {
    ib.on(EventName.historicalData, (id, time, open, high, low, close, volume, count, wap) =>
      events.push(['historicalData', id, time, open, high, low, close, volume, count, wap]));
  },
});
