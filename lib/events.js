'use strict';

// The emitter of named events that the process object, streams, sockets, servers and the
// application's own classes build on. One listener is stored as a bare function, several as an
// array in call order.

let defaultMaxListeners = 10;

// Loaded on first use, since internal/errors and internal/util load this module's users.
let errorCodes;
let kExpandStackSymbol;

function lazyErrors() {
  if (!errorCodes) errorCodes = require('internal/errors').codes;
  return errorCodes;
}

function EventEmitter() {
  EventEmitter.init.call(this);
}
module.exports = EventEmitter;

EventEmitter.EventEmitter = EventEmitter;

EventEmitter.usingDomains = false;

EventEmitter.prototype._events = undefined;
EventEmitter.prototype._eventsCount = 0;
EventEmitter.prototype._maxListeners = undefined;

function checkListener(listener) {
  if (typeof listener !== 'function') {
    throw new (lazyErrors().ERR_INVALID_ARG_TYPE)('listener', 'Function', listener);
  }
}

function isValidLimit(n) {
  return typeof n === 'number' && n >= 0 && !Number.isNaN(n);
}

Object.defineProperty(EventEmitter, 'defaultMaxListeners', {
  enumerable: true,
  get() {
    return defaultMaxListeners;
  },
  set(arg) {
    if (!isValidLimit(arg)) {
      throw new (lazyErrors().ERR_OUT_OF_RANGE)('defaultMaxListeners', 'a non-negative number',
                                                arg);
    }
    defaultMaxListeners = arg;
  },
});

EventEmitter.init = function() {
  if (this._events === undefined ||
      this._events === Object.getPrototypeOf(this)._events) {
    this._events = Object.create(null);
    this._eventsCount = 0;
  }
  this._maxListeners = this._maxListeners || undefined;
};

EventEmitter.prototype.setMaxListeners = function setMaxListeners(n) {
  if (!isValidLimit(n)) {
    throw new (lazyErrors().ERR_OUT_OF_RANGE)('n', 'a non-negative number', n);
  }
  this._maxListeners = n;
  return this;
};

function limitOf(that) {
  if (that._maxListeners === undefined) return defaultMaxListeners;
  return that._maxListeners;
}

EventEmitter.prototype.getMaxListeners = function getMaxListeners() {
  return limitOf(this);
};

// Records where an unhandled 'error' was emitted, for the report of the uncaught exception.
function attachEmitStack(er, emitFn) {
  try {
    if (kExpandStackSymbol === undefined) {
      kExpandStackSymbol = require('internal/util').kExpandStackSymbol;
    }
    const capture = {};
    Error.captureStackTrace(capture, emitFn);
    Object.defineProperty(er, kExpandStackSymbol, {
      value: enhanceStackTrace.bind(null, er, capture),
      configurable: true,
    });
  } catch (e) {
    // The error is thrown as it is.
  }
}

function enhanceStackTrace(err, own) {
  const sep = '\nEmitted \'error\' event at:\n';
  const errStack = String(err.stack).split('\n').slice(1);
  const ownStack = String(own.stack).split('\n').slice(1);
  const { len, offset } = identicalSequenceRange(ownStack, errStack);
  if (len > 0) {
    ownStack.splice(offset + 1, len - 1, '    [... lines matching original stack trace ...]');
  }
  err.stack = err.stack + sep + ownStack.join('\n');
}

// The longest run of at least three lines of a that also occurs, in order, in b.
function identicalSequenceRange(a, b) {
  for (let len = a.length; len >= 3; len--) {
    for (let i = 0; i + len <= a.length; i++) {
      for (let j = 0; j + len <= b.length; j++) {
        let k = 0;
        while (k < len && a[i + k] === b[j + k]) k++;
        if (k === len) return { len, offset: i };
      }
    }
  }
  return { len: 0, offset: 0 };
}

// fn(thisArg, ...args) through the original Function.prototype.call, whatever properties the
// listener has: a single listener with up to two arguments (most events) is called so, which
// costs the engine less than Reflect.apply over the argument array.
const callFn = Function.prototype.call.bind(Function.prototype.call);
EventEmitter.prototype.emit = function emit(type, ...args) {
  const events = this._events;
  if (type === 'error' && (events === undefined || events.error === undefined)) {
    const er = args[0];
    if (er instanceof Error) {
      attachEmitStack(er, emit);
      throw er;
    }
    const err = new (lazyErrors().ERR_UNHANDLED_ERROR)(er);
    err.context = er;
    throw err;
  }
  if (events === undefined) return false;

  const handler = events[type];
  if (handler === undefined) return false;

  if (typeof handler === 'function') {
    switch (args.length) {
      case 0: callFn(handler, this); break;
      case 1: callFn(handler, this, args[0]); break;
      case 2: callFn(handler, this, args[0], args[1]); break;
      default: Reflect.apply(handler, this, args);
    }
  } else {
    const listeners = arrayClone(handler, handler.length);
    for (let i = 0; i < listeners.length; ++i) Reflect.apply(listeners[i], this, args);
  }
  return true;
};

function warnLeak(target, type, existing) {
  // Built directly, as the warning carries the emitter and the event.
  const w = new Error('Possible EventEmitter memory leak detected. ' +
                      `${existing.length} ${String(type)} listeners ` +
                      'added. Use emitter.setMaxListeners() to increase limit');
  w.name = 'MaxListenersExceededWarning';
  w.emitter = target;
  w.type = type;
  w.count = existing.length;
  process.emitWarning(w);
}

function addListener(target, type, listener, prepend) {
  checkListener(listener);

  let events = target._events;
  if (events === undefined) {
    events = target._events = Object.create(null);
    target._eventsCount = 0;
  } else {
    if (events.newListener !== undefined) {
      target.emit('newListener', type, listener.listener ? listener.listener : listener);
      // Read the map again: that listener is free to have swapped _events.
      events = target._events;
    }
  }

  let existing = events[type];
  if (existing === undefined) {
    events[type] = listener;
    ++target._eventsCount;
    return target;
  }

  if (typeof existing === 'function') {
    existing = events[type] = prepend ? [listener, existing] : [existing, listener];
  } else if (prepend) {
    existing.unshift(listener);
  } else {
    existing.push(listener);
  }

  const m = limitOf(target);
  if (m > 0 && existing.length > m && !existing.warned) {
    existing.warned = true;
    warnLeak(target, type, existing);
  }
  return target;
}

EventEmitter.prototype.addListener = function addListener_(type, listener) {
  return addListener(this, type, listener, false);
};

EventEmitter.prototype.on = EventEmitter.prototype.addListener;

EventEmitter.prototype.prependListener = function prependListener(type, listener) {
  return addListener(this, type, listener, true);
};

function onceWrapper(...args) {
  if (!this.fired) {
    this.target.removeListener(this.type, this.wrapFn);
    this.fired = true;
    Reflect.apply(this.listener, this.target, args);
  }
}

function onceWrap(target, type, listener) {
  const state = { fired: false, wrapFn: undefined, target, type, listener };
  const wrapped = onceWrapper.bind(state);
  wrapped.listener = listener;
  state.wrapFn = wrapped;
  return wrapped;
}

EventEmitter.prototype.once = function once(type, listener) {
  checkListener(listener);
  this.on(type, onceWrap(this, type, listener));
  return this;
};

EventEmitter.prototype.prependOnceListener = function prependOnceListener(type, listener) {
  checkListener(listener);
  this.prependListener(type, onceWrap(this, type, listener));
  return this;
};

EventEmitter.prototype.removeListener = function removeListener(type, listener) {
  checkListener(listener);

  const events = this._events;
  if (events === undefined) return this;

  const list = events[type];
  if (list === undefined) return this;

  if (list === listener || list.listener === listener) {
    if (--this._eventsCount === 0) {
      this._events = Object.create(null);
    } else {
      delete events[type];
      if (events.removeListener) this.emit('removeListener', type, list.listener || listener);
    }
  } else if (typeof list !== 'function') {
    let position = -1;
    for (let i = list.length - 1; i >= 0; i--) {
      if (list[i] === listener || list[i].listener === listener) {
        position = i;
        break;
      }
    }
    if (position < 0) return this;

    if (position === 0) {
      list.shift();
    } else {
      spliceOne(list, position);
    }
    if (list.length === 1) events[type] = list[0];
    if (events.removeListener !== undefined) this.emit('removeListener', type, listener);
  }
  return this;
};

EventEmitter.prototype.off = EventEmitter.prototype.removeListener;

EventEmitter.prototype.removeAllListeners = function removeAllListeners(type) {
  const events = this._events;
  if (events === undefined) return this;

  if (events.removeListener === undefined) {
    if (arguments.length === 0) {
      this._events = Object.create(null);
      this._eventsCount = 0;
    } else if (events[type] !== undefined) {
      if (--this._eventsCount === 0) {
        this._events = Object.create(null);
      } else {
        delete events[type];
      }
    }
    return this;
  }

  if (arguments.length === 0) {
    for (const key of Object.keys(events)) {
      if (key === 'removeListener') continue;
      this.removeAllListeners(key);
    }
    this.removeAllListeners('removeListener');
    this._events = Object.create(null);
    this._eventsCount = 0;
    return this;
  }

  const listeners = events[type];
  if (typeof listeners === 'function') {
    this.removeListener(type, listeners);
  } else if (listeners !== undefined) {
    for (let i = listeners.length - 1; i >= 0; i--) this.removeListener(type, listeners[i]);
  }
  return this;
};

function listenersOf(target, type, unwrap) {
  const events = target._events;
  if (events === undefined) return [];
  const listener = events[type];
  if (listener === undefined) return [];
  if (typeof listener === 'function') return unwrap ? [listener.listener || listener] : [listener];
  return unwrap ? unwrapListeners(listener) : arrayClone(listener, listener.length);
}

EventEmitter.prototype.listeners = function listeners(type) {
  return listenersOf(this, type, true);
};

EventEmitter.prototype.rawListeners = function rawListeners(type) {
  return listenersOf(this, type, false);
};

EventEmitter.listenerCount = function(emitter, type) {
  if (typeof emitter.listenerCount === 'function') return emitter.listenerCount(type);
  return listenerCount.call(emitter, type);
};

EventEmitter.prototype.listenerCount = listenerCount;
function listenerCount(type) {
  const events = this._events;
  if (events !== undefined) {
    const listener = events[type];
    if (typeof listener === 'function') return 1;
    if (listener !== undefined) return listener.length;
  }
  return 0;
}

EventEmitter.prototype.eventNames = function eventNames() {
  return this._eventsCount > 0 ? Reflect.ownKeys(this._events) : [];
};

function arrayClone(arr, n) {
  const copy = new Array(n);
  for (let i = 0; i < n; ++i) copy[i] = arr[i];
  return copy;
}

function spliceOne(list, index) {
  for (; index + 1 < list.length; index++) list[index] = list[index + 1];
  list.pop();
}

function unwrapListeners(arr) {
  const ret = new Array(arr.length);
  for (let i = 0; i < ret.length; ++i) ret[i] = arr[i].listener || arr[i];
  return ret;
}
