// A small check helper for script tests that run before the assert module can.
'use strict';

function show(v) {
  try {
    return typeof v === 'string' ? JSON.stringify(v) : String(v);
  } catch (e) {
    return Object.prototype.toString.call(v);
  }
}

function check(actual, expected, what) {
  if (!Object.is(actual, expected)) {
    throw new Error(`${what}: got ${show(actual)}, expected ${show(expected)}`);
  }
}

// Runs fn, which must throw; returns the error for further checks.
function throws(fn, what) {
  try {
    fn();
  } catch (e) {
    return e;
  }
  throw new Error(`${what}: did not throw`);
}

function checkThrows(fn, code, what, message) {
  const e = throws(fn, what);
  check(e && e.code, code, `${what} (code)`);
  if (message !== undefined) check(e.message, message, `${what} (message)`);
  return e;
}

// Calls done() once ready() holds, polling every few milliseconds; fails after 10 seconds.
function waitFor(ready, done, what) {
  const deadline = Date.now() + 10000;
  (function poll() {
    if (ready()) return done();
    if (Date.now() > deadline) throw new Error(`${what}: timed out`);
    setTimeout(poll, 5);
  })();
}

module.exports = { check, throws, checkThrows, waitFor };
