// What the timer tests share: the native clock, a way to spend time inside a callback, the
// process's uncaught-exception handling, and time checks that hold on a real clock (lower
// bounds: a turn of the loop may come late).
'use strict';
const assert = require('assert');

const binding = process.binding('timer_wrap');
const now = () => binding.Timer.now();

function busy(ms) {
  const end = now() + ms;
  while (now() < end);
}

// The handler covers the run only: a check that fails at exit must still fail the test.
function onUncaught(fn) {
  process.on('uncaughtException', fn);
  process.on('exit', () => process.removeListener('uncaughtException', fn));
}

function checkTime(actual, expected, what) {
  assert.ok(actual >= expected, `${what}: ${actual} >= ${expected}`);
}

module.exports = { binding, now, busy, onUncaught, checkTime };
