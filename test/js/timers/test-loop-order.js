'use strict';
// The order of the loop's queues, started from an I/O callback so that the check phase comes
// before the next timers phase: next ticks, then promise jobs, then immediates, then timers by
// due time and, for equal times, in order of creation; a cleared unref'd timer never runs.
const assert = require('assert');
const fs = require('fs');

const order = [];
fs.stat(__filename, () => {
  // Far enough apart that a busy machine's pause between two calls does not reorder them.
  setTimeout(() => order.push('t200'), 200);
  setTimeout(() => order.push('t1'), 1);
  setTimeout(() => order.push('t1b'), 1);
  setImmediate(() => order.push('immediate'));
  Promise.resolve().then(() => order.push('promise'));
  process.nextTick(() => order.push('tick'));
  const unrefd = setTimeout(() => order.push('never'), 5);
  unrefd.unref();
  clearTimeout(unrefd);
});

process.on('exit', () => {
  assert.strictEqual(order.join(), 'tick,promise,immediate,t1,t1b,t200');
});

// A module that is neither built in nor on disk is not found.
assert.throws(() => require('no/such/module'), { code: 'MODULE_NOT_FOUND' });
