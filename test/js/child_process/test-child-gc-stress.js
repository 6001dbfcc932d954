// Env: ZELK_GC_STRESS=1
'use strict';
// The process bindings while the collector runs all the time: input and options read while
// objects move, results built from collected output, exit callbacks on handles that only the
// ChildProcess keeps.
const { assert, readAll, closed, run } = require('./cp-fixture');
const { spawn, spawnSync } = require('child_process');

run([
  ['synchronous runs', async () => {
    for (let i = 0; i < 5; i++) {
      const input = Buffer.alloc(70000 + i, 'abc');
      const r = spawnSync('cat', { input, env: { N: String(i) } });
      assert.strictEqual(r.status, 0);
      assert.ok(r.stdout.equals(input));
    }
  }],
  ['asynchronous runs', async () => {
    for (let i = 0; i < 5; i++) {
      const child = spawn('/bin/sh', ['-c', 'cat; exit $N'], { env: { N: String(i) } });
      const out = readAll(child.stdout);
      child.stdin.end('x'.repeat(1000));
      assert.strictEqual((await closed(child)).code, i);
      assert.strictEqual((await out).length, 1000);
    }
  }],
], 60000);
