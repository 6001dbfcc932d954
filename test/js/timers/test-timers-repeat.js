// Intervals and refresh: an interval's period runs from its previous start, a callback slower
// than its period runs again 1 ms after it returns, refresh starts the period again, and an
// interval cleared in its own callback stops.
'use strict';
const assert = require('assert');
const timers = require('timers');
const { binding, now, busy, checkTime } = require('./timers-common');

const t0 = now();
const runs = [];

// How long the list's native timer waits after the slow run: a fixed figure, where the time
// the next run actually comes depends on how busy the machine is.
let restartedWith;
let watchRestart = false;
const { start } = binding.Timer.prototype;
binding.Timer.prototype.start = function(ms) {
  if (watchRestart) {
    watchRestart = false;
    restartedWith = ms;
  }
  return start.call(this, ms);
};

// Runs at 10 and 20; the third run takes 25 ms, so the fourth comes 1 ms after it returns.
const interval = timers.setInterval(function(tag) {
  assert.strictEqual(this, interval);
  assert.strictEqual(tag, 'tag');
  const started = now() - t0;
  runs.push(started);
  if (runs.length === 3) {
    busy(25);
    runs.push(['returned', now() - t0]);
    watchRestart = true;
  }
  if (runs.length === 5) timers.clearInterval(interval);
}, 10, 'tag');
assert.strictEqual(interval._repeat, 10);

// refresh 6 ms into a 12 ms timer: it fires 12 ms after the refresh (before the slow run
// above moves the clock on).
let refreshedAt;
let firedAt;
const pending = timers.setTimeout(() => { firedAt = now() - t0; }, 12);
timers.setTimeout(() => {
  refreshedAt = now() - t0;
  assert.strictEqual(pending.refresh(), pending);
}, 6);

// refresh of a timer that already ran starts it again; of a cleared one does nothing.
let again = 0;
const once = timers.setTimeout(() => {
  again++;
  if (again === 1) once.refresh();
}, 2);
const cleared = timers.setTimeout(() => assert.fail('cleared'), 4);
timers.clearTimeout(cleared);
assert.strictEqual(cleared._idleTimeout, -1);
cleared.refresh();

process.on('exit', () => {
  const [first, second, third, returned, fourth] = runs;
  checkTime(first, 10, 'first run');
  checkTime(second, 20, 'second run, measured from the first start');
  checkTime(third, 30, 'third run');
  assert.strictEqual(returned[0], 'returned');
  checkTime(fourth - returned[1], 1, 'a slow callback runs again 1 ms after it returns');
  assert.strictEqual(restartedWith, 1, 'not a whole period later');
  assert.strictEqual(runs.length, 5, 'cleared in its own callback');

  checkTime(refreshedAt, 6, 'refreshed');
  checkTime(firedAt - refreshedAt, 12, 'fires a whole period after the refresh');
  assert.strictEqual(again, 2, 'a timer that ran can be refreshed');
});
