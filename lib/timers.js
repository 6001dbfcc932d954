'use strict';

// Timers and immediates. Timers are bucketed by duration, one native Timer per bucket. Within a
// bucket, start time alone decides expiry order, so appending keeps it sorted and each wake-up
// only has to look at the head. Immediates form a queue drained by the loop's check phase.

const { Timer: TimerWrap, setupTimers } = process.binding('timer_wrap');
const { callThenCleanup } = process.binding('util');
const L = require('internal/linkedlist');
const {
  async_id_symbol,
  trigger_async_id_symbol,
  Timeout,
  initAsyncResource,
  validateTimerDuration,
} = require('internal/timers');
const {
  destroyHooksExist,
  emitBefore,
  emitAfter,
  emitDestroy,
  symbols: { owner_symbol },
} = require('internal/async_hooks');
const { deprecate, promisify } = require('internal/util');
const { ERR_INVALID_CALLBACK } = require('internal/errors').codes;
const debug = require('util').debuglog('timer');

// The counters of the immediate-info array shared with the native side.
const kCount = 0;
const kRefCount = 1;
const kHasOutstanding = 2;

const [immediateInfo, toggleImmediateRef] = setupTimers(processImmediate, processTimers);

const kRefed = Symbol('refed');

Object.defineProperty(TimerWrap.prototype, 'owner', {
  configurable: true,
  get() { return this[owner_symbol]; },
  set(value) { this[owner_symbol] = value; },
});

// Duration -> TimersList, for the timers that keep the process alive and for the internal
// unreferenced ones.
const refedLists = Object.create(null);
const unrefedLists = Object.create(null);

function active(item) {
  insert(item, false);
}

function _unrefActive(item) {
  insert(item, true);
}

// Appends the item to the list of its duration, from `start` (or now).
function insert(item, unrefed, start) {
  const msecs = item._idleTimeout;
  if (msecs < 0 || msecs === undefined) return;

  item._idleStart = typeof start === 'number' ? start : TimerWrap.now();

  const lists = unrefed === true ? unrefedLists : refedLists;
  let list = lists[msecs];
  if (list === undefined) {
    debug('no %d list was found in insert, creating a new one', msecs);
    lists[msecs] = list = new TimersList(msecs, unrefed);
  }

  if (!item[async_id_symbol] || item._destroyed) {
    item._destroyed = false;
    initAsyncResource(item, 'Timeout');
  }

  // Already the newest of its list (a socket's timer refreshed on every read and write of
  // one request): it is where the append would put it.
  if (list._idleNext !== item) L.append(list, item);
}

function TimersList(msecs, unrefed) {
  this._idleNext = this;
  this._idlePrev = this;
  this._unrefed = unrefed;
  this.msecs = msecs;

  const timer = this._timer = new TimerWrap();
  timer._list = this;
  if (unrefed === true) timer.unref();
  timer.start(msecs);
}

// Called by the native Timer that expired, with the loop's time.
function processTimers(now) {
  if (this[owner_symbol]) return unrefdHandle(this[owner_symbol], now);
  return listOnTimeout(this, now);
}

function listOnTimeout(handle, now) {
  const list = handle._list;
  const msecs = list.msecs;
  debug('timeout callback %d', msecs);

  let timer;
  while ((timer = L.peek(list)) !== null) {
    // Sorted by start: the first one not yet due ends this run and rearms the handle for it.
    const diff = now - timer._idleStart;
    if (diff < msecs) {
      let timeRemaining = msecs - (TimerWrap.now() - timer._idleStart);
      if (timeRemaining <= 0) timeRemaining = 1;
      handle.start(timeRemaining);
      debug('%d list wait because diff is %d', msecs, diff);
      return true;
    }

    L.remove(timer);

    if (!timer._onTimeout) {
      if (destroyHooksExist() && !timer._destroyed &&
          typeof timer[async_id_symbol] === 'number') {
        emitDestroy(timer[async_id_symbol]);
        timer._destroyed = true;
      }
      continue;
    }

    tryOnTimeout(timer);
  }

  debug('%d list empty', msecs);
  // A callback may have emptied this list and started a fresh one of the same duration; only
  // the entry that is still this list goes.
  if (list._unrefed === true) {
    if (list === unrefedLists[msecs]) delete unrefedLists[msecs];
  } else if (list === refedLists[msecs]) {
    delete refedLists[msecs];
  }

  // unref() in a callback can adopt the handle for its own timer; then it is not ours to close.
  if (!handle[owner_symbol]) handle.close();

  return true;
}

// An exception leaves through the native side, which then runs the rest of the list; it
// leaves through the binding's call with a cleanup, which keeps the place it was thrown.
function tryOnTimeout(timer, start) {
  timer._called = true;
  const timerAsyncId = typeof timer[async_id_symbol] === 'number' ? timer[async_id_symbol] : null;
  if (timerAsyncId === null) return ontimeout(timer, start);
  emitBefore(timerAsyncId, timer[trigger_async_id_symbol]);
  callThenCleanup(ontimeout, undefined, afterTimeout, timer, timer, start);
}

function afterTimeout(timer, threw) {
  const timerAsyncId = timer[async_id_symbol];
  if (!threw) emitAfter(timerAsyncId);
  if ((threw || !timer._repeat) && destroyHooksExist() && !timer._destroyed) {
    emitDestroy(timerAsyncId);
    timer._destroyed = true;
  }
}

function ontimeout(timer, start) {
  const args = timer._timerArgs;
  if (typeof timer._onTimeout !== 'function') return;
  if (start === undefined && timer._repeat) start = TimerWrap.now();
  if (args === undefined) {
    timer._onTimeout();
  } else {
    Reflect.apply(timer._onTimeout, timer, args);
  }
  if (timer._repeat) rearm(timer, start);
}

// The next period of an interval is measured from the previous start, so the callbacks' run
// time does not drift; a callback slower than its period runs again 1 ms after it returns.
function rearm(timer, start) {
  if (timer._idleTimeout === -1) return;

  if (timer._handle && timer instanceof Timeout) {
    timer._handle.start(timer._repeat);
  } else {
    timer._idleTimeout = timer._repeat;

    const duration = TimerWrap.now() - start;
    if (duration >= timer._repeat) {
      insert(timer, false, start + duration - timer._repeat + 1);
    } else {
      insert(timer, false, start);
    }
  }
}

// The expiry of a timer with its own (unreferenced) handle.
function unrefdHandle(timer, now) {
  callThenCleanup(runUnrefd, undefined, closeUnrefd, timer, timer, now);
  return true;
}

function runUnrefd(timer, now) {
  if (typeof timer._onTimeout === 'function') tryOnTimeout(timer, now);
}

function closeUnrefd(timer) {
  if (!timer._repeat || typeof timer._onTimeout !== 'function') timer.close();
}

// Takes the item out of its list; when that empties its referenced list, the list goes and its
// stopped Timer is returned for reuse.
function reuse(item) {
  L.remove(item);

  const list = refedLists[item._idleTimeout];
  if (list !== undefined && L.isEmpty(list)) {
    debug('reuse hit');
    list._timer.stop();
    delete refedLists[item._idleTimeout];
    return list._timer;
  }

  return null;
}

function unenroll(item) {
  if (destroyHooksExist() && typeof item[async_id_symbol] === 'number' && !item._destroyed) {
    emitDestroy(item[async_id_symbol]);
    item._destroyed = true;
  }

  const handle = reuse(item);
  if (handle !== null) {
    debug('unenroll: list empty');
    handle.close();
  }

  // -1 makes insert() ignore the item from now on.
  item._idleTimeout = -1;
}

// Lets an arbitrary object be scheduled by active(); nothing runs until then.
function enroll(item, msecs) {
  msecs = validateTimerDuration(msecs);

  if (item._idleNext) unenroll(item);

  L.init(item);
  item._idleTimeout = msecs;
}

// The arguments after the first `skip` as an array, or undefined when there are none.
function packArgs(args, skip) {
  const n = args.length - skip;
  if (n <= 0) return undefined;
  const packed = new Array(n);
  for (let i = 0; i < n; i++) packed[i] = args[i + skip];
  return packed;
}

function setTimeout(callback, after) {
  if (typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();

  const args = packArgs(arguments, 2);
  const timeout = new Timeout(callback, after, args, false, false);
  active(timeout);
  return timeout;
}

setTimeout[promisify.custom] = function(after, value) {
  return new Promise((resolve) => {
    active(new Timeout(resolve, after, [value], false, false));
  });
};

function clearTimeout(timer) {
  if (timer && timer._onTimeout) {
    timer._onTimeout = null;
    if (timer instanceof Timeout) {
      timer.close();
    } else {
      unenroll(timer);
    }
  }
}

function setInterval(callback, repeat) {
  if (typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();

  const args = packArgs(arguments, 2);
  const timeout = new Timeout(callback, repeat, args, true, false);
  active(timeout);
  return timeout;
}

function clearInterval(timer) {
  clearTimeout(timer);
}

Timeout.prototype.unref = function unref() {
  if (this._handle) {
    this._handle.unref();
  } else if (typeof this._onTimeout === 'function') {
    const now = TimerWrap.now();
    if (this._idleStart === null || this._idleStart === undefined) this._idleStart = now;
    let delay = this._idleStart + this._idleTimeout - now;
    if (delay < 0) delay = 0;

    // Called from its own callback: it must not run again.
    if (this._called && !this._repeat) {
      unenroll(this);
      return;
    }

    // The list's Timer, when this was its only timer, counts as unreferenced at once.
    const handle = reuse(this);
    if (handle !== null) handle._list = undefined;

    this._handle = handle || new TimerWrap();
    this._handle[owner_symbol] = this;
    this._handle.start(delay);
    this._handle.unref();
  }
  return this;
};

Timeout.prototype.ref = function ref() {
  if (this._handle) this._handle.ref();
  return this;
};

Timeout.prototype.close = function close() {
  this._onTimeout = null;
  if (this._handle) {
    if (destroyHooksExist() && typeof this[async_id_symbol] === 'number' && !this._destroyed) {
      emitDestroy(this[async_id_symbol]);
      this._destroyed = true;
    }
    this._idleTimeout = -1;
    this._handle.close();
  } else {
    unenroll(this);
  }
  return this;
};

// ---- immediates ----

// Oldest first: `_idleNext` is the next newer item, `_idlePrev` the older one, null at the ends.
class ImmediateList {
  constructor() {
    this.head = null;
    this.tail = null;
  }

  append(item) {
    if (this.tail !== null) {
      this.tail._idleNext = item;
      item._idlePrev = this.tail;
    } else {
      this.head = item;
    }
    this.tail = item;
  }
}

const immediateQueue = new ImmediateList();
// What is left of a batch whose immediate threw: it runs before anything newer.
const outstandingQueue = new ImmediateList();

// Unlinks an immediate from whichever queue holds it, or from the batch being run.
function unlinkImmediate(item) {
  for (const queue of [immediateQueue, outstandingQueue]) {
    if (queue.head === item) queue.head = item._idleNext;
    if (queue.tail === item) queue.tail = item._idlePrev;
  }
  if (item._idleNext !== null) item._idleNext._idlePrev = item._idlePrev;
  if (item._idlePrev !== null) item._idlePrev._idleNext = item._idleNext;
  item._idleNext = null;
  item._idlePrev = null;
}

// Called by the loop's check phase. The queue is detached first, so immediates made during the
// batch wait for the next check phase.
function processImmediate() {
  const queue = outstandingQueue.head !== null ? outstandingQueue : immediateQueue;
  let immediate = queue.head;
  const tail = queue.tail;
  queue.head = queue.tail = null;

  let count = 0;
  let refCount = 0;

  while (immediate !== null) {
    if (immediate._destroyed) {
      immediate = immediate._idleNext;
      continue;
    }

    immediate._destroyed = true;

    const asyncId = immediate[async_id_symbol];
    emitBefore(asyncId, immediate[trigger_async_id_symbol]);

    count++;
    if (immediate[kRefed]) refCount++;
    immediate[kRefed] = undefined;

    tryOnImmediate(immediate, tail, count, refCount);

    emitAfter(asyncId);

    immediate = immediate._idleNext;
  }

  immediateInfo[kCount] -= count;
  immediateInfo[kRefCount] -= refCount;
  immediateInfo[kHasOutstanding] = 0;
}

// When the callback throws, the rest of the batch becomes the outstanding queue, which the check
// phase runs next, before any immediate made since. The batch is the one being run, kept here
// for the cleanup: batches never run inside one another.
const immediateBatch = { oldTail: null, count: 0, refCount: 0 };

function tryOnImmediate(immediate, oldTail, count, refCount) {
  immediateBatch.oldTail = oldTail;
  immediateBatch.count = count;
  immediateBatch.refCount = refCount;
  callThenCleanup(runCallback, undefined, afterImmediate, immediate, immediate);
  immediateBatch.oldTail = null;
}

function afterImmediate(immediate, threw) {
  immediate._onImmediate = null;

  if (destroyHooksExist()) emitDestroy(immediate[async_id_symbol]);

  if (threw) {
    immediateInfo[kCount] -= immediateBatch.count;
    immediateInfo[kRefCount] -= immediateBatch.refCount;

    if (immediate._idleNext !== null) {
      outstandingQueue.head = immediate._idleNext;
      outstandingQueue.tail = immediateBatch.oldTail;
      immediateInfo[kHasOutstanding] = 1;
    }
  }
}

function runCallback(immediate) {
  const argv = immediate._argv;
  if (typeof immediate._onImmediate !== 'function') return;
  if (argv === undefined) {
    immediate._onImmediate();
  } else {
    Reflect.apply(immediate._onImmediate, immediate, argv);
  }
}

class Immediate {
  constructor(callback, args) {
    this._idleNext = null;
    this._idlePrev = null;
    this._onImmediate = null;
    this._onImmediate = callback;
    this._argv = args;
    this._destroyed = false;
    this[kRefed] = false;

    initAsyncResource(this, 'Immediate');

    this.ref();
    immediateInfo[kCount]++;

    immediateQueue.append(this);
  }

  ref() {
    if (this[kRefed] === false) {
      this[kRefed] = true;
      if (immediateInfo[kRefCount]++ === 0) toggleImmediateRef(true);
    }
    return this;
  }

  unref() {
    if (this[kRefed] === true) {
      this[kRefed] = false;
      if (--immediateInfo[kRefCount] === 0) toggleImmediateRef(false);
    }
    return this;
  }
}

function setImmediate(callback) {
  if (typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();

  const args = packArgs(arguments, 1);
  return new Immediate(callback, args);
}

setImmediate[promisify.custom] = function(value) {
  return new Promise((resolve) => new Immediate(resolve, [value]));
};

function clearImmediate(immediate) {
  if (!immediate || immediate._destroyed) return;

  immediateInfo[kCount]--;
  immediate._destroyed = true;

  if (immediate[kRefed] && --immediateInfo[kRefCount] === 0) toggleImmediateRef(false);
  immediate[kRefed] = undefined;

  if (destroyHooksExist()) emitDestroy(immediate[async_id_symbol]);

  immediate._onImmediate = null;

  unlinkImmediate(immediate);
}

module.exports = {
  _unrefActive,
  active,
  unenroll: deprecate(unenroll,
                      'timers.unenroll() is deprecated. Please use clearTimeout instead.',
                      'DEP0096'),
  enroll: deprecate(enroll,
                    'timers.enroll() is deprecated. Please use setTimeout instead.',
                    'DEP0095'),
  setTimeout,
  clearTimeout,
  setInterval,
  clearInterval,
  setImmediate,
  clearImmediate,
};
