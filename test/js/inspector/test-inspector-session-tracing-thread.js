'use strict';
// A script session that records more trace events than half the trace buffer holds (1024 chunks
// of 64): the full half is flushed on the tracing thread, and its batch reaches the session's
// callback on the main thread, in order, before the batches of the stop.
const assert = require('assert');
const inspector = require('inspector');
const { performance } = require('perf_hooks');

const COUNT = 1024 * 64 + 5000;
const session = new inspector.Session();
session.connect();
let seen = 0;
let last = -1;
let ordered = true;
const log = [];
session.on('ZelkTracing.dataCollected', ({ params }) => {
  log.push('data');
  for (const event of params.value) {
    if (!event.name.startsWith('thread-mark-')) continue;
    const n = Number(event.name.slice('thread-mark-'.length));
    ordered = ordered && n > last;
    last = n;
    seen++;
  }
});
session.on('ZelkTracing.tracingComplete', () => log.push('complete'));
session.post('ZelkTracing.start',
             { traceConfig: { includedCategories: ['zelk.perf.usertiming'] } },
             (err) => assert.ifError(err));
for (let i = 0; i < COUNT; i++) performance.mark(`thread-mark-${i}`);
// The tracing thread's batch is delivered on a later turn of the loop; waiting for it (bounded)
// shows that it arrives without the stop.
const deadline = Date.now() + 20000;
(function waitForBatch() {
  if (seen === 0 && Date.now() < deadline) return setImmediate(waitForBatch);
  assert.ok(seen > 0, 'no batch before the stop');
  assert.ok(seen < COUNT, seen);
  session.post('ZelkTracing.stop', (err) => {
    assert.ifError(err);
    log.push('answer');
    assert.strictEqual(seen, COUNT);
    assert.ok(ordered);
    assert.deepStrictEqual(log.slice(-2), ['complete', 'answer']);
    session.disconnect();
  });
})();
