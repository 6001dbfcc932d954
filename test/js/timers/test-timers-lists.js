// Timer lists: one native timer per duration, expiry in start order, the durations that become
// 1 ms, clearing a later timer from an earlier callback, and a throwing callback that does not
// stop the rest of its list.
'use strict';
const assert = require('assert');
const timers = require('timers');
const { binding, now, onUncaught, checkTime } = require('./timers-common');

// Every native timer started, with its duration and the time of the start.
const started = [];
const { start } = binding.Timer.prototype;
binding.Timer.prototype.start = function(ms) {
  started.push([this, ms, now()]);
  return start.call(this, ms);
};

const t0 = now();
const log = [];
const at = (name) => function() { log.push([name, now() - t0]); };

// ---- durations that run after 1 ms ----
{
  const warnings = [];
  const emitWarning = process.emitWarning;
  process.emitWarning = (...args) => warnings.push(args);
  try {
    for (const [name, after] of [['zero', 0], ['negative', -5], ['text', 'abc'], ['nan', NaN],
                                 ['overflow', 2 ** 31], ['none', undefined], ['one', 1]]) {
      timers.setTimeout(at(name), after);
    }
  } finally {
    process.emitWarning = emitWarning;
  }
  assert.deepStrictEqual(warnings, [[
    '2147483648 does not fit into a 32-bit signed integer.\nTimeout duration was set to 1.',
    'TimeoutOverflowWarning',
  ]]);
}

// ---- arguments and receiver ----
{
  const t = timers.setTimeout(function(...args) {
    assert.strictEqual(this, t);
    assert.deepStrictEqual(args, ['a', 2, null, 4, 5]);
    log.push(['args', now() - t0]);
  }, 1, 'a', 2, null, 4, 5);
  assert.strictEqual(t._timerArgs.length, 5);
  assert.strictEqual(timers.setTimeout(() => {}, 1)._timerArgs, undefined, 'no array without args');
  assert.strictEqual(t._idleTimeout, 1);
  assert.strictEqual(t._repeat, null);
}

// ---- one native timer per duration, timers of a list in start order ----
const twenty = timers.setTimeout(at('A20'), 20);
let b20;
timers.setTimeout(() => { b20 = timers.setTimeout(at('B20'), 20); }, 5);
timers.setTimeout(at('C30'), 30);

// ---- an earlier callback clears a later timer of the same list ----
let later;
timers.setTimeout(() => {
  log.push(['first3', now() - t0]);
  timers.clearTimeout(later);
}, 3);
later = timers.setTimeout(at('never'), 3);

// ---- a throwing callback: the rest of its list still runs, at the same time ----
const errors = [];
onUncaught((err) => errors.push(err.message));
timers.setTimeout(() => {
  log.push(['throws7', now() - t0]);
  throw new Error('boom');
}, 7);
timers.setTimeout(at('after7'), 7);

// ---- argument checks ----
for (const fn of [timers.setTimeout, timers.setInterval, timers.setImmediate]) {
  for (const bad of [undefined, 'f', {}]) {
    assert.throws(() => fn(bad, 1), {
      code: 'ERR_INVALID_CALLBACK',
      name: 'TypeError [ERR_INVALID_CALLBACK]',
      message: 'Callback must be a function',
    }, `${fn.name}(${String(bad)})`);
  }
}
timers.clearTimeout(null);
timers.clearTimeout({});
timers.clearInterval(undefined);

process.on('exit', () => {
  const times = Object.fromEntries(log.map(([name, time]) => [name, time]));
  for (const name of ['zero', 'negative', 'text', 'nan', 'overflow', 'none', 'one', 'args']) {
    checkTime(times[name], 1, name);
  }
  checkTime(times.first3, 3, 'first3');
  checkTime(times.throws7, 7, 'throws7');
  checkTime(times.after7, 7, 'after7');
  checkTime(times.A20, 20, 'A20');
  checkTime(times.B20, 25, 'B20');
  checkTime(times.C30, 30, 'C30');
  assert.strictEqual(times.never, undefined, 'cleared by an earlier callback');
  assert.deepStrictEqual(errors, ['boom']);
  assert.strictEqual(twenty._called, true);

  // In start order, and the 20 ms list kept the one native timer for both of its timers. (C30
  // is due before B20 only if the 5 ms timer ran late, as it may on a busy machine.)
  const order = log.map(([name]) => name).filter((name) => /^[AB]\d/.test(name));
  assert.deepStrictEqual(order, ['A20', 'B20']);
  const handlesOf = (ms) => new Set(started.filter(([, d]) => d === ms).map(([h]) => h));
  assert.strictEqual(handlesOf(20).size, 1, 'one native timer for the 20 ms list');
  assert.strictEqual(handlesOf(30).size, 1);
  const [handle20] = handlesOf(20);
  assert.ok(!handlesOf(30).has(handle20));
  // After A ran, the list's timer was restarted for the rest of B's period (unless the turn was
  // so late that B was due too). The rest is measured just after the start: it may be 1 ms less.
  const [, ...restarts] = started.filter(([h]) => h === handle20);
  if (restarts.length > 0) {
    const [[, ms, at]] = restarts;
    const rest = Math.max(b20._idleStart + 20 - at, 1);
    assert.ok(ms === rest || ms === rest + 1, `restarted for ${ms} ms, the rest being ${rest}`);
  }
});
