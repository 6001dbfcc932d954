// What the fs tests share: a temporary directory of the test's own (removed at exit) filled
// from a description, a record of the calls that reach the fs binding, and a runner of
// asynchronous steps in order.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');

const root = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'zelk-fs-test-'));

function remove(target) {
  let stats;
  try {
    stats = fs.lstatSync(target);
  } catch (err) {
    return;
  }
  if (stats.isDirectory()) {
    for (const name of fs.readdirSync(target)) remove(path.join(target, name));
    fs.rmdirSync(target);
  } else {
    fs.unlinkSync(target);
  }
}
process.on('exit', () => remove(root));

// A path inside the test's directory.
const tmp = (...names) => path.join(root, ...names);

// Creates `tmp(base)` afresh with entries by relative name: a string or Buffer is a file,
// {} a directory, { link: target } a symbolic link; parents are made as needed.
function populate(base, entries = {}) {
  remove(tmp(base));
  fs.mkdirSync(tmp(base));
  for (const [name, value] of Object.entries(entries)) {
    const full = tmp(base, name);
    let dir = path.dirname(full);
    const missing = [];
    while (!fs.existsSync(dir)) {
      missing.unshift(dir);
      dir = path.dirname(dir);
    }
    for (const d of missing) fs.mkdirSync(d);
    if (typeof value === 'string' || Buffer.isBuffer(value)) {
      fs.writeFileSync(full, value);
    } else if (value.link !== undefined) {
      fs.symlinkSync(value.link, full);
    } else {
      fs.mkdirSync(full);
    }
  }
  return tmp(base);
}

// Records every call of the binding's methods as [name, ...arguments] while it is on.
// A hook set for a method runs before each of its calls, with the call's arguments.
const binding = process.binding('fs');
const calls = [];
const hooks = {};
let recording = false;
for (const name of Object.keys(binding)) {
  const original = binding[name];
  if (typeof original !== 'function' || /^[A-Z]/.test(name)) continue;
  binding[name] = function(...args) {
    if (recording) calls.push([name, ...args]);
    if (hooks[name]) hooks[name](...args);
    return Reflect.apply(original, this, args);
  };
}
function hook(name, fn) {
  hooks[name] = fn;
}
function record() {
  calls.length = 0;
  recording = true;
  return calls;
}
function stopRecording() {
  recording = false;
  return calls;
}
const callNames = () => calls.map((c) => c[0]);

// Descriptors this process has open, from /proc (with the one the listing itself uses, the
// lowest free number, so compare listings taken alike).
// The descriptors that stay open: the listing's own descriptor, and any another thread holds
// for a moment, are gone by the time their link is read.
const stillOpen = (fd) => {
  try {
    fs.readlinkSync(`/proc/self/fd/${fd}`);
    return true;
  } catch {
    return false;
  }
};
const openFds = () =>
  fs.readdirSync('/proc/self/fd').map(Number).filter(stillOpen).sort((a, b) => a - b);

// Runs the steps one after the other: a step takes `next` and calls it when done, or returns
// a promise. Every step must have run by the time the process exits.
function series(...steps) {
  let index = 0;
  process.on('exit', (code) => {
    if (code === 0) assert.strictEqual(index, steps.length, `step ${index} never finished`);
  });
  (function next() {
    if (index === steps.length) return;
    const step = steps[index];
    let called = false;
    const done = () => {
      assert(!called, `step ${index} finished twice`);
      called = true;
      index++;
      setImmediate(next);
    };
    const result = step(done);
    if (result && typeof result.then === 'function') {
      result.then(done, (err) => {
        process.nextTick(() => {
          throw err;
        });
      });
    }
  })();
}

// Calls `fn` once `count` callbacks made by `callback()` have run.
function after(count, fn) {
  return () => {
    if (--count === 0) fn();
  };
}

module.exports = { after, callNames, calls, hook, openFds, populate, record, root, series,
                   stopRecording, tmp };
