'use strict';

// The Timeout object shared by the timers module and the internal users of timers (socket idle
// timeouts and other unreferenced timers), with the duration checks.

const {
  newAsyncId,
  getDefaultTriggerAsyncId,
  initHooksExist,
  destroyHooksExist,
  emitInit,
  symbols: { async_id_symbol, trigger_async_id_symbol },
} = require('internal/async_hooks');
const {
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_CALLBACK,
  ERR_OUT_OF_RANGE,
} = require('internal/errors').codes;

// The largest duration: 2 ** 31 - 1 ms.
const TIMEOUT_MAX = 2 ** 31 - 1;

const unrefedSymbol = Symbol('unrefed');
// Other modules keep a socket's or a stream's timer under this key.
const kTimeout = Symbol('timeout');

// `timers` requires this module while it loads.
let timers;
function getTimers() {
  if (timers === undefined) timers = require('timers');
  return timers;
}

function initAsyncResource(resource, type) {
  const asyncId = resource[async_id_symbol] = newAsyncId();
  const triggerAsyncId = resource[trigger_async_id_symbol] = getDefaultTriggerAsyncId();
  if (initHooksExist()) emitInit(asyncId, type, triggerAsyncId, resource);
}

// Durations outside [1, TIMEOUT_MAX] (also NaN and non-numbers) run after 1 ms. The fields are
// set in one fixed order so that every timer has the same shape.
function Timeout(callback, after, args, isRepeat, isUnrefed) {
  after *= 1;
  if (!(after >= 1 && after <= TIMEOUT_MAX)) {
    if (after > TIMEOUT_MAX) {
      process.emitWarning(`${after} does not fit into a 32-bit signed integer.` +
                          '\nTimeout duration was set to 1.',
                          'TimeoutOverflowWarning');
    }
    after = 1;
  }

  this._called = false;
  this._idleTimeout = after;
  this._idlePrev = this;
  this._idleNext = this;
  this._idleStart = null;
  this._onTimeout = null;
  this._onTimeout = callback;
  this._timerArgs = args;
  this._repeat = isRepeat ? after : null;
  this._destroyed = false;
  this[unrefedSymbol] = isUnrefed;

  initAsyncResource(this, 'Timeout');
}

// Starts the period again from now; a cleared timer stays cleared.
Timeout.prototype.refresh = function refresh() {
  if (this._handle) {
    this._handle.start(this._idleTimeout);
  } else if (this[unrefedSymbol]) {
    getTimers()._unrefActive(this);
  } else {
    getTimers().active(this);
  }
  return this;
};

// An internal timer that does not keep the process alive.
function setUnrefTimeout(callback, after, arg1, arg2, arg3) {
  if (typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();

  let args;
  switch (arguments.length) {
    case 0:
    case 1:
    case 2:
      break;
    case 3:
      args = [arg1];
      break;
    case 4:
      args = [arg1, arg2];
      break;
    default:
      args = [arg1, arg2, arg3];
      for (let i = 5; i < arguments.length; i++) args[i - 2] = arguments[i];
      break;
  }

  const timer = new Timeout(callback, after, args, false, true);
  getTimers()._unrefActive(timer);
  return timer;
}

// Stops `timer` (a timer of setUnrefTimeout, or nothing) and starts one with the new callback
// and duration, as `clearTimeout(timer); setUnrefTimeout(callback, after)` would. Without init
// or destroy hooks nothing can tell the old object from a new one, so a timer that runs on the
// shared lists is set up again in place, with a fresh id, and no object is made: sockets that
// switch between their idle and keep-alive durations on every request do this often.
// A timer that has fired is never reused: its run may still be under way, and its end is
// reported under its own id.
function resetUnrefTimeout(timer, callback, after) {
  after *= 1;
  if (!(timer instanceof Timeout) || timer[unrefedSymbol] !== true || timer._handle ||
      timer._called || timer._repeat !== null || after > TIMEOUT_MAX || initHooksExist() ||
      destroyHooksExist()) {
    if (timer) getTimers().clearTimeout(timer);
    return setUnrefTimeout(callback, after);
  }
  if (!(after >= 1)) after = 1;
  timer._idleTimeout = after;
  timer._idleStart = null;
  timer._onTimeout = callback;
  timer._timerArgs = undefined;
  timer._destroyed = false;
  initAsyncResource(timer, 'Timeout');
  // Moves it from whatever list holds it to the end of the list of its duration.
  getTimers()._unrefActive(timer);
  return timer;
}

// For the callers that throw on a bad duration (enroll, socket timeouts).
function validateTimerDuration(msecs) {
  if (typeof msecs !== 'number') throw new ERR_INVALID_ARG_TYPE('msecs', 'number', msecs);

  if (msecs < 0 || !isFinite(msecs)) {
    throw new ERR_OUT_OF_RANGE('msecs', 'a non-negative finite number', msecs);
  }

  if (msecs > TIMEOUT_MAX) {
    process.emitWarning(`${msecs} does not fit into a 32-bit signed integer.` +
                        `\nTimer duration was truncated to ${TIMEOUT_MAX}.`,
                        'TimeoutOverflowWarning');
    return TIMEOUT_MAX;
  }

  return msecs;
}

module.exports = {
  TIMEOUT_MAX,
  kTimeout,
  async_id_symbol,
  trigger_async_id_symbol,
  Timeout,
  initAsyncResource,
  setUnrefTimeout,
  resetUnrefTimeout,
  validateTimerDuration,
};
