'use strict';

const { isDeepEqual, isDeepStrictEqual } = require('internal/util/comparisons');
const {
  codes: {
    ERR_AMBIGUOUS_ARGUMENT,
    ERR_INVALID_ARG_TYPE,
    ERR_INVALID_RETURN_VALUE,
  },
} = require('internal/errors');
const { AssertionError, errorCache } = require('internal/assert');
const { inspect } = require('util');
const { isPromise, isRegExp } = require('internal/bootstrap/loaders').internalBinding('types');
const { EOL } = require('internal/constants');
const { NativeModule } = require('internal/bootstrap/loaders');

let warned = false;

// Escapes for source excerpts: control characters other than tab, line feed and carriage return.
const escapeSequencesRegExp = /[\x00-\x08\x0b\x0c\x0e-\x1f]/g;
const meta = [];
for (let code = 0; code < 32; code++) meta[code] = `\\u${code.toString(16).padStart(4, '0')}`;
meta[8] = '\\b';
meta[12] = '\\f';
const escapeFn = (str) => meta[str.charCodeAt(0)];

let decoder;
let columnOffset = 0;
let parseExpressionAt;
let findNodeAround;

// The whole module is the `ok` function.
const assert = module.exports = ok;

const NO_EXCEPTION_SENTINEL = {};

function innerFail(obj) {
  if (obj.message instanceof Error) throw obj.message;
  throw new AssertionError(obj);
}

function fail(actual, expected, message, operator, stackStartFn) {
  const argsLen = arguments.length;

  let internalMessage;
  if (argsLen === 0) {
    internalMessage = 'Failed';
  } else if (argsLen === 1) {
    message = actual;
    actual = undefined;
  } else {
    if (warned === false) {
      warned = true;
      process.emitWarning(
        'assert.fail() with more than one argument is deprecated. ' +
          'Please use assert.strictEqual() instead or only pass a message.',
        'DeprecationWarning',
        'DEP0094'
      );
    }
    if (argsLen === 2) operator = '!=';
  }

  if (message instanceof Error) throw message;

  const errArgs = {
    actual,
    expected,
    operator: operator === undefined ? 'fail' : operator,
    stackStartFn: stackStartFn || fail,
  };
  if (message !== undefined) errArgs.message = message;
  const err = new AssertionError(errArgs);
  if (internalMessage) {
    err.message = internalMessage;
    err.generatedMessage = true;
  }
  throw err;
}

assert.fail = fail;
assert.AssertionError = AssertionError;

function findColumn(fd, column, code) {
  if (code.length > column + 100) {
    try {
      return parseCode(code, column);
    } catch {
      // 2500 characters beyond the column without a parsable call: give up.
      if (code.length - column > 2500) throw null;
    }
  }
  // The column counts characters but the file is bytes, and the call may run over several
  // lines: fetch a generous slice more and try again.
  const fs = require('fs');
  const { Buffer } = require('buffer');
  const buffer = Buffer.allocUnsafe(column - code.length + 2500);
  const bytesRead = fs.readSync(fd, buffer, 0, buffer.length, null);
  code += decoder.write(buffer.slice(0, bytesRead));
  if (bytesRead === 0) return parseCode(code, column);
  return findColumn(fd, column, code);
}

function getCode(fd, line, column) {
  let bytesRead = 0;
  if (line === 0) {
    // No newline to look for; start at the top of the file.
    return findColumn(fd, column, '');
  }
  const fs = require('fs');
  const { Buffer } = require('buffer');
  let lines = 0;
  const buffer = Buffer.allocUnsafe(8192);
  // Give up on lines past the first 512 KiB of the file.
  for (let i = 0; i < 64; i++) {
    bytesRead = fs.readSync(fd, buffer, 0, 8192, null);
    for (let j = 0; j < bytesRead; j++) {
      if (buffer[j] === 10 && ++lines === line) {
        // Hand what follows the newline to the column search.
        if (bytesRead < buffer.length) {
          const code = buffer.slice(j + 1, bytesRead).toString('utf8');
          return findColumn(fd, column, code);
        }
        const code = decoder.write(buffer.slice(j + 1, bytesRead));
        return findColumn(fd, column, code);
      }
    }
  }
}

function parseCode(code, offset) {
  if (parseExpressionAt === undefined) {
    ({ parseExpressionAt } = require('internal/deps/acorn/dist/acorn'));
    ({ findNodeAround } = require('internal/deps/acorn/dist/walk'));
  }
  let node;
  let start = 0;
  // Walk the text expression by expression until a call spans the column.
  do {
    try {
      node = parseExpressionAt(code, start);
      start = node.end + 1 || start;
      node = findNodeAround(node, offset, 'CallExpression');
    } catch (err) {
      // Not an expression here; skip past the point where acorn gave up.
      start += err.raisedAt || 1;
      if (start > offset) throw null;
    }
  } while (node === undefined || node.node.end < offset);

  return [
    node.node.start,
    code.slice(node.node.start, node.node.end).replace(escapeSequencesRegExp, escapeFn),
  ];
}

function getErrMessage(message, fn) {
  const tmpLimit = Error.stackTraceLimit;
  // One frame below the assertion function: the call site. The stack is formatted when first
  // read, so the structured form must be asked for while reading it.
  Error.stackTraceLimit = 1;
  const err = {};
  Error.captureStackTrace(err, fn);
  Error.stackTraceLimit = tmpLimit;
  const savedPrepare = Error.prepareStackTrace;
  Error.prepareStackTrace = (_, stack) => stack;
  const stack = err.stack;
  Error.prepareStackTrace = savedPrepare;

  const call = Array.isArray(stack) ? stack[0] : undefined;
  if (call === undefined) return message;

  const filename = call.getFileName();
  if (!filename) return message;

  const line = call.getLineNumber() - 1;
  let column = call.getColumnNumber() - 1;

  // On line 1 the engine counts the module wrapper's prefix as part of the column.
  if (line === 0) {
    if (columnOffset === 0) {
      const { wrapper } = require('internal/modules/cjs/loader');
      columnOffset = wrapper[0].length;
    }
    column -= columnOffset;
  }

  const identifier = `${filename}${line}${column}`;

  if (errorCache.has(identifier)) return errorCache.get(identifier);

  // Built-in modules carry no readable source file.
  if (filename.endsWith('.js') && NativeModule.exists(filename.slice(0, -3))) {
    errorCache.set(identifier, undefined);
    return;
  }

  let fd;
  try {
    // Reading the source must not leave frames in any error made meanwhile.
    Error.stackTraceLimit = 0;

    if (decoder === undefined) {
      const { StringDecoder } = require('string_decoder');
      decoder = new StringDecoder('utf8');
    }

    fd = require('fs').openSync(filename, 'r', 0o666);
    [column, message] = getCode(fd, line, column);
    decoder.end();
    // Continuation lines lose the call's own indentation and get two spaces instead.
    if (message.indexOf('\n') !== -1) {
      if (EOL === '\r\n') message = message.replace(/\r\n/g, '\n');
      const frames = message.split('\n');
      message = frames.shift();
      for (const frame of frames) {
        let pos = 0;
        while (pos < column && (frame[pos] === ' ' || frame[pos] === '\t')) pos++;
        message += `\n  ${frame.slice(pos)}`;
      }
    }
    message = `The expression evaluated to a falsy value:\n\n  ${message}\n`;
    errorCache.set(identifier, message);
    return message;
  } catch {
    // Cache the miss as well, so a failing call site is not re-read on every assertion.
    errorCache.set(identifier, undefined);
  } finally {
    Error.stackTraceLimit = tmpLimit;
    if (fd !== undefined) require('fs').closeSync(fd);
  }
}

function innerOk(fn, argLen, value, message) {
  if (!value) {
    let generatedMessage = false;

    if (argLen === 0) {
      generatedMessage = true;
      message = 'No value argument passed to `assert.ok()`';
    } else if (message == null) {
      generatedMessage = true;
      message = getErrMessage(message, fn);
    } else if (message instanceof Error) {
      throw message;
    }

    const err = new AssertionError({
      actual: value,
      expected: true,
      message,
      operator: '==',
      stackStartFn: fn,
    });
    err.generatedMessage = generatedMessage;
    throw err;
  }
}

// Read through `arguments`: a passing assertion, the common case, then makes no array.
function ok() {
  if (!arguments[0]) innerOk(ok, arguments.length, arguments[0], arguments[1]);
}
assert.ok = ok;

assert.equal = function equal(actual, expected, message) {
  if (actual != expected) {
    innerFail({ actual, expected, message, operator: '==', stackStartFn: equal });
  }
};

assert.notEqual = function notEqual(actual, expected, message) {
  if (actual == expected) {
    innerFail({ actual, expected, message, operator: '!=', stackStartFn: notEqual });
  }
};

assert.deepEqual = function deepEqual(actual, expected, message) {
  if (!isDeepEqual(actual, expected)) {
    innerFail({ actual, expected, message, operator: 'deepEqual', stackStartFn: deepEqual });
  }
};

assert.notDeepEqual = function notDeepEqual(actual, expected, message) {
  if (isDeepEqual(actual, expected)) {
    innerFail({ actual, expected, message, operator: 'notDeepEqual', stackStartFn: notDeepEqual });
  }
};

assert.deepStrictEqual = function deepStrictEqual(actual, expected, message) {
  if (!isDeepStrictEqual(actual, expected)) {
    innerFail({ actual, expected, message, operator: 'deepStrictEqual', stackStartFn: deepStrictEqual });
  }
};

assert.notDeepStrictEqual = notDeepStrictEqual;
function notDeepStrictEqual(actual, expected, message) {
  if (isDeepStrictEqual(actual, expected)) {
    innerFail({ actual, expected, message, operator: 'notDeepStrictEqual', stackStartFn: notDeepStrictEqual });
  }
}

assert.strictEqual = function strictEqual(actual, expected, message) {
  if (!Object.is(actual, expected)) {
    innerFail({ actual, expected, message, operator: 'strictEqual', stackStartFn: strictEqual });
  }
};

assert.notStrictEqual = function notStrictEqual(actual, expected, message) {
  if (Object.is(actual, expected)) {
    innerFail({ actual, expected, message, operator: 'notStrictEqual', stackStartFn: notStrictEqual });
  }
};

// Holds only the keys of `expected`, so that a diff shows what was compared.
class Comparison {
  constructor(obj, keys, actual) {
    for (const key of keys) {
      if (key in obj) {
        if (actual !== undefined && typeof actual[key] === 'string' && isRegExp(obj[key]) &&
            obj[key].test(actual[key])) {
          this[key] = actual[key];
        } else {
          this[key] = obj[key];
        }
      }
    }
  }
}

function compareExceptionKey(actual, expected, key, message, keys) {
  if (!(key in actual) || !isDeepStrictEqual(actual[key], expected[key])) {
    if (!message) {
      const a = new Comparison(actual, keys);
      const b = new Comparison(expected, keys, actual);

      const err = new AssertionError({
        actual: a,
        expected: b,
        operator: 'deepStrictEqual',
        stackStartFn: assert.throws,
      });
      err.actual = actual;
      err.expected = expected;
      err.operator = 'throws';
      throw err;
    }
    innerFail({ actual, expected, message, operator: 'throws', stackStartFn: assert.throws });
  }
}

function expectedException(actual, expected, msg) {
  if (typeof expected !== 'function') {
    if (isRegExp(expected)) return expected.test(actual);
    // Only the unexpected-error rule passes two arguments; it takes no objects.
    if (arguments.length === 2) {
      throw new ERR_INVALID_ARG_TYPE('expected', ['Function', 'RegExp'], expected);
    }

    // A primitive cannot carry the expected properties.
    if (typeof actual !== 'object' || actual === null) {
      const err = new AssertionError({
        actual,
        expected,
        message: msg,
        operator: 'deepStrictEqual',
        stackStartFn: assert.throws,
      });
      err.operator = 'throws';
      throw err;
    }

    const keys = Object.keys(expected);
    // Own enumerable keys miss an Error's name and message, which are always compared.
    if (expected instanceof Error) keys.push('name', 'message');
    for (const key of keys) {
      if (typeof actual[key] === 'string' && isRegExp(expected[key]) && expected[key].test(actual[key])) {
        continue;
      }
      compareExceptionKey(actual, expected, key, msg, keys);
    }
    return true;
  }
  // instanceof throws for a function without a prototype, such as an arrow function.
  if (expected.prototype !== undefined && actual instanceof expected) return true;
  if (Error.isPrototypeOf(expected)) return false;
  return expected.call({}, actual) === true;
}

function getActual(fn) {
  if (typeof fn !== 'function') throw new ERR_INVALID_ARG_TYPE('fn', 'Function', fn);
  try {
    fn();
  } catch (e) {
    return e;
  }
  return NO_EXCEPTION_SENTINEL;
}

function checkIsPromise(obj) {
  // Beyond real promises, accept objects shaped like one: then and catch both present.
  return isPromise(obj) ||
         (obj !== null && typeof obj === 'object' &&
          typeof obj.then === 'function' && typeof obj.catch === 'function');
}

async function waitForActual(promiseFn) {
  let resultPromise;
  if (typeof promiseFn === 'function') {
    resultPromise = promiseFn();
    if (!checkIsPromise(resultPromise)) {
      throw new ERR_INVALID_RETURN_VALUE('instance of Promise', 'promiseFn', resultPromise);
    }
  } else if (checkIsPromise(promiseFn)) {
    resultPromise = promiseFn;
  } else {
    throw new ERR_INVALID_ARG_TYPE('promiseFn', ['Function', 'Promise'], promiseFn);
  }

  try {
    await resultPromise;
  } catch (e) {
    return e;
  }
  return NO_EXCEPTION_SENTINEL;
}

function expectsError(stackStartFn, actual, error, message) {
  if (typeof error === 'string') {
    if (arguments.length === 4) {
      throw new ERR_INVALID_ARG_TYPE('error', ['Object', 'Error', 'Function', 'RegExp'], error);
    }

    if (typeof actual === 'object' && actual !== null) {
      if (actual.message === error) {
        throw new ERR_AMBIGUOUS_ARGUMENT(
          'error/message', `The error message "${actual.message}" is identical to the message.`);
      }
    } else if (actual === error) {
      throw new ERR_AMBIGUOUS_ARGUMENT(
        'error/message', `The error "${actual}" is identical to the message.`);
    }

    message = error;
    error = undefined;
  }

  if (actual === NO_EXCEPTION_SENTINEL) {
    let details = '';
    if (error && error.name) details += ` (${error.name})`;
    details += message ? `: ${message}` : '.';
    const fnType = stackStartFn === rejects ? 'rejection' : 'exception';
    innerFail({
      actual: undefined,
      expected: error,
      operator: stackStartFn.name,
      message: `Missing expected ${fnType}${details}`,
      stackStartFn,
    });
  }
  if (error && expectedException(actual, error, message) === false) throw actual;
}

function expectsNoError(stackStartFn, actual, error, message) {
  if (actual === NO_EXCEPTION_SENTINEL) return;

  if (typeof error === 'string') {
    message = error;
    error = undefined;
  }

  if (!error || expectedException(actual, error)) {
    const details = message ? `: ${message}` : '.';
    const fnType = stackStartFn === doesNotReject ? 'rejection' : 'exception';
    innerFail({
      actual,
      expected: error,
      operator: stackStartFn.name,
      message: `Got unwanted ${fnType}${details}\n` +
               `Actual message: "${actual && actual.message}"`,
      stackStartFn,
    });
  }
  throw actual;
}

assert.throws = function throws(promiseFn, ...args) {
  expectsError(throws, getActual(promiseFn), ...args);
};

assert.rejects = rejects;
async function rejects(promiseFn, ...args) {
  expectsError(rejects, await waitForActual(promiseFn), ...args);
}

assert.doesNotThrow = function doesNotThrow(fn, ...args) {
  expectsNoError(doesNotThrow, getActual(fn), ...args);
};

assert.doesNotReject = doesNotReject;
async function doesNotReject(fn, ...args) {
  expectsNoError(doesNotReject, await waitForActual(fn), ...args);
}

assert.ifError = function ifError(err) {
  if (err !== null && err !== undefined) {
    let message = 'ifError got unwanted exception: ';
    if (typeof err === 'object' && typeof err.message === 'string') {
      if (err.message.length === 0 && err.constructor) message += err.constructor.name;
      else message += err.message;
    } else {
      message += inspect(err);
    }

    const newErr = new AssertionError({
      actual: err,
      expected: null,
      operator: 'ifError',
      message,
      stackStartFn: ifError,
    });

    const origStack = err.stack;
    if (typeof origStack === 'string') {
      // The new frames up to the first one the original stack shares, then the original's.
      const origFrames = origStack.split('\n');
      origFrames.shift();
      const newLines = newErr.stack.split('\n');
      let cut = newLines.length;
      for (let i = 0; i < newLines.length; i++) {
        if (origFrames.includes(newLines[i])) {
          cut = i;
          break;
        }
      }
      newErr.stack = `${newLines.slice(0, cut).join('\n')}\n${origFrames.join('\n')}`;
    }

    throw newErr;
  }
};

// The same module with the strict comparisons in place of the loose ones.
function strict(...args) {
  innerOk(strict, args.length, ...args);
}
assert.strict = Object.assign(strict, assert, {
  equal: assert.strictEqual,
  deepEqual: assert.deepStrictEqual,
  notEqual: assert.notStrictEqual,
  notDeepEqual: assert.notDeepStrictEqual,
});
assert.strict.strict = assert.strict;
