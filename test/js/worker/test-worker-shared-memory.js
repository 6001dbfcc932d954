// Flags: --experimental-worker --expose-gc
'use strict';
// SharedArrayBuffers across threads: eight workers adding to one counter with Atomics.add
// reach the exact total; Atomics.wait and Atomics.notify pair up across threads both ways; a
// buffer a worker received and posts onwards is the same memory; the memory outlives the
// buffer and thread it came from.
const { assert, once, run, runWorker } = require('./wt-fixture');

run([
  ['eight workers add to one counter', async () => {
    const shared = new SharedArrayBuffer(4);
    const counter = new Int32Array(shared);
    const rounds = 50000;
    const workers = [];
    for (let i = 0; i < 8; i++) {
      workers.push(runWorker(`
        const { workerData: { shared, rounds } } = require('worker_threads');
        const counter = new Int32Array(shared);
        for (let i = 0; i < rounds; i++) Atomics.add(counter, 0, 1);
      `, { workerData: { shared, rounds } }).ended);
    }
    for (const { code } of await Promise.all(workers)) assert.strictEqual(code, 0);
    assert.strictEqual(Atomics.load(counter, 0), 8 * rounds);
  }],

  ['wait and notify across threads', async () => {
    // Each side notifies until the other is really waiting, so both waits end with "ok".
    const shared = new SharedArrayBuffer(8);
    const cells = new Int32Array(shared);
    const wakeWaiter = `(cells, index) => {
      const deadline = Date.now() + 10000;
      while (Atomics.notify(cells, index, 1) === 0) {
        if (Date.now() > deadline) throw new Error('nobody waits on ' + index);
      }
    }`;
    const { worker, ended } = runWorker(`
      const { parentPort, workerData } = require('worker_threads');
      const cells = new Int32Array(workerData);
      parentPort.postMessage('ready');
      const woken = Atomics.wait(cells, 0, 0, 10000);
      (${wakeWaiter})(cells, 1);
      parentPort.postMessage(woken);
    `, { workerData: shared });
    await once(worker, 'message');
    eval(wakeWaiter)(cells, 0);
    // This thread blocks until the worker wakes it.
    assert.strictEqual(Atomics.wait(cells, 1, 0, 10000), 'ok');
    const { code, messages } = await ended;
    assert.strictEqual(code, 0);
    assert.deepStrictEqual(messages, ['ready', 'ok']);
  }],

  ['shared onwards, and alive after its sender is gone', async () => {
    // A worker makes the buffer, sends it here and ends; its isolate is gone afterwards.
    const first = runWorker(`
      const { parentPort } = require('worker_threads');
      const shared = new SharedArrayBuffer(16);
      new Int32Array(shared)[0] = 1234;
      parentPort.postMessage(shared);
    `);
    const { code, messages: [shared] } = await first.ended;
    assert.strictEqual(code, 0);
    global.gc();
    const cells = new Int32Array(shared);
    assert.strictEqual(cells[0], 1234);

    // Passed on by a second worker to a third through a channel of their own: one memory.
    const relay = runWorker(`
      const { parentPort, Worker, workerData } = require('worker_threads');
      const third = new Worker(
        'const { parentPort, workerData } = require("worker_threads");' +
        'parentPort.once("message", (s) => { Atomics.add(new Int32Array(s), 0, 1); parentPort.postMessage(s === workerData); });',
        { eval: true, workerData });
      third.postMessage(workerData);
      third.on('message', (same) => parentPort.postMessage(same));
    `, { workerData: shared });
    const result = await relay.ended;
    assert.strictEqual(result.code, 0);
    // One buffer object per message: the two arrivals are distinct objects over one memory.
    assert.deepStrictEqual(result.messages, [false]);
    assert.strictEqual(Atomics.load(cells, 0), 1235);
  }],
]);
