// Unreferenced timers: unref reuses the native timer of a list it empties, unref'd timers do not
// keep the process alive and ref does again, internal unreferenced timers, and the deprecated
// enroll API with the duration checks.
'use strict';
const assert = require('assert');
const timers = require('timers');
const { setUnrefTimeout, validateTimerDuration, TIMEOUT_MAX } = require('internal/timers');
const { binding, now, checkTime } = require('./timers-common');

const started = [];
const { start } = binding.Timer.prototype;
binding.Timer.prototype.start = function(ms) {
  started.push([this, ms]);
  return start.call(this, ms);
};
const handleStartedWith = (ms) => started.filter(([, d]) => d === ms).map(([h]) => h);

const t0 = now();
const log = [];
const at = (name) => (...args) => log.push([name, now() - t0, ...args]);

// The only timer of its duration takes over the list's native timer; nothing is left to keep
// the process alive for it, so it never fires.
const lone = timers.setTimeout(at('lone'), 1000);
const [listHandle] = handleStartedWith(1000);
assert.strictEqual(lone.unref(), lone);
assert.strictEqual(lone._handle, listHandle, 'the list timer is reused');
assert.strictEqual(listHandle._list, undefined);
assert.strictEqual(listHandle.owner, lone);
assert.strictEqual(listHandle.hasRef(), false);

// With another timer in its list it gets a new native timer, keeping its due time.
const shared = timers.setTimeout(at('shared'), 40);
timers.setTimeout(at('sibling'), 40);
shared.unref();
assert.notStrictEqual(shared._handle, handleStartedWith(40)[0]);

// ref() again keeps the process alive for it.
timers.setTimeout(at('reref'), 60).unref().ref();

// An unref'd interval runs on its own native timer while something else keeps the loop alive:
// a referenced timer that its last run clears (on a busy machine the other timers may all be
// done before three periods have passed).
let ticks = 0;
const keepAlive = timers.setTimeout(() => assert.fail('the interval stopped'), 60000);
const every = timers.setInterval(() => {
  log.push(['every', now() - t0]);
  if (++ticks < 3) return;
  timers.clearInterval(every);
  timers.clearTimeout(keepAlive);
}, 10);
every.unref();

// Internal unreferenced timers.
setUnrefTimeout(at('internal'), 15, 'x', 'y');
setUnrefTimeout(at('internal-late'), 5000);

// Unref inside its own callback, and after it ran: nothing is left behind.
const fired = timers.setTimeout(function() {
  log.push(['fired', now() - t0]);
  assert.strictEqual(this.unref(), undefined);
}, 5);
timers.setTimeout(() => {
  assert.strictEqual(fired.unref(), undefined);
  assert.strictEqual(fired._idleTimeout, -1);
  assert.strictEqual(fired._handle, undefined);
}, 8);

// Clearing an unref'd timer closes its own native timer.
const closed = timers.setTimeout(at('closed'), 25).unref();
timers.clearTimeout(closed);
assert.strictEqual(closed._idleTimeout, -1);
assert.strictEqual(closed._handle.hasRef(), false);

// ---- enroll, unenroll, active ----
{
  const warnings = [];
  const emitWarning = process.emitWarning;
  process.emitWarning = (...args) => warnings.push(args);
  const item = { _onTimeout: at('enrolled') };
  const dropped = { _onTimeout: at('unenrolled') };
  try {
    timers.enroll(item, 12);
    timers.enroll(dropped, 12);
    timers.unenroll(dropped);
    timers.enroll(item, 12);
  } finally {
    process.emitWarning = emitWarning;
  }
  assert.deepStrictEqual(warnings.map((w) => w.slice(1, 3)),
                         [['DeprecationWarning', 'DEP0095'], ['DeprecationWarning', 'DEP0096']]);
  assert.strictEqual(warnings[0][0],
                     'timers.enroll() is deprecated. Please use setTimeout instead.');
  assert.strictEqual(warnings[1][0],
                     'timers.unenroll() is deprecated. Please use clearTimeout instead.');
  assert.strictEqual(item._idleTimeout, 12);
  timers.active(item);
  timers.active(dropped);
  assert.strictEqual(dropped._idleTimeout, -1, 'an unenrolled item is not inserted again');
  assert.strictEqual(log.length, 0, 'enroll alone starts nothing');

  for (const [msecs, expected] of [
    ['1', { code: 'ERR_INVALID_ARG_TYPE',
            message: 'The "msecs" argument must be of type number. Received type string' }],
    [-1, { code: 'ERR_OUT_OF_RANGE',
           message: 'The value of "msecs" is out of range. It must be a non-negative finite ' +
                    'number. Received -1' }],
    [Infinity, { code: 'ERR_OUT_OF_RANGE' }],
    [NaN, { code: 'ERR_OUT_OF_RANGE' }],
  ]) {
    assert.throws(() => validateTimerDuration(msecs), expected, String(msecs));
    assert.throws(() => timers.enroll({}, msecs), expected, String(msecs));
  }
  process.emitWarning = (...args) => warnings.push(args);
  try {
    assert.strictEqual(validateTimerDuration(2 ** 31), TIMEOUT_MAX);
  } finally {
    process.emitWarning = emitWarning;
  }
  assert.deepStrictEqual(warnings[2], [
    '2147483648 does not fit into a 32-bit signed integer.\n' +
    'Timer duration was truncated to 2147483647.',
    'TimeoutOverflowWarning',
  ]);
  assert.strictEqual(validateTimerDuration(0), 0);
  assert.strictEqual(TIMEOUT_MAX, 2147483647);
}

process.on('exit', () => {
  const times = {};
  for (const [name, time, ...args] of log) {
    (times[name] = times[name] || []).push(time);
    if (name === 'internal') assert.deepStrictEqual(args, ['x', 'y']);
  }
  assert.strictEqual(times.lone, undefined, 'an unref\'d timer does not keep the process alive');
  assert.strictEqual(times['internal-late'], undefined);
  assert.strictEqual(times.closed, undefined);
  assert.strictEqual(times.unenrolled, undefined);
  checkTime(times.sibling[0], 40, 'sibling');
  checkTime(times.shared[0], 40, 'unref keeps the due time');
  checkTime(times.reref[0], 60, 'ref keeps the process alive again');
  assert.strictEqual(times.every.length, 3);
  times.every.forEach((time, i) => checkTime(time, 10 * (i + 1), `interval run ${i}`));
  checkTime(times.internal[0], 15, 'internal');
  checkTime(times.fired[0], 5, 'fired');
  assert.strictEqual(times.fired.length, 1);
  checkTime(times.enrolled[0], 12, 'enrolled');
});
