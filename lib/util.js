'use strict';

// The public util module: inspection and formatting (from internal/util/inspect), debug logs,
// type checks, inheritance, promisify and callbackify, and the deprecated printers.

const errors = require('internal/errors');
const { ERR_FALSY_VALUE_REJECTION, ERR_INVALID_ARG_TYPE } = errors.codes;
const { internalBinding } = require('internal/bootstrap/loaders');
const types = internalBinding('types');
const { isDate, isRegExp } = types;
const {
  deprecate,
  getSystemErrorName,
  isError,
  promisify,
} = require('internal/util');
const { format, formatWithOptions, inspect } = require('internal/util/inspect');

let debugEnvRegex;
{
  const debugEnv = process.env.ZELK_DEBUG;
  if (debugEnv) {
    const pattern = debugEnv.replace(/[|\\{}()[\]^$+?.]/g, '\\$&')
      .replace(/\*/g, '.*')
      .replace(/,/g, '$|^')
      .toUpperCase();
    debugEnvRegex = new RegExp(`^${pattern}$`, 'i');
  }
}
const debugs = {};

function debuglog(set) {
  set = set.toUpperCase();
  if (!debugs[set]) {
    if (debugEnvRegex !== undefined && debugEnvRegex.test(set)) {
      const pid = process.pid;
      debugs[set] = function debug(...args) {
        const msg = module.exports.format(...args);
        console.error('%s %d: %s', set, pid, msg);
      };
    } else {
      debugs[set] = function debug() {};
    }
  }
  return debugs[set];
}

function isBoolean(arg) { return typeof arg === 'boolean'; }
function isNull(arg) { return arg === null; }
function isNullOrUndefined(arg) { return arg === null || arg === undefined; }
function isNumber(arg) { return typeof arg === 'number'; }
function isString(arg) { return typeof arg === 'string'; }
function isSymbol(arg) { return typeof arg === 'symbol'; }
function isUndefined(arg) { return arg === undefined; }
function isObject(arg) { return arg !== null && typeof arg === 'object'; }
function isFunction(arg) { return typeof arg === 'function'; }
function isPrimitive(arg) {
  return arg === null || (typeof arg !== 'object' && typeof arg !== 'function');
}

function isBuffer(b) {
  // Read when called: `buffer` requires this module while it loads.
  return require('buffer').Buffer.isBuffer(b);
}

const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function pad(n) {
  return n.toString().padStart(2, '0');
}

function timestamp() {
  const d = new Date();
  const time = [pad(d.getHours()), pad(d.getMinutes()), pad(d.getSeconds())].join(':');
  return [d.getDate(), months[d.getMonth()], time].join(' ');
}

function log(...args) {
  console.log('%s - %s', timestamp(), module.exports.format(...args));
}

function inherits(ctor, superCtor) {
  if (ctor === undefined || ctor === null) throw new ERR_INVALID_ARG_TYPE('ctor', 'Function', ctor);
  if (superCtor === undefined || superCtor === null)
    throw new ERR_INVALID_ARG_TYPE('superCtor', 'Function', superCtor);
  if (superCtor.prototype === undefined) {
    throw new ERR_INVALID_ARG_TYPE('superCtor.prototype', 'Function', superCtor.prototype);
  }
  ctor.super_ = superCtor;
  Object.setPrototypeOf(ctor.prototype, superCtor.prototype);
}

function _extend(target, source) {
  if (source === null || typeof source !== 'object') return target;
  const keys = Object.keys(source);
  let i = keys.length;
  while (i--) target[keys[i]] = source[keys[i]];
  return target;
}

function callbackifyOnRejected(reason, cb) {
  // A falsy reason would read as success to the callback: wrap it in an error.
  if (!reason) {
    const newReason = new ERR_FALSY_VALUE_REJECTION();
    newReason.reason = reason;
    reason = newReason;
    Error.captureStackTrace(reason, callbackifyOnRejected);
  }
  return cb(reason);
}

function callbackify(original) {
  if (typeof original !== 'function')
    throw new ERR_INVALID_ARG_TYPE('original', 'Function', original);

  function callbackified(...args) {
    const maybeCb = args.pop();
    if (typeof maybeCb !== 'function')
      throw new ERR_INVALID_ARG_TYPE('last argument', 'Function', maybeCb);
    const cb = maybeCb.bind(this);
    Reflect.apply(original, this, args)
      .then((ret) => process.nextTick(cb, null, ret),
            (rej) => process.nextTick(callbackifyOnRejected, rej, cb));
  }

  Object.setPrototypeOf(callbackified, Object.getPrototypeOf(original));
  Object.defineProperties(callbackified, Object.getOwnPropertyDescriptors(original));
  return callbackified;
}

let comparisons;
function isDeepStrictEqual(a, b) {
  if (comparisons === undefined) comparisons = require('internal/util/comparisons');
  return comparisons.isDeepStrictEqual(a, b);
}

function print(...args) {
  for (let i = 0; i < args.length; i++) process.stdout.write(String(args[i]));
}

function puts(...args) {
  for (let i = 0; i < args.length; i++) process.stdout.write(`${args[i]}\n`);
}

function debug(x) {
  process.stderr.write(`DEBUG: ${x}\n`);
}

function error(...args) {
  for (let i = 0; i < args.length; i++) process.stderr.write(`${args[i]}\n`);
}

module.exports = exports = {
  _errnoException: errors.errnoException,
  _exceptionWithHostPort: errors.exceptionWithHostPort,
  _extend,
  callbackify,
  debuglog,
  deprecate,
  format,
  formatWithOptions,
  getSystemErrorName,
  inherits,
  inspect,
  isArray: Array.isArray,
  isBoolean,
  isBuffer,
  isDeepStrictEqual,
  isNull,
  isNullOrUndefined,
  isNumber,
  isString,
  isSymbol,
  isUndefined,
  isRegExp,
  isObject,
  isDate,
  isError,
  isFunction,
  isPrimitive,
  log,
  promisify,
  TextDecoder: undefined,
  TextEncoder: undefined,
  types,

  // Deprecated printers.
  debug: deprecate(debug, 'util.debug is deprecated. Use console.error instead.', 'DEP0028'),
  error: deprecate(error, 'util.error is deprecated. Use console.error instead.', 'DEP0029'),
  print: deprecate(print, 'util.print is deprecated. Use console.log instead.', 'DEP0026'),
  puts: deprecate(puts, 'util.puts is deprecated. Use console.log instead.', 'DEP0027'),
};

// Required last: the encoding module reads this one while it loads.
{
  const { TextDecoder, TextEncoder } = require('internal/encoding');
  exports.TextDecoder = TextDecoder;
  exports.TextEncoder = TextEncoder;
}
