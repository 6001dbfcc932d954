'use strict';
// Thread-safe functions: bounded and unbounded queues, native producer threads, release and
// abort, and their finalizers.
const assert = require('assert');
const { run } = require('../common/cases');
const { addon, status } = require('./addons');

const t = require(addon('zapi_tsfn'));

// Collects what the function is called with until its finalizer says "finalized".
function deliveries(start) {
  return new Promise((resolve) => {
    const seen = [];
    start((item) => {
      seen.push(item);
      if (item === 'finalized') resolve(seen);
    });
  });
}

const turn = () => new Promise((resolve) => setImmediate(resolve));

run([
  ['a full queue refuses non-blocking calls', async () => {
    let statuses;
    const seen = await deliveries((fn) => { statuses = t.queueFull(fn); });
    assert.deepStrictEqual(statuses, [status.ok, status.queue_full, status.ok]);
    assert.deepStrictEqual(seen, [1, 'finalized']);
  }],

  ['an unbounded queue takes every call; a normal release still delivers all', async () => {
    let refused;
    const seen = await deliveries((fn) => { refused = t.unbounded(fn, 50); });
    assert.strictEqual(refused, 0);
    assert.deepStrictEqual(seen, [...Array(50).keys(), 'finalized']);
  }],

  ['the default marshaller calls the function with no arguments', async () => {
    const seen = await deliveries((fn) => t.defaultMarshaller(fn, 3));
    assert.deepStrictEqual(seen, [undefined, undefined, undefined, 'finalized']);
  }],

  ['no initial thread, releases past zero', async () => {
    assert.strictEqual(t.zeroThreads(() => {}), status.invalid_arg);
    let statuses;
    await deliveries((fn) => { statuses = t.releaseTwice(fn); });
    assert.deepStrictEqual(statuses, [status.ok, status.invalid_arg]);
  }],

  ['four native threads feed a queue of one', async () => {
    const seen = await deliveries((fn) => t.producers(fn, 4, 25, 1));
    assert.strictEqual(seen.pop(), 'finalized');
    const expected = [];
    for (let thread = 0; thread < 4; thread++) {
      for (let k = 0; k < 25; k++) expected.push(thread * 1000 + k);
    }
    assert.deepStrictEqual(seen.sort((a, b) => a - b), expected);
    // Each thread's own items arrive in the order it sent them.
    for (let thread = 0; thread < 4; thread++) {
      const own = seen.filter((item) => Math.floor(item / 1000) === thread);
      assert.deepStrictEqual(own, [...own].sort((a, b) => a - b));
    }
  }],

  ['abort wakes every blocked producer; undelivered items go to the marshaller', async () => {
    const before = t.leftovers();
    // Checked before waiting: a producer that missed the wake-up reads -1.
    const seen = await deliveries((fn) => {
      assert.deepStrictEqual(t.abortBlocked(fn), [status.ok, status.closing, status.closing,
        status.closing, status.closing, status.closing, status.closing]);
    });
    assert.deepStrictEqual(seen, ['finalized']);
    await turn();
    assert.strictEqual(t.leftovers() - before, 1);
  }],

  ['a held function keeps the loop alive until it is released', async () => {
    let released = false;
    const onBeforeExit = () => assert(released, 'the loop emptied while a function was held');
    process.on('beforeExit', onBeforeExit);
    const seen = await deliveries((fn) => {
      t.keep(fn, false);
      assert.strictEqual(t.keptContext(), true);
      assert.strictEqual(t.keptCall(7), status.ok);
      setTimeout(() => {
        released = true;
        assert.strictEqual(t.releaseKept(), status.ok);
      }, 20);
    });
    assert.deepStrictEqual(seen, [7, 'finalized']);
    process.removeListener('beforeExit', onBeforeExit);
  }],
]);
