'use strict';

// The Console class and the process's own console over standard output and standard error.

const {
  codes: { ERR_CONSOLE_WRITABLE_STREAM, ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE },
  isStackOverflowError,
} = require('internal/errors');
const { previewEntries } = process.binding('util');
const util = require('util');
const { kWriteNow } = require('internal/util');
const { isMap, isMapIterator, isSet, isSetIterator, isTypedArray } = util.types;

const kCounts = Symbol('counts');
const kColorMode = Symbol('kColorMode');
const kGroupIndent = Symbol('kGroupIndent');
const kGetInspectOptions = Symbol('kGetInspectOptions');
const kFormatForStdout = Symbol('kFormatForStdout');
const kFormatForStderr = Symbol('kFormatForStderr');
// Marks the write callbacks made here, which do nothing for a write that succeeds.
const kOwnErrorHandler = Symbol('kOwnErrorHandler');

// Shared on every call: inspection never changes them.
const kColorInspectOptions = { colors: true };
const kNoColorInspectOptions = {};

const kIndexKey = '(index)';
const kIterKey = '(iteration index)';
const kKeyKey = 'Key';
const kValuesKey = 'Values';

let cliTable;

function noop() {}

function Console(options /* or: stdout, stderr, ignoreErrors = true */) {
  if (!(this instanceof Console)) return new Console(...arguments);

  if (!options || typeof options.write === 'function') {
    options = { stdout: options, stderr: arguments[1], ignoreErrors: arguments[2] };
  }
  const { stdout, stderr = stdout, ignoreErrors = true, colorMode = 'auto' } = options;

  if (!stdout || typeof stdout.write !== 'function') throw new ERR_CONSOLE_WRITABLE_STREAM('stdout');
  if (!stderr || typeof stderr.write !== 'function') throw new ERR_CONSOLE_WRITABLE_STREAM('stderr');

  const hidden = (value) => ({ value, writable: true, enumerable: false, configurable: true });
  Object.defineProperties(this, {
    _stdout: hidden(stdout),
    _stderr: hidden(stderr),
    _ignoreErrors: hidden(Boolean(ignoreErrors)),
    _times: hidden(new Map()),
    _stdoutErrorHandler: hidden(createWriteErrorHandler(stdout)),
    _stderrErrorHandler: hidden(createWriteErrorHandler(stderr)),
  });

  if (typeof colorMode !== 'boolean' && colorMode !== 'auto')
    throw new ERR_INVALID_ARG_VALUE('colorMode', colorMode);

  this[kCounts] = new Map();
  this[kColorMode] = colorMode;
  Object.defineProperty(this, kGroupIndent, { writable: true, value: '' });

  // Every method works when detached from the instance.
  for (const key of Object.keys(Console.prototype)) this[key] = this[key].bind(this);
}

// The write callback: logging must not crash the process over a broken stdout. A single
// throw-away 'error' listener absorbs the failure of this write only, and only if the
// application has none of its own.
function createWriteErrorHandler(stream) {
  const handler = (err) => {
    if (err == null) return;
    const state = stream._writableState;
    if (state && state.errorEmitted) return;
    if (typeof stream.listenerCount === 'function' && stream.listenerCount('error') === 0 &&
        typeof stream.once === 'function') {
      stream.once('error', noop);
    }
  };
  handler[kOwnErrorHandler] = true;
  return handler;
}

function write(ignoreErrors, stream, string, errorHandler, groupIndent) {
  if (groupIndent.length !== 0) {
    if (string.includes('\n')) string = string.replace(/\n/g, `\n${groupIndent}`);
    string = groupIndent + string;
  }
  string += '\n';

  if (ignoreErrors === false) return stream.write(string);

  // A synchronous stream may take the text at once when the write below would show nothing
  // more: the callback is ours (a success calls it for nothing) and nobody hears the error
  // listener come and go.
  if (typeof stream[kWriteNow] === 'function' && errorHandler[kOwnErrorHandler] === true) {
    const events = stream._events;
    if (events !== undefined && events.newListener === undefined &&
        events.removeListener === undefined && stream[kWriteNow](string)) {
      return;
    }
  }

  // Depending on the kind of stream, a failing write throws or emits 'error' before it
  // returns; both are swallowed here.
  const listens = typeof stream.once === 'function' && typeof stream.removeListener === 'function';
  try {
    if (listens) stream.once('error', noop);
    stream.write(string, errorHandler);
  } catch (e) {
    if (isStackOverflowError(e)) throw e;
  } finally {
    if (listens) stream.removeListener('error', noop);
  }
}

Console.prototype[kGetInspectOptions] = function(stream) {
  let color = this[kColorMode];
  if (color === 'auto') {
    color = Boolean(stream.isTTY) &&
            (typeof stream.getColorDepth === 'function' ? stream.getColorDepth() > 2 : true);
  }
  return color ? kColorInspectOptions : kNoColorInspectOptions;
};

Console.prototype[kFormatForStdout] = function(args) {
  return util.formatWithOptions(this[kGetInspectOptions](this._stdout), ...args);
};

Console.prototype[kFormatForStderr] = function(args) {
  return util.formatWithOptions(this[kGetInspectOptions](this._stderr), ...args);
};

Console.prototype.log = function log(...args) {
  write(this._ignoreErrors, this._stdout, this[kFormatForStdout](args), this._stdoutErrorHandler,
        this[kGroupIndent]);
};
Console.prototype.debug = Console.prototype.log;
Console.prototype.info = Console.prototype.log;
Console.prototype.dirxml = Console.prototype.log;

Console.prototype.warn = function warn(...args) {
  write(this._ignoreErrors, this._stderr, this[kFormatForStderr](args), this._stderrErrorHandler,
        this[kGroupIndent]);
};
Console.prototype.error = Console.prototype.warn;

Console.prototype.dir = function dir(object, options) {
  options = Object.assign({ customInspect: false }, this[kGetInspectOptions](this._stdout), options);
  write(this._ignoreErrors, this._stdout, util.inspect(object, options), this._stdoutErrorHandler,
        this[kGroupIndent]);
};

Console.prototype.time = function time(label = 'default') {
  label = `${label}`;
  this._times.set(label, process.hrtime());
};

Console.prototype.timeEnd = function timeEnd(label = 'default') {
  label = `${label}`;
  const missing = timeLogImpl(this, 'timeEnd', label);
  if (!missing) this._times.delete(label);
};

Console.prototype.timeLog = function timeLog(label = 'default', ...data) {
  label = `${label}`;
  timeLogImpl(this, 'timeLog', label, data);
};

// Logs the time since `label` started; returns true (after a warning) when it never did.
function timeLogImpl(self, name, label, data) {
  const start = self._times.get(label);
  if (start === undefined) {
    process.emitWarning(`No such label '${label}' for console.${name}()`);
    return true;
  }
  const [seconds, nanoseconds] = process.hrtime(start);
  const ms = seconds * 1000 + nanoseconds / 1e6;
  if (data === undefined) self.log('%s: %sms', label, ms.toFixed(3));
  else self.log('%s: %sms', label, ms.toFixed(3), ...data);
  return false;
}

Console.prototype.trace = function trace(...args) {
  const err = { name: 'Trace', message: this[kFormatForStderr](args) };
  Error.captureStackTrace(err, trace);
  this.error(err.stack);
};

Console.prototype.assert = function assert(expression, ...args) {
  if (!expression) {
    args[0] = `Assertion failed${args.length === 0 ? '' : `: ${args[0]}`}`;
    this.warn(this[kFormatForStderr](args));
  }
};

Console.prototype.clear = function clear() {
  if (this._stdout.isTTY) {
    // The terminal functions readline exports, from where they are defined.
    const { cursorTo, clearScreenDown } = require('internal/readline');
    cursorTo(this._stdout, 0, 0);
    clearScreenDown(this._stdout);
  }
};

Console.prototype.count = function count(label = 'default') {
  label = `${label}`;
  const counts = this[kCounts];
  const n = (counts.get(label) || 0) + 1;
  counts.set(label, n);
  this.log(`${label}: ${n}`);
};

Console.prototype.countReset = function countReset(label = 'default') {
  this[kCounts].delete(`${label}`);
};

Console.prototype.group = function group(...data) {
  if (data.length > 0) this.log(...data);
  this[kGroupIndent] += '  ';
};
Console.prototype.groupCollapsed = Console.prototype.group;

Console.prototype.groupEnd = function groupEnd() {
  this[kGroupIndent] = this[kGroupIndent].slice(0, this[kGroupIndent].length - 2);
};

Console.prototype.table = function table(tabularData, properties) {
  if (properties !== undefined && !Array.isArray(properties))
    throw new ERR_INVALID_ARG_TYPE('properties', 'Array', properties);

  if (tabularData === null || typeof tabularData !== 'object') return this.log(tabularData);

  if (cliTable === undefined) cliTable = require('internal/cli_table');
  const final = (head, columns) => this.log(cliTable(head, columns));

  const inspectCell = (v) => {
    const options = { depth: 0, maxArrayLength: 3 };
    // Objects with many keys show as their bracketed constructor name.
    if (v !== null && typeof v === 'object' && !Array.isArray(v) && !isTypedArray(v) &&
        Object.keys(v).length > 2) {
      options.depth = -1;
    }
    Object.assign(options, this[kGetInspectOptions](this._stdout));
    return util.inspect(v, options);
  };
  const indexColumn = (length) => Array.from({ length }, (_, i) => inspectCell(i));

  const mapIter = isMapIterator(tabularData);
  let isKeyValue = false;
  if (mapIter) {
    [tabularData, isKeyValue] = previewEntries(tabularData, true);
  }

  if (isKeyValue || isMap(tabularData)) {
    const keys = [];
    const values = [];
    if (mapIter) {
      for (let i = 0; i < tabularData.length / 2; i++) {
        keys.push(inspectCell(tabularData[i * 2]));
        values.push(inspectCell(tabularData[i * 2 + 1]));
      }
    } else {
      for (const [k, v] of tabularData) {
        keys.push(inspectCell(k));
        values.push(inspectCell(v));
      }
    }
    return final([kIterKey, kKeyKey, kValuesKey], [indexColumn(keys.length), keys, values]);
  }

  const setIter = isSetIterator(tabularData);
  if (setIter) tabularData = previewEntries(tabularData);

  if (setIter || mapIter || isSet(tabularData)) {
    const values = [];
    for (const v of tabularData) values.push(inspectCell(v));
    return final([kIterKey, kValuesKey], [indexColumn(values.length), values]);
  }

  const columns = {};
  let hasPrimitives = false;
  const valuesColumn = [];
  const rowKeys = Object.keys(tabularData);
  for (let i = 0; i < rowKeys.length; i++) {
    const item = tabularData[rowKeys[i]];
    const primitive = item === null || (typeof item !== 'function' && typeof item !== 'object');
    if (properties === undefined && primitive) {
      hasPrimitives = true;
      valuesColumn[i] = inspectCell(item);
    } else {
      const names = properties || Object.keys(item);
      for (const name of names) {
        if (columns[name] === undefined) columns[name] = [];
        if ((primitive && properties) || !Object.prototype.hasOwnProperty.call(item, name))
          columns[name][i] = '';
        else
          columns[name][i] = inspectCell(item[name]);
      }
    }
  }

  const head = Object.keys(columns);
  const cells = Object.values(columns);
  if (hasPrimitives) {
    head.push(kValuesKey);
    cells.push(valuesColumn);
  }
  head.unshift(kIndexKey);
  cells.unshift(rowKeys);
  return final(head, cells);
};

module.exports = new Console({ stdout: process.stdout, stderr: process.stderr });
module.exports.Console = Console;
