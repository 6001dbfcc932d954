// Flags: --experimental-worker --abort-on-uncaught-exception
'use strict';
// With --abort-on-uncaught-exception a worker's uncaught exception still goes to its parent:
// the worker's Environment does not abort the process.
const { assert, run, runWorker } = require('./wt-fixture');

run([
  ['a worker exception is reported, not an abort', async () => {
    const { code, errors } = await runWorker('throw new RangeError("from the worker")').ended;
    assert.strictEqual(code, 1);
    assert.strictEqual(errors[0].message, 'from the worker');
  }],
]);
