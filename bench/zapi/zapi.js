// Calls per second of native functions through the Z-API beside the same functions as a
// versioned addon on the engine API, in one run: add(a, b) (two number reads and a number
// made), and a wrapped class's method (zapi_unwrap on every call) beside an internal field.
// The target is at most 1.5x the engine API's time per call.
//
//   zelk-test bench/zapi/zapi.js [seconds per case]
'use strict';
const path = require('path');

const seconds = Number(process.argv[2]) || 0.5;
const dir = path.join(path.dirname(process.execPath), 'bench', 'zapi');
const zapi = require(path.join(dir, 'bench_zapi_addon.zelk'));
const engine = require(path.join(dir, 'bench_engine_addon.zelk'));

const kBatch = 100000;

function clock() {
  const [s, ns] = process.hrtime();
  return s + ns / 1e9;
}

// Median seconds per call over batches of kBatch calls.
function measure(fn) {
  fn();
  const times = [];
  const start = clock();
  let last = start;
  do {
    fn();
    const t = clock();
    times.push((t - last) / kBatch);
    last = t;
  } while (last - start < seconds);
  times.sort((a, b) => a - b);
  return times[times.length >> 1];
}

function adds(addon) {
  const add = addon.add;
  return () => {
    let sum = 0;
    for (let i = 0; i < kBatch; i++) sum = add(sum, 1);
    if (sum !== kBatch) throw new Error(`add gave ${sum}`);
  };
}

function increments(addon) {
  const counter = new addon.Counter();
  return () => {
    let last = 0;
    for (let i = 0; i < kBatch; i++) last = counter.inc();
    if (last <= 0) throw new Error('inc gave nothing');
  };
}

function row(name, zapiTime, engineTime) {
  const perSecond = (t) => (1 / t / 1e6).toFixed(2).padStart(7);
  const ratio = zapiTime / engineTime;
  console.log(`${name.padEnd(26)} Z-API ${perSecond(zapiTime)} M calls/s   engine API ` +
              `${perSecond(engineTime)} M calls/s   ${ratio.toFixed(2)}x the engine API's time` +
              `${ratio <= 1.5 ? '' : '   (above the 1.5x target)'}`);
}

for (const [name, make] of [['add(a, b)', adds], ['wrapped method (unwrap)', increments]]) {
  // Interleaved, so that both sides see the same machine.
  const zapiTimes = [];
  const engineTimes = [];
  for (let round = 0; round < 3; round++) {
    zapiTimes.push(measure(make(zapi)));
    engineTimes.push(measure(make(engine)));
  }
  const best = (list) => Math.min(...list);
  row(name, best(zapiTimes), best(engineTimes));
}
