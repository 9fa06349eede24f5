// node's JSON.parse alone on the QUOTE frames decode_bench feeds its decoder, for comparison:
//   decode_bench --dump-quote-frames=frames.txt && node bench/node_json_parse.js frames.txt
// Prints {"frames_per_second": N}: the median of timed rounds, in wall time.
'use strict';
const fs = require('fs');

const WARMUP_NS = 1_000_000_000n;
const ROUND_NS = 1_000_000_000n;
const ROUNDS = 7;

const path = process.argv[2];
if (!path) {
  console.error('usage: node node_json_parse.js FRAMES_FILE');
  process.exit(2);
}
// Each line is "len|json"; only the JSON part is parsed, as the length is read without a parser.
const frames = fs.readFileSync(path, 'utf8').split('\n').filter((line) => line.length > 0)
  .map((line) => line.slice(line.indexOf('|') + 1));
if (frames.length === 0) {
  console.error(`no frames in ${path}`);
  process.exit(1);
}

let sink = 0;  // every parse's bids feed it, so no parse can be dropped

// Parses frames in order for at least `budget` ns; answers [frames parsed, ns taken].
function round(budget) {
  const start = process.hrtime.bigint();
  let parsed = 0;
  let elapsed = 0n;
  do {
    for (let i = 0; i < frames.length; ++i) {
      const message = JSON.parse(frames[i]);
      sink += message.body[0].bid;
    }
    parsed += frames.length;
    elapsed = process.hrtime.bigint() - start;
  } while (elapsed < budget);
  return [parsed, elapsed];
}

round(WARMUP_NS);
const rates = [];
for (let r = 0; r < ROUNDS; ++r) {
  const [parsed, elapsed] = round(ROUND_NS);
  rates.push(parsed / (Number(elapsed) / 1e9));
}
rates.sort((a, b) => a - b);
if (!Number.isFinite(sink)) process.exit(1);
console.log(JSON.stringify({ frames_per_second: rates[Math.floor(rates.length / 2)] }));
