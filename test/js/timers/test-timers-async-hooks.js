// Timers and immediates as async resources: init with their type and the creating context, the
// callbacks inside before and after, and one destroy each, also for cleared ones and for an
// interval cleared from its own callback.
'use strict';
const assert = require('assert');
const async_hooks = require('async_hooks');
const timers = require('timers');

const events = [];
const types = new Map();
async_hooks.createHook({
  init(id, type, triggerId) {
    if (type !== 'Timeout' && type !== 'Immediate') return;
    types.set(id, type);
    events.push(['init', id, type, triggerId]);
  },
  before(id) { if (types.has(id)) events.push(['before', id]); },
  after(id) { if (types.has(id)) events.push(['after', id]); },
  destroy(id) { if (types.has(id)) events.push(['destroy', id]); },
}).enable();

const { async_id_symbol, trigger_async_id_symbol } = require('internal/timers');
const outer = async_hooks.executionAsyncId();

let insideId;
const timeout = timers.setTimeout(() => {
  insideId = async_hooks.executionAsyncId();
}, 2);
const cleared = timers.setTimeout(() => {}, 2);
timers.clearTimeout(cleared);
let runs = 0;
const interval = timers.setInterval(() => {
  if (++runs === 2) timers.clearInterval(interval);
}, 3);
let immediateInside;
const immediate = timers.setImmediate(() => {
  immediateInside = async_hooks.executionAsyncId();
});
const clearedImmediate = timers.setImmediate(() => {});
timers.clearImmediate(clearedImmediate);

// A timer refreshed after its destroy was emitted is a new resource.
const refreshedIds = [];
const again = timers.setTimeout(function() {
  refreshedIds.push(this[async_id_symbol]);
  if (refreshedIds.length === 1) timers.setTimeout(() => again.refresh(), 1);
}, 4);

const idOf = (resource) => resource[async_id_symbol];
assert.strictEqual(timeout[trigger_async_id_symbol], outer);

process.on('exit', () => {
  const of = (id) => events.filter((e) => e[1] === id).map((e) => e[0]);
  assert.deepStrictEqual(of(idOf(timeout)), ['init', 'before', 'after', 'destroy']);
  assert.strictEqual(insideId, idOf(timeout), 'the callback runs as the timer');
  assert.deepStrictEqual(of(idOf(cleared)), ['init', 'destroy']);
  assert.deepStrictEqual(of(idOf(interval)),
                         ['init', 'before', 'after', 'before', 'after', 'destroy']);
  assert.deepStrictEqual(of(idOf(immediate)), ['init', 'before', 'after', 'destroy']);
  assert.strictEqual(immediateInside, idOf(immediate));
  assert.deepStrictEqual(of(idOf(clearedImmediate)), ['init', 'destroy']);

  const inits = events.filter((e) => e[0] === 'init');
  assert.deepStrictEqual(inits.find((e) => e[1] === idOf(timeout)).slice(2), ['Timeout', outer]);
  assert.deepStrictEqual(inits.find((e) => e[1] === idOf(immediate)).slice(2),
                         ['Immediate', outer]);

  assert.strictEqual(refreshedIds.length, 2);
  assert.notStrictEqual(refreshedIds[0], refreshedIds[1], 'a new async id after the destroy');
  assert.deepStrictEqual(of(refreshedIds[1]), ['init', 'before', 'after', 'destroy']);
});
