// Flags: --experimental-worker
'use strict';
// Workers from start to end: thread ids (nested workers included), 'online' and messages
// before 'exit', the exit codes, terminate() of a busy worker, the worker kept alive by its
// listeners, and the inert Worker once it has ended.
const { assert, once, run, runWorker } = require('./wt-fixture');
const wt = require('worker_threads');

run([
  ['thread ids are unique across nested workers', async () => {
    assert.deepStrictEqual([wt.isMainThread, wt.threadId, wt.parentPort], [true, 0, null]);
    const { worker, ended } = runWorker(`
      const wt = require('worker_threads');
      const inner = new wt.Worker(
        'const wt = require("worker_threads"); wt.parentPort.postMessage([wt.threadId, wt.isMainThread])',
        { eval: true });
      inner.on('message', (seen) => wt.parentPort.postMessage([wt.threadId, inner.threadId, seen]));
    `);
    // The first worker of the process, and the one it starts.
    assert.strictEqual(worker.threadId, 1);
    const { code, messages } = await ended;
    assert.strictEqual(code, 0);
    assert.deepStrictEqual(messages, [[1, 2, [2, false]]]);
    assert.strictEqual(worker.threadId, -1);
  }],

  ['exit codes', async () => {
    const cases = [
      ['', 0],
      ['process.exitCode = 3', 3],
      ['process.exit(5); throw new Error("not reached")', 5],
      ['process.on("exit", () => { process.exitCode = 6; })', 6],
      ['throw new Error("uncaught")', 1],
    ];
    for (const [source, expected] of cases) {
      const { code } = await runWorker(source).ended;
      assert.strictEqual(code, expected, source);
    }
  }],

  ['online, then what the worker sent, then exit', async () => {
    const { ended } = runWorker(`
      const { parentPort, workerData } = require('worker_threads');
      for (const n of workerData) parentPort.postMessage(n * 2);
      process.exit(0);
    `, { workerData: [1, 2, 3] });
    const { code, events, messages } = await ended;
    assert.strictEqual(code, 0);
    assert.deepStrictEqual(messages, [2, 4, 6]);
    assert.deepStrictEqual(events, ['online', 'message', 'message', 'message', 'exit']);
  }],

  ['terminate() ends an endless loop and returns after the thread', async () => {
    const { worker, ended } = runWorker('for (;;) {}');
    await once(worker, 'online');
    let reported;
    worker.terminate((err, code) => {
      reported = [err, code];
    });
    // The thread has been joined and 'exit' emitted before terminate() returns.
    assert.deepStrictEqual(reported, [null, 1]);
    assert.strictEqual((await ended).code, 1);
    // An ended Worker does nothing any more.
    assert.strictEqual(worker.threadId, -1);
    worker.terminate(() => assert.fail('called after the end'));
    worker.ref();
    worker.unref();
    worker.postMessage('nobody listens');
  }],

  ['terminate() right after new Worker()', async () => {
    const { worker, ended } = runWorker('for (;;) {}');
    worker.terminate();
    assert.strictEqual((await ended).code, 1);
  }],

  ['a worker lives as long as its parentPort listener', async () => {
    const { worker, ended } = runWorker(`
      const { parentPort } = require('worker_threads');
      parentPort.on('message', function onMessage(m) {
        parentPort.postMessage('echo ' + m);
        if (m === 'last') parentPort.removeListener('message', onMessage);
      });
    `);
    worker.postMessage('first');
    worker.postMessage('last');
    const { code, messages } = await ended;
    assert.strictEqual(code, 0);
    assert.deepStrictEqual(messages, ['echo first', 'echo last']);
  }],

  ['a file worker and its relative requires', async () => {
    const fs = require('fs');
    fs.writeFileSync('dep.js', 'module.exports = 40;');
    fs.writeFileSync('worker.js', `
      const { parentPort } = require('worker_threads');
      parentPort.postMessage([require('./dep') + 2, __filename, process.argv[1]]);
    `);
    const { code, messages } = await runWorker('./worker.js', { eval: false }).ended;
    const file = require('path').resolve('worker.js');
    assert.strictEqual(code, 0);
    assert.deepStrictEqual(messages, [[42, file, file]]);
  }],
]);
