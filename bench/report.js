// Prints the benchmark figures against their budgets, one line each:
//   name value unit budget PASS|FAIL|report
// Reads the Google Benchmark JSON files, node's JSON.parse figures and ztx-probe's figures that
// scripts/bench.sh wrote into one directory (its only argument). A timing benchmark ran several
// times ("<label>.<run>.json"): each run gives the median of its repetitions, and the figure is
// the best of those medians (the lowest time, the highest rate) — the run the machine disturbed
// least. Exits 1 when a budget failed.
'use strict';
const fs = require('fs');
const path = require('path');

const dir = process.argv[2];
const load = (name) => {
  try {
    // Google Benchmark writes NaN (not JSON) for the spread of a counter that never varies.
    const text = fs.readFileSync(path.join(dir, name), 'utf8');
    return JSON.parse(text.replace(/:\s*-?(nan|NaN|inf|Infinity)\b/g, ': null'));
  } catch (e) {
    return null;
  }
};

// Every run's results of one label: "<label>.<n>.json", or "<label>.json" for a single run.
const runsOf = (label) => {
  const pattern = new RegExp(`^${label}(\\.\\d+)?\\.json$`);
  return fs.readdirSync(dir).filter((name) => pattern.test(name)).map(load).filter(Boolean);
};

// The best of the values, `better` being 'min' or 'max'; NaN when there is none.
const best = (values, better) => {
  const finite = values.filter((v) => typeof v === 'number' && Number.isFinite(v));
  if (finite.length === 0) return NaN;
  return better === 'min' ? Math.min(...finite) : Math.max(...finite);
};

// The median of a benchmark's repetitions (or its single run) in one result file: one field.
function median(data, run, field) {
  // Names carry suffixes such as "/repeats:5/real_time".
  const named = (b) => {
    const base = b.run_name || b.name;
    return base === run || base.startsWith(run + '/');
  };
  const runs = data.benchmarks.filter((b) => named(b) && !b.error_occurred);
  const chosen = runs.find((b) => b.aggregate_name === 'median') || runs.find((b) => !b.aggregate_name);
  if (!chosen) return NaN;
  let value = chosen[field];
  if (field.endsWith('_time')) {
    const scale = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[chosen.time_unit];
    value *= scale;  // milliseconds
  }
  return value === undefined ? NaN : value;
}

// A benchmark figure over every run of `label`: times and sizes at their lowest, rates at their
// highest unless `better` says otherwise.
function figure(label, run, field, better = field === 'items_per_second' ? 'max' : 'min') {
  return best(runsOf(label).map((data) => median(data, run, field)), better);
}

// A figure of ztx-probe's runs: a time at its best (lowest) over the runs, a memory figure at
// its highest over the runs that measured it (a busy machine does not disturb memory, and the
// figure must hold in each run).
const probeRuns = runsOf('probe');
const probeFigure = (field, kind) =>
  best(probeRuns.map((run) => run[field]), kind === 'memory' ? 'max' : 'min');
const nodeRate = best(runsOf('node').map((n) => n.frames_per_second), 'max');

const quoteRate = figure('decode', 'BM_QuoteFrameToState', 'items_per_second');
const mixRate = figure('decode', 'BM_MixFrameToState', 'items_per_second');
const frame10k = figure('render', 'frame_time/10000', 'real_time');
const frame1k = figure('render', 'frame_time/1000', 'real_time');
const frameChart = figure('render', 'frame_watchlist_chart', 'real_time');
// In milliseconds, as every time is read; reported in nanoseconds.
const candleNs = figure('render', 'chart_candle_update', 'real_time') * 1e6;
const unchangedBytes = figure('render', 'unchanged_frame_bytes', 'bytes');
const oneQuoteBytes = figure('render', 'one_quote_change_bytes', 'bytes');
const compactBytes = figure('orders', 'BM_SessionOrdersOfADay', 'bytes_per_session_order');
const fullBytes = figure('orders', 'BM_FullOrdersOfADay', 'bytes_per_full_order');
const orderMs = figure('wire', 'BM_PlaceOrderRoundTrip', 'real_time');
const bareMs = figure('wire_bare', 'BM_TwoBareRoundTrips', 'real_time');
const journalRate = figure('journal', 'BM_JournalUpserts', 'items_per_second');
const bareRate = figure('journal_bare', 'BM_BareUpserts', 'items_per_second');
const burstRate = figure('burst', 'BM_JournalBurst', 'items_per_second');
const bareBurstRate = figure('burst_bare', 'BM_BareBurst', 'items_per_second');
const burstPeakMb = figure('burst', 'BM_JournalBurst', 'peak_mb');
const burstAfterMb = figure('burst', 'BM_JournalBurst', 'after_mb');
const bookDayOrdersMs = figure('book', 'BM_JournalDayOrders', 'real_time');
const bookDaySummaryMs = figure('book', 'BM_JournalDaySummary', 'real_time');
const bookExportRatio = figure('book', 'BM_JournalExport', 'ratio', 'max');
const bookExportRate = figure('book', 'BM_JournalExport', 'ours_rows_per_s', 'max');
const shellExportRate = figure('book', 'BM_JournalExport', 'shell_rows_per_s', 'max');
const historyFrameGapMs = figure('book', 'BM_FrameGapHistory', 'gap_ms');

const rows = [
  ['decode_quote_frames_per_s', quoteRate, 'frames/s', null],
  ['node_json_parse_frames_per_s', nodeRate, 'frames/s', null],
  ['decode_quote_ratio', quoteRate / nodeRate, 'x', ['>=', 1.0]],
  ['decode_mix_rate', mixRate, 'frames/s', null],
  ['frame_10k_orders_ms', frame10k, 'ms', ['<=', 2]],
  ['frame_1k_orders_ms', frame1k, 'ms', null],
  ['frame_growth', frame10k / frame1k, 'x', ['<=', 12]],
  ['frame_watchlist_chart_ms', frameChart, 'ms', ['<=', 1.5]],
  ['frame_watchlist_chart_ratio', frameChart / frame10k, 'x', null],
  ['chart_candle_update_ns', candleNs, 'ns', null],
  ['bytes_unchanged_frame', unchangedBytes, 'bytes', ['<=', 0]],
  ['bytes_one_quote', oneQuoteBytes, 'bytes', ['<=', 64]],
  ['push_to_screen_p50_ms', probeFigure('push_to_screen_p50_ms', 'time'), 'ms', null],
  ['push_to_screen_p99_ms', probeFigure('push_to_screen_p99_ms', 'time'), 'ms', ['<=', 5]],
  ['push_to_screen_p50_50sym_ms', probeFigure('push_to_screen_p50_50sym_ms', 'time'), 'ms', null],
  ['push_to_screen_p99_50sym_ms', probeFigure('push_to_screen_p99_50sym_ms', 'time'), 'ms', ['<=', 5]],
  ['frame_during_order_ms', probeFigure('frame_during_order_ms', 'time'), 'ms', ['<=', 20]],
  ['order_round_trip_ms', orderMs, 'ms', null],
  ['two_bare_round_trips_ms', bareMs, 'ms', null],
  ['order_wire_ratio', orderMs / bareMs, 'x', ['<=', 1.5]],
  ['idle_cpu_percent', probeFigure('idle_cpu_percent', 'time'), '%', ['<=', 0.5]],
  ['rss_idle_mb', probeFigure('rss_idle_mb', 'memory'), 'MB', ['<=', 12]],
  ['idle_cpu_50sym_percent', probeFigure('idle_cpu_50sym_percent', 'time'), '%', ['<=', 0.5]],
  ['rss_idle_50sym_mb', probeFigure('rss_idle_50sym_mb', 'memory'), 'MB', ['<=', 14]],
  ['rss_100k_orders_mb', probeFigure('rss_100k_orders_mb', 'memory'), 'MB', ['<=', 64]],
  ['rss_after_burst_mb', probeFigure('rss_after_burst_mb', 'memory'), 'MB', ['<=', 64]],
  ['bytes_per_session_order', probeFigure('bytes_per_session_order', 'memory'), 'bytes', null],
  ['heap_per_session_order', compactBytes, 'bytes', null],
  ['heap_per_full_order', fullBytes, 'bytes', null],
  ['journal_upserts_per_s', journalRate, 'rows/s', null],
  ['bare_upserts_per_s', bareRate, 'rows/s', null],
  ['journal_ratio', journalRate / bareRate, 'x', ['>=', 0.8]],
  ['journal_burst_rows_per_s', burstRate, 'rows/s', ['>=', 100000]],
  ['bare_burst_rows_per_s', bareBurstRate, 'rows/s', null],
  ['journal_batch_ratio', burstRate / bareBurstRate, 'x', ['>=', 0.8]],
  ['journal_burst_peak_mb', burstPeakMb, 'MB', null],
  ['journal_after_burst_mb', burstAfterMb, 'MB', null],
  ['journal_day_orders_ms', bookDayOrdersMs, 'ms', ['<=', 20]],
  ['journal_day_summary_ms', bookDaySummaryMs, 'ms', ['<=', 30]],
  ['journal_export_rows_per_s', bookExportRate, 'rows/s', null],
  ['sqlite3_shell_export_rows_per_s', shellExportRate, 'rows/s', null],
  ['journal_export_ratio', bookExportRatio, 'x', ['>=', 1.0]],
  ['frame_gap_history_ms', historyFrameGapMs, 'ms', ['<=', 20]],
  ['startup_ms', probeFigure('startup_ms', 'time'), 'ms', ['<=', 30]],
];

const shown = (v) => {
  if (typeof v !== 'number' || !Number.isFinite(v)) return 'missing';
  if (Math.abs(v) >= 1000) return Math.round(v).toString();
  return Number(v.toPrecision(3)).toString();
};

let failed = false;
for (const [name, value, unit, budget] of rows) {
  if (!budget) {
    console.log(`${name} ${shown(value)} ${unit} report`);
    continue;
  }
  const [op, limit] = budget;
  const ok = typeof value === 'number' && Number.isFinite(value) && (op === '<=' ? value <= limit : value >= limit);
  failed = failed || !ok;
  console.log(`${name} ${shown(value)} ${unit} ${op}${limit} ${ok ? 'PASS' : 'FAIL'}`);
}
process.exit(failed ? 1 : 0);
