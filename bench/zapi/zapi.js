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

const median = (list) => [...list].sort((a, b) => a - b)[list.length >> 1];

// Seconds per call of each side, measured in alternating batches of kBatch calls so that both
// see the same machine (a loaded one changes speed by the second); the ratio is the median of
// the ratios of neighbouring batches.
function measurePair(zapiFn, engineFn) {
  zapiFn();
  engineFn();
  const zapiTimes = [];
  const engineTimes = [];
  const ratios = [];
  const start = clock();
  do {
    let t = clock();
    zapiFn();
    const z = (clock() - t) / kBatch;
    t = clock();
    engineFn();
    const e = (clock() - t) / kBatch;
    zapiTimes.push(z);
    engineTimes.push(e);
    ratios.push(z / e);
  } while (clock() - start < 2 * seconds);
  return { zapi: median(zapiTimes), engine: median(engineTimes), ratio: median(ratios) };
}

// Each side gets loops compiled from their own source, so that the engine's call sites never
// see the other side's functions.
function adds(addon) {
  const loop = new Function('add', 'n', `
    let sum = 0;
    for (let i = 0; i < n; i++) sum = add(sum, 1);
    if (sum !== n) throw new Error('add gave ' + sum);`);
  return () => loop(addon.add, kBatch);
}

function increments(addon) {
  const counter = new addon.Counter();
  const loop = new Function('counter', 'n', `
    let last = 0;
    for (let i = 0; i < n; i++) last = counter.inc();
    if (last <= 0) throw new Error('inc gave nothing');`);
  return () => loop(counter, kBatch);
}

function row(name, { zapi: zapiTime, engine: engineTime, ratio }) {
  const perSecond = (t) => (1 / t / 1e6).toFixed(2).padStart(7);
  console.log(`${name.padEnd(26)} Z-API ${perSecond(zapiTime)} M calls/s   engine API ` +
              `${perSecond(engineTime)} M calls/s   ${ratio.toFixed(2)}x the engine API's time` +
              `${ratio <= 1.5 ? '' : '   (above the 1.5x target)'}`);
}

for (const [name, make] of [['add(a, b)', adds], ['wrapped method (unwrap)', increments]]) {
  row(name, measurePair(make(zapi), make(engine)));
}
