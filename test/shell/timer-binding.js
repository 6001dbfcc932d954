// A stand-in, for the engine shell, of the native `timer_wrap` binding over the harness loop:
// each started Timer is one harness timer on the virtual clock, an expiry calls the registered
// timers entry point again while it throws (the list goes on after an exception), and the
// loop's check phase runs the immediates while the script reports outstanding ones.
//
// The runtime hands a callback's exception to the process's uncaught-exception handling; here a
// test may take it with `binding.onUncaughtException = fn`, otherwise the test fails with it.
// `binding.advanceClock(ms)` moves the native clock on as if a callback had run that long.
'use strict';

const schedule = globalThis.setTimeout;
const cancel = globalThis.clearTimeout;
const afterClose = globalThis.setImmediate;
const asyncWrap = process.binding('async_wrap');
const { owner_symbol } = asyncWrap;

const kCount = 0;
const kRefCount = 1;
const kHasOutstanding = 2;

const entry = { immediate: null, timers: null };
const immediateInfo = new Uint32Array(3);
let idleRefed = false;
let clockSkew = 0;
let timerFired = false;
const clock = () => harness.now + clockSkew;

function reportUncaught(err) {
  if (typeof binding.onUncaughtException !== 'function') throw err;
  binding.onUncaughtException(err);
}

function assertion(ok, what) {
  if (!ok) throw new Error(`timer_wrap assertion failed: ${what}`);
}

// Until a call returns a value: an exception ends one call, not the expiry.
function expire(timer) {
  timer._pending = null;
  timerFired = true;
  for (;;) {
    let ret;
    try {
      ret = entry.timers.call(timer, clock());
    } catch (err) {
      reportUncaught(err);
    }
    if (ret !== undefined || timer[owner_symbol] !== undefined) return;
  }
}

// The check phase ends every loop turn: after a timer fired, or while something keeps the loop
// alive. It does nothing while no immediate waits.
function checkImmediates(alive) {
  const turn = alive || idleRefed || timerFired;
  timerFired = false;
  if (immediateInfo[kCount] === 0 || !turn) return false;
  do {
    try {
      entry.immediate.call(process);
    } catch (err) {
      reportUncaught(err);
    }
  } while (immediateInfo[kHasOutstanding] === 1);
  if (immediateInfo[kRefCount] === 0) idleRefed = false;
  return true;
}

class Timer {
  constructor() {
    assertion(new.target !== undefined, 'called with new');
    this._pending = null;
    this._refed = true;
    this._state = 'initialized';
    this._asyncId = ++asyncWrap.async_id_fields[asyncWrap.constants.kAsyncIdCounter];
  }

  static now() {
    return clock();
  }

  getAsyncId() {
    return this._asyncId;
  }

  start(ms) {
    if (this._state === 'closed') return undefined;
    assertion(this._state === 'initialized', 'the handle is alive');
    if (this._pending !== null) cancel(this._pending);
    this._pending = schedule(() => expire(this), ms);
    if (!this._refed) this._pending.unref();
    return 0;
  }

  stop() {
    if (this._state === 'closed') return undefined;
    assertion(this._state === 'initialized', 'the handle is alive');
    if (this._pending !== null) cancel(this._pending);
    this._pending = null;
    return 0;
  }

  close(callback) {
    if (this._state !== 'initialized') return;
    this.stop();
    this._state = 'closing';
    afterClose(() => {
      this._state = 'closed';
      if (typeof callback === 'function') callback();
    });
  }

  hasRef() {
    return this._state === 'initialized' && this._refed;
  }

  ref() {
    if (this._state !== 'initialized') return;
    this._refed = true;
    if (this._pending !== null) this._pending.ref();
  }

  unref() {
    if (this._state !== 'initialized') return;
    this._refed = false;
    if (this._pending !== null) this._pending.unref();
  }
}

const binding = {
  Timer,
  onUncaughtException: null,
  immediateInfo,
  advanceClock(ms) { clockSkew += ms; },

  setupTimers(processImmediate, processTimers) {
    assertion(typeof processImmediate === 'function', 'processImmediate is a function');
    assertion(typeof processTimers === 'function', 'processTimers is a function');
    const first = entry.immediate === null;
    entry.immediate = processImmediate;
    entry.timers = processTimers;
    if (first) harness.addCheck(checkImmediates);
    return [immediateInfo, (flag) => { idleRefed = flag === true; }];
  },
};

harness.addBinding('timer_wrap', binding);
module.exports = binding;
