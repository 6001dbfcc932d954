// What the timer tests share: the native clock, a way to spend time inside a callback, the
// process's uncaught-exception handling, and time checks that are exact on the shell's virtual
// clock and lower bounds on a real one.
'use strict';
const assert = require('assert');

const binding = process.binding('timer_wrap');
const virtual = typeof harness !== 'undefined';
const now = () => binding.Timer.now();

function busy(ms) {
  if (virtual) {
    binding.advanceClock(ms);
    return;
  }
  const end = now() + ms;
  while (now() < end);
}

// The handler covers the run only: a check that fails at exit must still fail the test.
function onUncaught(fn) {
  if (virtual) {
    binding.onUncaughtException = fn;
    return;
  }
  process.on('uncaughtException', fn);
  process.on('exit', () => process.removeListener('uncaughtException', fn));
}

function checkTime(actual, expected, what) {
  if (virtual) assert.strictEqual(actual, expected, what);
  else assert.ok(actual >= expected, `${what}: ${actual} >= ${expected}`);
}

module.exports = { binding, virtual, now, busy, onUncaught, checkTime };
