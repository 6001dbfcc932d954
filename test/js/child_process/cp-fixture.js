// Helpers for the child-process tests: promises for events and for a child's end, and the
// runner that takes cases one after another under a deadline.
'use strict';
const assert = require('assert');
const { run } = require('../common/cases');

// The arguments of the emitter's next `name` event.
function once(emitter, name) {
  return new Promise((resolve) => emitter.once(name, (...args) => resolve(args)));
}

// Everything a stream gives until its end, as one string.
function readAll(stream) {
  const chunks = [];
  stream.on('data', (d) => chunks.push(d));
  return once(stream, 'end').then(() => Buffer.concat(chunks).toString());
}

// Resolves with [code, signal] of the child's 'close', and the order of its events.
function closed(child) {
  const events = [];
  for (const name of ['exit', 'error', 'disconnect']) child.on(name, () => events.push(name));
  return once(child, 'close').then((args) => {
    events.push('close');
    return { code: args[0], signal: args[1], events };
  });
}

// Checks that fn throws an error with `code`, and returns it.
function throwsCode(fn, code, what) {
  let error;
  try {
    fn();
  } catch (err) {
    error = err;
  }
  assert.ok(error, `${what}: did not throw`);
  assert.strictEqual(error.code, code, `${what}: ${error.message}`);
  return error;
}

module.exports = { assert, once, readAll, closed, throwsCode, run };
