'use strict';

// Helpers shared by the built-in modules: deprecation wrappers, promisify, the shared symbols,
// error-stack decoration, encoding names, signal names and a few small list utilities.

const {
  ERR_INVALID_ARG_TYPE,
  ERR_NO_CRYPTO,
  ERR_OUT_OF_RANGE,
  ERR_UNKNOWN_SIGNAL,
} = require('internal/errors').codes;

const utilBinding = process.binding('util');
const { getHiddenValue, setHiddenValue } = utilBinding;
const arrowMessageIndex = utilBinding.arrow_message_private_symbol;
const decoratedIndex = utilBinding.decorated_private_symbol;

const objectToStringRaw = Object.prototype.toString;

const noCrypto = !process.versions.openssl;

const experimentalWarnings = new Set();

const colorRegExp = /\u001b\[\d\d?m/g;

const customInspectSymbol = Symbol('util.inspect.custom');
const kCustomPromisifiedSymbol = Symbol('util.promisify.custom');
const customPromisifyArgs = Symbol('customPromisifyArgs');
const kIsEncodingSymbol = Symbol('kIsEncodingSymbol');
const kExpandStackSymbol = Symbol('kExpandStackSymbol');
// Script options carrying this key name the sandbox whose context is entered while compiling;
// only built-in modules set it.
const kParsingContext = Symbol('script parsing context');
// A vm.Script option of the runtime's own: a compile error is thrown without the source line
// and stack decoration, for a caller that drops it.
const kUndecoratedCompileErrors = Symbol('undecorated compile errors');
// A synchronous stream's method that writes a short text at once when a write() of it would
// do nothing else observable; it returns false, having written nothing, when it cannot.
const kWriteNow = Symbol('kWriteNow');

function removeColors(str) {
  return String.prototype.replace.call(str, colorRegExp, '');
}

function isError(e) {
  return objectToString(e) === '[object Error]' || e instanceof Error;
}

function objectToString(o) {
  return objectToStringRaw.call(o);
}

// Deprecation codes already warned about, shared by every wrapper so that each code warns
// once whichever wrapper runs first.
const codesWarned = {};

function deprecate(fn, msg, code) {
  if (process.noDeprecation === true) return fn;
  if (code !== undefined && typeof code !== 'string')
    throw new ERR_INVALID_ARG_TYPE('code', 'string', code);

  let warned = false;
  function deprecated(...args) {
    if (!warned) {
      warned = true;
      if (code !== undefined) {
        if (!codesWarned[code]) {
          process.emitWarning(msg, 'DeprecationWarning', code, deprecated);
          codesWarned[code] = true;
        }
      } else {
        process.emitWarning(msg, 'DeprecationWarning', deprecated);
      }
    }
    if (new.target) return Reflect.construct(fn, args, new.target);
    return fn.apply(this, args);
  }

  // Instances made through either function pass instanceof for both.
  Object.setPrototypeOf(deprecated, fn);
  if (fn.prototype) deprecated.prototype = fn.prototype;
  return deprecated;
}

function decorateErrorStack(err) {
  if (!(isError(err) && err.stack) || getHiddenValue(err, decoratedIndex) === true) return;
  const arrow = getHiddenValue(err, arrowMessageIndex);
  if (arrow) {
    err.stack = arrow + err.stack;
    setHiddenValue(err, decoratedIndex, true);
  }
}

function assertCrypto() {
  if (noCrypto) throw new ERR_NO_CRYPTO();
}

// The exact common spellings are tested before anything is lower-cased.
function normalizeEncoding(enc) {
  if (enc == null || enc === 'utf8' || enc === 'utf-8') return 'utf8';
  return normalizeUncommonEncoding(enc);
}

function normalizeUncommonEncoding(enc) {
  switch (enc.length) {
    case 4:
      if (enc === 'UTF8') return 'utf8';
      if (enc === 'ucs2' || enc === 'UCS2') return 'utf16le';
      enc = `${enc}`.toLowerCase();
      if (enc === 'utf8') return 'utf8';
      if (enc === 'ucs2') return 'utf16le';
      break;
    case 3:
      if (enc === 'hex' || enc === 'HEX' || `${enc}`.toLowerCase() === 'hex') return 'hex';
      break;
    case 5:
      if (enc === 'ascii') return 'ascii';
      if (enc === 'ucs-2') return 'utf16le';
      if (enc === 'UTF-8') return 'utf8';
      if (enc === 'ASCII') return 'ascii';
      if (enc === 'UCS-2') return 'utf16le';
      enc = `${enc}`.toLowerCase();
      if (enc === 'utf-8') return 'utf8';
      if (enc === 'ascii') return 'ascii';
      if (enc === 'ucs-2') return 'utf16le';
      break;
    case 6:
      if (enc === 'base64') return 'base64';
      if (enc === 'latin1' || enc === 'binary') return 'latin1';
      if (enc === 'BASE64') return 'base64';
      if (enc === 'LATIN1' || enc === 'BINARY') return 'latin1';
      enc = `${enc}`.toLowerCase();
      if (enc === 'base64') return 'base64';
      if (enc === 'latin1' || enc === 'binary') return 'latin1';
      break;
    case 7:
      if (enc === 'utf16le' || enc === 'UTF16LE' || `${enc}`.toLowerCase() === 'utf16le')
        return 'utf16le';
      break;
    case 8:
      if (enc === 'utf-16le' || enc === 'UTF-16LE' || `${enc}`.toLowerCase() === 'utf-16le')
        return 'utf16le';
      break;
    default:
      if (enc === '') return 'utf8';
  }
}

function emitExperimentalWarning(feature) {
  if (experimentalWarnings.has(feature)) return;
  const msg = `${feature} is an experimental feature. This feature could ` +
              'change at any time';
  experimentalWarnings.add(feature);
  process.emitWarning(msg, 'ExperimentalWarning');
}

function filterDuplicateStrings(items, low) {
  const map = new Map();
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    const key = item.toLowerCase();
    if (low) map.set(key, key);
    else map.set(key, item);
  }
  return Array.from(map.values()).sort();
}

function cachedResult(fn) {
  let result;
  return () => {
    if (result === undefined) result = fn();
    return result.slice();
  };
}

// A class constructor that can also be called without `new`.
function createClassWrapper(type) {
  function fn(...args) {
    return Reflect.construct(type, args, new.target || type);
  }
  Object.defineProperties(fn, {
    name: { value: type.name },
    length: { value: type.length },
  });
  Object.setPrototypeOf(fn, type);
  fn.prototype = type.prototype;
  return fn;
}

let signalsToNamesMapping;
function getSignalsToNamesMapping() {
  if (signalsToNamesMapping !== undefined) return signalsToNamesMapping;
  const { signals } = process.binding('constants').os;
  signalsToNamesMapping = Object.create(null);
  for (const key in signals) signalsToNamesMapping[signals[key]] = key;
  return signalsToNamesMapping;
}

function convertToValidSignal(signal) {
  if (typeof signal === 'number' && getSignalsToNamesMapping()[signal]) return signal;
  if (typeof signal === 'string') {
    const signalName = process.binding('constants').os.signals[signal.toUpperCase()];
    if (signalName) return signalName;
  }
  throw new ERR_UNKNOWN_SIGNAL(signal);
}

function getConstructorOf(obj) {
  while (obj) {
    const descriptor = Object.getOwnPropertyDescriptor(obj, 'constructor');
    if (descriptor !== undefined && typeof descriptor.value === 'function' &&
        descriptor.value.name !== '') {
      return descriptor.value;
    }
    obj = Object.getPrototypeOf(obj);
  }
  return null;
}

// The name of a libuv error code ("ENOENT"), whatever number it is given.
function uvErrorName(err) {
  const entry = process.binding('uv').errmap.get(err);
  return entry ? entry[0] : `Unknown system error ${err}`;
}

// util.getSystemErrorName: the same for what must be a libuv code, a negative integer.
function getSystemErrorName(err) {
  if (typeof err !== 'number') throw new ERR_INVALID_ARG_TYPE('err', 'number', err);
  if (err >= 0 || !Number.isSafeInteger(err))
    throw new ERR_OUT_OF_RANGE('err', 'a negative integer', err);
  return uvErrorName(err);
}

function promisify(original) {
  if (typeof original !== 'function')
    throw new ERR_INVALID_ARG_TYPE('original', 'Function', original);

  if (original[kCustomPromisifiedSymbol]) {
    const fn = original[kCustomPromisifiedSymbol];
    if (typeof fn !== 'function')
      throw new ERR_INVALID_ARG_TYPE('util.promisify.custom', 'Function', fn);
    Object.defineProperty(fn, kCustomPromisifiedSymbol, {
      value: fn, enumerable: false, writable: false, configurable: true,
    });
    return fn;
  }

  // Names for the several results of a callback, read once here.
  const argumentNames = original[customPromisifyArgs];

  function fn(...args) {
    return new Promise((resolve, reject) => {
      original.call(this, ...args, (err, ...values) => {
        if (err) return reject(err);
        if (argumentNames !== undefined && values.length > 1) {
          const obj = {};
          for (let i = 0; i < argumentNames.length; i++) obj[argumentNames[i]] = values[i];
          resolve(obj);
        } else {
          resolve(values[0]);
        }
      });
    });
  }

  Object.setPrototypeOf(fn, Object.getPrototypeOf(original));
  Object.defineProperty(fn, kCustomPromisifiedSymbol, {
    value: fn, enumerable: false, writable: false, configurable: true,
  });
  return Object.defineProperties(fn, Object.getOwnPropertyDescriptors(original));
}

promisify.custom = kCustomPromisifiedSymbol;

// Hand-rolled join: cheaper than Array.prototype.join for the short lists inspection builds.
function join(output, separator) {
  let str = '';
  if (output.length !== 0) {
    for (let i = 0; i < output.length - 1; i++) {
      str += output[i];
      str += separator;
    }
    str += output[output.length - 1];
  }
  return str;
}

function spliceOne(list, index) {
  for (; index + 1 < list.length; index++) list[index] = list[index + 1];
  list.pop();
}

const kZelkModulesRE = /^(.*)[\\/]zelk_modules[\\/]/;

let getStructuredStack;
function isInsideZelkModules() {
  if (getStructuredStack === undefined) getStructuredStack = makeStructuredStackGetter();
  const stack = getStructuredStack();
  for (const frame of stack) {
    const filename = frame.getFileName();
    // Built-in code has ids, not paths, as file names.
    if (!filename || (!filename.startsWith('/') && !filename.includes('\\'))) continue;
    return kZelkModulesRE.test(filename);
  }
  return false;
}

// A function that returns the current stack as a list of call sites. It lives in a context
// of its own, so that its stack hooks are out of reach of the application's.
function makeStructuredStackGetter() {
  const { runInNewContext } = require('vm');
  return runInNewContext(`(function() {
    Error.prepareStackTrace = (error, callSites) => callSites;
    Error.stackTraceLimit = Infinity;
    return function structuredStack() {
      return new Error().stack;
    };
  })()`, {}, { filename: 'structured-stack' });
}

function once(callback) {
  let called = false;
  return function(...args) {
    if (called) return;
    called = true;
    callback(...args);
  };
}

module.exports = {
  assertCrypto,
  cachedResult,
  convertToValidSignal,
  createClassWrapper,
  decorateErrorStack,
  deprecate,
  emitExperimentalWarning,
  filterDuplicateStrings,
  getConstructorOf,
  getSystemErrorName,
  uvErrorName,
  isError,
  isInsideZelkModules,
  join,
  normalizeEncoding,
  objectToString,
  once,
  promisify,
  removeColors,
  spliceOne,

  customInspectSymbol,
  customPromisifyArgs,
  kIsEncodingSymbol,
  kExpandStackSymbol,
  kWriteNow,
  kParsingContext,
  kUndecoratedCompileErrors,
  noCrypto,
};
