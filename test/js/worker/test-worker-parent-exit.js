// Flags: --experimental-worker
'use strict';
// A process that ends while its workers (and theirs) still run: at the natural end of its
// loop, through process.exit(), and through an uncaught exception, with workers looping,
// waiting in Atomics.wait or idle on timers. Each ends with its own code and no more output.
const assert = require('assert');
const { spawnSync } = require('child_process');
const { Worker } = require('worker_threads');

// Each says it started just before it gets busy.
const started = "require('worker_threads').parentPort.postMessage('started');";
const busy = {
  loop: `${started} for (;;) {}`,
  wait: `${started} Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0)`,
  // Told to stop while native code runs, which looks for no termination, and only then
  // blocking: nothing between the request and the wait sees the request.
  lateWait: `const text = 'a'.repeat(1 << 23);
             ${started}
             text.indexOf('ab'); text.indexOf('ab'); text.indexOf('ab'); text.indexOf('ab');
             Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0)`,
  timer: `${started} setInterval(() => {}, 1000)`,
  nested: `new (require('worker_threads').Worker)('for (;;) {}', { eval: true });
           ${started} setInterval(() => {}, 1000)`,
};

// Starts one worker of each kind and calls `then` once all of them have started.
function startAll(then) {
  const workers = [];
  let running = 0;
  for (const source of Object.values(busy)) {
    const worker = new Worker(source, { eval: true });
    worker.once('message', () => {
      if (++running === workers.length) then(workers);
    });
    workers.push(worker);
  }
}

const mode = process.argv[2];
if (mode !== undefined) {
  process.on('exit', (code) => process.stdout.write(`exit ${code}\n`));
  startAll((workers) => {
    if (mode === 'natural') {
      for (const worker of workers) worker.unref();
    } else if (mode === 'exit') {
      process.exit(4);
    } else {
      throw new Error('main thread gives up');
    }
  });
  return;
}

for (const [name, status] of [['natural', 0], ['exit', 4], ['throw', 1]]) {
  const r = spawnSync(process.execPath, ['--experimental-worker', __filename, name],
                      { timeout: 30000 });
  assert.strictEqual(r.signal, null, `${name}: ${r.stderr}`);
  assert.strictEqual(r.status, status, `${name}: ${r.stderr}`);
  assert.strictEqual(r.stdout.toString(), `exit ${status}\n`, name);
}
