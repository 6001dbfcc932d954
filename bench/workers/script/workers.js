// The runtime's side of bench_workers (bench/workers/workers_baseline.cc), which runs this
// script with --experimental-worker and prints each figure beside its baseline: round trips of
// a small object between this thread and a worker per second; the time a 64 MiB ArrayBuffer
// takes to go to a worker and back, in the transfer list both ways (median of several); the
// time from new Worker() to its 'online' event (median of several).
'use strict';
const { Worker } = require('worker_threads');

const kSeconds = 1.5;
const kRuns = 11;

function seconds() {
  const [s, ns] = process.hrtime();
  return s + ns / 1e9;
}

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

// A worker that answers every message with itself, ArrayBuffers transferred back.
function echoWorker() {
  return new Worker(`
    const { parentPort } = require('worker_threads');
    parentPort.on('message', (m) => parentPort.postMessage(m, m instanceof ArrayBuffer ? [m] : []));
  `, { eval: true });
}

function roundTrips(next) {
  const worker = echoWorker();
  const message = { id: 1, name: 'small', list: [1, 2, 3] };
  worker.once('online', () => {
    let count = 0;
    const start = seconds();
    worker.on('message', () => {
      count++;
      const elapsed = seconds() - start;
      if (elapsed < kSeconds) return worker.postMessage(message);
      console.log(`round trips: ${(count / elapsed).toFixed(0)} per second`);
      worker.terminate();
      next();
    });
    worker.postMessage(message);
  });
}

// One buffer goes there and back again and again: no buffer is made or freed meanwhile, so
// the figure is the two transfers alone.
function transfers(next) {
  const worker = echoWorker();
  const times = [];
  let buffer = new ArrayBuffer(64 * 1024 * 1024);
  new Uint8Array(buffer).fill(1);
  worker.once('online', function post() {
    const start = seconds();
    worker.postMessage(buffer, [buffer]);
    if (buffer.byteLength !== 0) throw new Error('not moved');
    worker.once('message', (back) => {
      times.push(seconds() - start);
      buffer = back;
      if (buffer.byteLength !== 64 * 1024 * 1024) throw new Error('not moved back');
      if (times.length < kRuns) return post();
      console.log(`transfer 64 MiB there and back: ${(median(times) * 1e3).toFixed(3)} ms`);
      worker.terminate();
      next();
    });
  });
}

function startUps(next) {
  const times = [];
  (function start() {
    const begin = seconds();
    const worker = new Worker('', { eval: true });
    worker.once('online', () => times.push(seconds() - begin));
    worker.once('exit', () => {
      if (times.length < kRuns) return start();
      console.log(`worker online: ${(median(times) * 1e3).toFixed(2)} ms`);
      next();
    });
  })();
}

roundTrips(() => transfers(() => startUps(() => {})));
