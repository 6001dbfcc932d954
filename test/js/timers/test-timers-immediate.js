// Immediates: creation order, batches (one made during a batch waits for the next check phase),
// clearing, ref and unref, a throwing callback whose batch goes on, and the promise forms.
'use strict';
const assert = require('assert');
const timers = require('timers');
const util = require('util');
const { onUncaught } = require('./timers-common');

const order = [];
const mark = (name) => () => order.push(name);

// ---- a batch, in creation order ----
const first = timers.setImmediate(function(a, b) {
  assert.strictEqual(this, first);
  assert.deepStrictEqual([a, b], [1, 2]);
  order.push('a');
  timers.setImmediate(mark('made-in-a'));
  timers.clearImmediate(cleared);
}, 1, 2);
const cleared = timers.setImmediate(mark('cleared-by-a'));
timers.setImmediate(mark('c'));
assert.strictEqual(first._argv.length, 2);
assert.strictEqual(timers.setImmediate(() => {})._argv, undefined, 'no array without args');

// ---- a throwing callback: the rest of its batch runs next, before newer immediates ----
const errors = [];
let outstandingHead;
onUncaught((err) => {
  errors.push(err.message);
  timers.setImmediate(mark(`made-by-handler-${errors.length}`));
  // The second failure's handler clears the next of its batch, which heads what is left.
  if (errors.length === 2) timers.clearImmediate(outstandingHead);
});
timers.setImmediate(() => {
  order.push('x1');
  // A second batch, in the next check phase.
  timers.setImmediate(() => {
    order.push('y1');
    throw new Error('y1');
  });
  outstandingHead = timers.setImmediate(mark('y2-cleared'));
  timers.setImmediate(mark('y3'));
});
timers.setImmediate(() => {
  order.push('x2');
  throw new Error('x2');
});
timers.setImmediate(mark('x3'));

// ---- promise forms ----
util.promisify(timers.setImmediate)('value').then((v) => order.push(`promised-${v}`));
util.promisify(timers.setTimeout)(3, 'later').then((v) => order.push(`slept-${v}`));

// ---- clearing after the run changes nothing; unref and ref ----
// This part waits until all of the above has run: on a busy machine the first turn's timers
// may come before its immediates.
const ran = timers.setImmediate(mark('ran'));
const lastOfTheRest = ['ran', 'made-by-handler-2', 'promised-value', 'slept-later'];
(function whenTheRestHasRun() {
  if (!lastOfTheRest.every((name) => order.includes(name))) {
    timers.setTimeout(whenTheRestHasRun, 1);
    return;
  }
  timers.clearImmediate(ran);
  timers.clearImmediate(ran);
  timers.clearImmediate(null);
  // The last things of the process: a ref'd immediate keeps it alive, an unref'd one does not.
  timers.setImmediate(() => {
    order.push('reref');
    timers.setImmediate(mark('unrefd-never')).unref();
  }).unref().ref();
})();

process.on('exit', () => {
  assert.deepStrictEqual(errors, ['x2', 'y1']);
  const before = (x, y) => {
    assert.ok(order.includes(x) && order.includes(y), `${x}, ${y} in ${order}`);
    assert.ok(order.indexOf(x) < order.indexOf(y), `${x} before ${y} in ${order}`);
  };
  for (const [x, y] of [['a', 'c'], ['c', 'x1'], ['x1', 'x2'], ['x2', 'x3'],
                        ['x3', 'made-in-a'], ['x3', 'made-by-handler-1'], ['made-in-a', 'y1'],
                        ['y1', 'y3'], ['y3', 'made-by-handler-2'], ['ran', 'reref']]) {
    before(x, y);
  }
  for (const never of ['cleared-by-a', 'y2-cleared', 'unrefd-never']) {
    assert.ok(!order.includes(never), `${never} in ${order}`);
  }
  assert.ok(order.includes('promised-value'));
  assert.ok(order.includes('slept-later'));
  assert.strictEqual(order.filter((x) => x === 'ran').length, 1);
});
