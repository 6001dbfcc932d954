// Flags: --experimental-worker
// Env: ZELK_GC_STRESS=1
'use strict';
// A few workers while the collector runs all the time, in parent and children: messages with
// nested values, transferred buffers and ports, SharedArrayBuffer partners whose buffers are
// collected, and errors rebuilt in the parent.
const { assert, once, run, runWorker } = require('./wt-fixture');
const { MessageChannel } = require('worker_threads');

run([
  ['round trips with buffers, ports and shared memory', async () => {
    const shared = new SharedArrayBuffer(4);
    const workers = [];
    for (let w = 0; w < 3; w++) {
      const { worker, ended } = runWorker(`
        const { parentPort, workerData } = require('worker_threads');
        parentPort.on('message', ({ n, buffer, port, list }) => {
          Atomics.add(new Int32Array(workerData), 0, 1);
          const bytes = new Uint8Array(buffer);
          port.postMessage({ n, sum: bytes.reduce((a, b) => a + b, 0), list: list.map((x) => x.v * 2) });
          port.close();
          if (n === 9) parentPort.close();
        });
      `, { workerData: shared });
      workers.push(ended);
      for (let n = 0; n < 10; n++) {
        const buffer = new Uint8Array(300 + n).fill(1).buffer;
        const { port1, port2 } = new MessageChannel();
        const reply = once(port1, 'message');
        worker.postMessage({ n, buffer, port: port2, list: [{ v: n }, { v: 1 }] }, [buffer, port2]);
        const [value] = await reply;
        assert.deepStrictEqual(value, { n, sum: 300 + n, list: [n * 2, 2] });
        port1.close();
      }
    }
    for (const { code } of await Promise.all(workers)) assert.strictEqual(code, 0);
    assert.strictEqual(Atomics.load(new Int32Array(shared), 0), 30);
  }],

  ['errors rebuilt under collection', async () => {
    const { code, errors } = await runWorker(`
      const garbage = [];
      for (let i = 0; i < 2000; i++) garbage.push({ i, s: 'x' + i });
      const e = new TypeError('after garbage');
      e.list = garbage.slice(0, 5).map((g) => g.s);
      throw e;
    `).ended;
    assert.strictEqual(code, 1);
    assert.strictEqual(Object.getPrototypeOf(errors[0]), TypeError.prototype);
    assert.deepStrictEqual(errors[0].list, ['x0', 'x1', 'x2', 'x3', 'x4']);
  }],
], 120000);
