'use strict';

// Domains: event emitters and callbacks grouped so that an error thrown or emitted by any of
// them goes to the domain's 'error' listeners instead of ending the process. Loading this module
// changes the process for good: `process.domain` becomes an accessor, the uncaught-exception
// capture callback is this module's, callbacks that native code enters without an async context
// run through the domain callback, an async hook carries the active domain from where a resource
// is made to its callbacks, and every event emitter remembers the domain of its creation.

const util = require('util');
const EventEmitter = require('events');
const {
  ERR_DOMAIN_CALLBACK_NOT_AVAILABLE,
  ERR_DOMAIN_CANNOT_SET_UNCAUGHT_EXCEPTION_CAPTURE,
  ERR_UNHANDLED_ERROR,
} = require('internal/errors').codes;
const { createHook } = require('async_hooks');
const { internalBinding } = require('internal/bootstrap/loaders');

// The value behind process.domain.
const _domain = [null];
Object.defineProperty(process, 'domain', {
  enumerable: true,
  get() {
    return _domain[0];
  },
  set(arg) {
    return (_domain[0] = arg);
  },
});

// Async id -> the domain active when the resource with that id was made.
const pairing = new Map();

const asyncHook = createHook({
  init(asyncId, type, triggerAsyncId, resource) {
    const current = _domain[0];
    if (current === null || current === undefined) return;
    pairing.set(asyncId, current);
    resource.domain = current;
    if (resource.promise instanceof Promise) resource.promise.domain = current;
  },
  before(asyncId) {
    const current = pairing.get(asyncId);
    if (current !== undefined) current.enter();
  },
  after(asyncId) {
    const current = pairing.get(asyncId);
    if (current !== undefined) current.exit();
  },
  destroy(asyncId) {
    pairing.delete(asyncId);
  },
});

// The capture callback and domains exclude each other.
if (process.hasUncaughtExceptionCaptureCallback()) {
  throw new ERR_DOMAIN_CALLBACK_NOT_AVAILABLE();
}

// Where the module was loaded, for the error of a later attempt to set a capture callback.
const domainRequireStack = new Error('require(`domain`) at this point').stack;

const { setUncaughtExceptionCaptureCallback } = process;
process.setUncaughtExceptionCaptureCallback = function(fn) {
  const err = new ERR_DOMAIN_CANNOT_SET_UNCAUGHT_EXCEPTION_CAPTURE();
  err.stack = `${err.stack}\n${'-'.repeat(40)}\n${domainRequireStack}`;
  throw err;
};

const stack = [];
exports._stack = stack;
exports.active = null;

let sendMakeCallbackDeprecation = true;

// Native code enters callbacks without an async context (async id 0) through here: the
// receiver's own domain, when it has one, is entered around the call.
function topLevelDomainCallback(cb, ...args) {
  const domain = this.domain;
  if (exports.active && domain && sendMakeCallbackDeprecation) {
    sendMakeCallbackDeprecation = false;
    process.emitWarning(
      'Using a domain property in MakeCallback is deprecated. Use the ' +
      'async_context variant of MakeCallback or the AsyncResource class ' +
      'instead.', 'DeprecationWarning', 'DEP0097');
  }
  if (domain) domain.enter();
  const ret = Reflect.apply(cb, this, args);
  if (domain) domain.exit();
  return ret;
}

internalBinding('domain').enable(topLevelDomainCallback);

function errorHandlerCapture(er) {
  return process.domain._errorHandler(er);
}

// Whether errorHandlerCapture is the process's capture callback now.
let captureInstalled = false;

// While this module is loaded no other capture callback can be set: when none of ours is
// installed, none is.
function setCapture(installed) {
  if (!installed || captureInstalled) setUncaughtExceptionCaptureCallback(null);
  if (installed) setUncaughtExceptionCaptureCallback(errorHandlerCapture);
  captureInstalled = installed;
}

// The process's capture callback is set only while some entered domain listens to 'error'.
// Every enter and exit asks; the callback changes only when the answer does.
function updateExceptionCapture() {
  let listened = false;
  for (let i = 0; i < stack.length && !listened; i++) listened = stack[i].listenerCount('error') > 0;
  if (listened !== captureInstalled) setCapture(listened);
}

// No domain stays entered after an uncaught exception.
function domainUncaughtExceptionClear() {
  stack.length = 0;
  exports.active = process.domain = null;
  updateExceptionCapture();
}

// Keeps the clearing function the first 'uncaughtException' listener, and drops it once it is
// the only one left.
process.on('newListener', (name, listener) => {
  if (name === 'uncaughtException' && listener !== domainUncaughtExceptionClear) {
    process.removeListener(name, domainUncaughtExceptionClear);
    process.prependListener(name, domainUncaughtExceptionClear);
  }
});

process.on('removeListener', (name, listener) => {
  if (name === 'uncaughtException' && listener !== domainUncaughtExceptionClear) {
    const listeners = process.listeners('uncaughtException');
    if (listeners.length === 1 && listeners[0] === domainUncaughtExceptionClear) {
      process.removeListener(name, domainUncaughtExceptionClear);
    }
  }
});

class Domain extends EventEmitter {
  constructor() {
    super();
    this.members = [];
    asyncHook.enable();
    this.on('removeListener', updateExceptionCapture);
    this.on('newListener', updateExceptionCapture);
  }
}
Domain.prototype.members = undefined;

exports.Domain = Domain;

exports.create = exports.createDomain = function createDomain() {
  return new Domain();
};

// process.domain's own store, which its accessor (fixed for good) reads and writes.
function setActive(domain) {
  exports.active = _domain[0] = domain;
}

Domain.prototype._errorHandler = function(er) {
  let caught = false;
  if (!util.isPrimitive(er)) {
    er.domain = this;
    er.domainThrown = true;
  }

  if (stack.length === 1) {
    // The outermost domain: without listeners the process's own handling takes the error.
    if (this.listenerCount('error') > 0) {
      setCapture(false);
      try {
        caught = this.emit('error', er);
      } finally {
        updateExceptionCapture();
      }
    }
  } else {
    try {
      caught = this.emit('error', er);
    } catch (er2) {
      // The listener's own error goes to the next domain out, or is thrown at the outermost.
      if (this === exports.active) stack.pop();
      updateExceptionCapture();
      if (stack.length) {
        setActive(stack[stack.length - 1]);
        caught = process.domain._errorHandler(er2);
      } else {
        throw er2;
      }
    }
  }

  domainUncaughtExceptionClear();
  return caught;
};

Domain.prototype.enter = function() {
  setActive(this);
  stack.push(this);
  updateExceptionCapture();
};

// Leaves this domain and every domain entered after it.
Domain.prototype.exit = function() {
  const index = stack.lastIndexOf(this);
  if (index === -1) return;
  stack.length = index;
  setActive(stack[stack.length - 1]);
  updateExceptionCapture();
};

Domain.prototype.add = function(ee) {
  if (ee.domain === this) return;
  if (ee.domain) ee.domain.remove(ee);

  // A domain added to a domain inside it would link them in a circle.
  if (this.domain && ee instanceof Domain) {
    for (let d = this.domain; d; d = d.domain) {
      if (ee === d) return;
    }
  }

  ee.domain = this;
  this.members.push(ee);
};

Domain.prototype.remove = function(ee) {
  ee.domain = null;
  const index = this.members.indexOf(ee);
  if (index !== -1) this.members.splice(index, 1);
};

Domain.prototype.run = function(fn, ...args) {
  this.enter();
  const ret = Reflect.apply(fn, this, args);
  this.exit();
  return ret;
};

Domain.prototype.intercept = function(cb) {
  const self = this;
  function runIntercepted(er, ...args) {
    if (er && er instanceof Error) {
      util._extend(er, { domainBound: cb, domainThrown: false, domain: self });
      self.emit('error', er);
      return undefined;
    }
    self.enter();
    const ret = Reflect.apply(cb, this, args);
    self.exit();
    return ret;
  }
  return runIntercepted;
};

Domain.prototype.bind = function(cb) {
  const self = this;
  function runBound(...args) {
    self.enter();
    const ret = Reflect.apply(cb, this, args);
    self.exit();
    return ret;
  }
  runBound.domain = this;
  return runBound;
};

// Every emitter remembers the domain active at its creation, and its events run inside it.
EventEmitter.usingDomains = true;

const eventInit = EventEmitter.init;
EventEmitter.init = function() {
  this.domain = null;
  if (exports.active && !(this instanceof Domain)) this.domain = exports.active;
  return Reflect.apply(eventInit, this, arguments);
};

const eventEmit = EventEmitter.prototype.emit;
EventEmitter.prototype.emit = function emit(...args) {
  const domain = this.domain;
  const type = args[0];
  const shouldEmitError = type === 'error' && this.listenerCount(type) > 0;

  if (shouldEmitError || domain === null || domain === undefined || this === process) {
    return Reflect.apply(eventEmit, this, args);
  }

  if (type === 'error') {
    const er = args.length > 1 && args[1] ? args[1] : new ERR_UNHANDLED_ERROR();
    if (typeof er === 'object') {
      er.domainEmitter = this;
      er.domain = domain;
      er.domainThrown = false;
    }
    domain.emit('error', er);
    return false;
  }

  domain.enter();
  const ret = Reflect.apply(eventEmit, this, args);
  domain.exit();
  return ret;
};
