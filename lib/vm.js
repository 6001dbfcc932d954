'use strict';

// Compiling and running code in the current context or in contexts backed by sandbox objects.
// This module checks user arguments and turns option objects into the positional arguments of
// the contextify binding, which asserts on anything it is not meant to receive.

const {
  ContextifyScript,
  makeContext,
  isContext: _isContext,
  compileFunction: _compileFunction,
} = process.binding('contextify');
const { ERR_INVALID_ARG_TYPE, ERR_OUT_OF_RANGE } = require('internal/errors').codes;
const { isUint8Array } = require('internal/util/types');
const { validateUint32 } = require('internal/validators');

// Captured now, so that an application replacing them later cannot change argument checking.
const ArrayForEach = Function.prototype.call.bind(Array.prototype.forEach);
const ArrayIsArray = Array.isArray;

const { kParsingContext, kUndecoratedCompileErrors } = require('internal/util');

let defaultContextNameIndex = 1;

function isObject(value) {
  return typeof value === 'object' && value !== null;
}

function validateBoolean(value, name) {
  if (typeof value !== 'boolean') throw new ERR_INVALID_ARG_TYPE(name, 'boolean', value);
}

function validateOptionalString(value, name) {
  if (value !== undefined && typeof value !== 'string')
    throw new ERR_INVALID_ARG_TYPE(name, 'string', value);
}

function validateOffsets(lineOffset, columnOffset) {
  if (!Number.isInteger(lineOffset))
    throw new ERR_INVALID_ARG_TYPE('options.lineOffset', 'integer', lineOffset);
  if (!Number.isInteger(columnOffset))
    throw new ERR_INVALID_ARG_TYPE('options.columnOffset', 'integer', columnOffset);
  if ((lineOffset | 0) !== lineOffset)
    throw new ERR_OUT_OF_RANGE('options.lineOffset', '32-bit integer', lineOffset);
  if ((columnOffset | 0) !== columnOffset)
    throw new ERR_OUT_OF_RANGE('options.columnOffset', '32-bit integer', columnOffset);
}

function validateContext(contextifiedSandbox) {
  if (!isObject(contextifiedSandbox))
    throw new ERR_INVALID_ARG_TYPE('contextifiedSandbox', 'Object', contextifiedSandbox);
  if (!_isContext(contextifiedSandbox))
    throw new ERR_INVALID_ARG_TYPE('contextifiedSandbox', 'vm.Context', contextifiedSandbox);
}

// The positional run arguments: timeout (-1 for none), displayErrors, breakOnSigint.
function getRunInContextArgs(options = {}) {
  if (!isObject(options)) throw new ERR_INVALID_ARG_TYPE('options', 'Object', options);
  let timeout = options.timeout;
  if (timeout === undefined) {
    timeout = -1;
  } else if (!Number.isInteger(timeout) || timeout <= 0) {
    throw new ERR_INVALID_ARG_TYPE('options.timeout', 'a positive integer', timeout);
  }
  const { displayErrors = true, breakOnSigint = false } = options;
  validateBoolean(displayErrors, 'options.displayErrors');
  validateBoolean(breakOnSigint, 'options.breakOnSigint');
  return { breakOnSigint, args: [timeout, displayErrors, breakOnSigint] };
}

// While a run may be interrupted by SIGINT the process's own listeners must not fire. They are
// put back through addListener, so that the process re-installs the signal handler that the
// SIGINT watchdog replaced.
function sigintHandlersWrap(fn, thisArg, args) {
  const listeners = process.rawListeners('SIGINT');
  process.removeAllListeners('SIGINT');
  try {
    return Reflect.apply(fn, thisArg, args);
  } finally {
    ArrayForEach(listeners, (listener) => process.addListener('SIGINT', listener));
  }
}

function runGuarded(fn, thisArg, breakOnSigint, args) {
  if (breakOnSigint && process.listenerCount('SIGINT') > 0)
    return sigintHandlersWrap(fn, thisArg, args);
  return Reflect.apply(fn, thisArg, args);
}

class Script extends ContextifyScript {
  constructor(code, options = {}) {
    code = `${code}`;
    if (typeof options === 'string') {
      options = { filename: options };
    } else if (!isObject(options)) {
      throw new ERR_INVALID_ARG_TYPE('options', 'Object', options);
    }

    const {
      filename = 'evalmachine.<anonymous>',
      lineOffset = 0,
      columnOffset = 0,
      cachedData,
      produceCachedData = false,
      [kParsingContext]: parsingContext,
      [kUndecoratedCompileErrors]: undecorated = false,
    } = options;

    if (typeof filename !== 'string')
      throw new ERR_INVALID_ARG_TYPE('options.filename', 'string', filename);
    validateOffsets(lineOffset, columnOffset);
    if (cachedData !== undefined && !isUint8Array(cachedData)) {
      throw new ERR_INVALID_ARG_TYPE('options.cachedData', ['Buffer', 'Uint8Array'], cachedData);
    }
    validateBoolean(produceCachedData, 'options.produceCachedData');

    // Rethrowing from here keeps the abort-on-uncaught-exception check in force for compile
    // errors; the marker keeps exception-line decoration from pointing at this line.
    try {
      super(code, filename, lineOffset, columnOffset, cachedData, produceCachedData,
            parsingContext, !undecorated);
    } catch (e) {
      throw e; /* zelk-do-not-add-exception-line */
    }
  }

  runInThisContext(options) {
    const { breakOnSigint, args } = getRunInContextArgs(options);
    return runGuarded(super.runInThisContext, this, breakOnSigint, args);
  }

  runInContext(contextifiedSandbox, options) {
    validateContext(contextifiedSandbox);
    const { breakOnSigint, args } = getRunInContextArgs(options);
    return runGuarded(super.runInContext, this, breakOnSigint, [contextifiedSandbox, ...args]);
  }

  runInNewContext(sandbox, options) {
    const context = createContext(sandbox, getContextOptions(options));
    return this.runInContext(context, options);
  }
}

// The context options of runInNewContext, taken from its contextName, contextOrigin and
// contextCodeGeneration options.
function getContextOptions(options) {
  if (!options) return {};
  const { contextCodeGeneration } = options;
  if (contextCodeGeneration !== undefined && !isObject(contextCodeGeneration)) {
    throw new ERR_INVALID_ARG_TYPE('options.contextCodeGeneration', 'Object',
                                   contextCodeGeneration);
  }
  const contextOptions = {
    name: options.contextName,
    origin: options.contextOrigin,
    codeGeneration: isObject(contextCodeGeneration)
      ? { strings: contextCodeGeneration.strings, wasm: contextCodeGeneration.wasm }
      : undefined,
  };
  validateOptionalString(contextOptions.name, 'options.contextName');
  validateOptionalString(contextOptions.origin, 'options.contextOrigin');
  if (contextOptions.codeGeneration !== undefined) {
    const { strings, wasm } = contextOptions.codeGeneration;
    if (strings !== undefined) validateBoolean(strings, 'options.contextCodeGeneration.strings');
    if (wasm !== undefined) validateBoolean(wasm, 'options.contextCodeGeneration.wasm');
  }
  return contextOptions;
}

function isContext(sandbox) {
  if (!isObject(sandbox)) throw new ERR_INVALID_ARG_TYPE('sandbox', 'Object', sandbox);
  return _isContext(sandbox);
}

function createContext(sandbox = {}, options = {}) {
  if (isContext(sandbox)) return sandbox;

  if (!isObject(options)) throw new ERR_INVALID_ARG_TYPE('options', 'Object', options);
  // Only contexts that take the default name use up a number.
  const { name = `VM Context ${defaultContextNameIndex++}`, origin, codeGeneration } = options;
  if (typeof name !== 'string') throw new ERR_INVALID_ARG_TYPE('options.name', 'string', name);
  validateOptionalString(origin, 'options.origin');
  if (codeGeneration !== undefined && !isObject(codeGeneration))
    throw new ERR_INVALID_ARG_TYPE('options.codeGeneration', 'Object', codeGeneration);

  let strings = true;
  let wasm = true;
  if (codeGeneration !== undefined) {
    ({ strings = true, wasm = true } = codeGeneration);
    validateBoolean(strings, 'options.codeGeneration.strings');
    validateBoolean(wasm, 'options.codeGeneration.wasm');
  }

  makeContext(sandbox, name, origin, strings, wasm);
  return sandbox;
}

function createScript(code, options) {
  return new Script(code, options);
}

function runInContext(code, contextifiedSandbox, options) {
  validateContext(contextifiedSandbox);
  if (typeof options === 'string') options = { filename: options };
  options = Object.assign({}, options, { [kParsingContext]: contextifiedSandbox });
  return createScript(code, options).runInContext(contextifiedSandbox, options);
}

function runInNewContext(code, sandbox, options) {
  if (typeof options === 'string') options = { filename: options };
  sandbox = createContext(sandbox, getContextOptions(options));
  options = Object.assign({}, options, { [kParsingContext]: sandbox });
  return createScript(code, options).runInNewContext(sandbox, options);
}

function runInThisContext(code, options) {
  if (typeof options === 'string') options = { filename: options };
  return createScript(code, options).runInThisContext(options);
}

function compileFunction(code, params, options = {}) {
  if (typeof code !== 'string') throw new ERR_INVALID_ARG_TYPE('code', 'string', code);
  if (params !== undefined) {
    if (!ArrayIsArray(params)) throw new ERR_INVALID_ARG_TYPE('params', 'Array', params);
    ArrayForEach(params, (param, i) => {
      if (typeof param !== 'string') throw new ERR_INVALID_ARG_TYPE(`params[${i}]`, 'string', param);
    });
  }

  const {
    filename = '',
    columnOffset = 0,
    lineOffset = 0,
    cachedData = undefined,
    produceCachedData = false,
    parsingContext = undefined,
    contextExtensions = [],
  } = options;

  if (typeof filename !== 'string')
    throw new ERR_INVALID_ARG_TYPE('options.filename', 'string', filename);
  validateUint32(columnOffset, 'options.columnOffset');
  validateUint32(lineOffset, 'options.lineOffset');
  if (cachedData !== undefined && !isUint8Array(cachedData))
    throw new ERR_INVALID_ARG_TYPE('options.cachedData', 'Uint8Array', cachedData);
  validateBoolean(produceCachedData, 'options.produceCachedData');
  if (parsingContext !== undefined &&
      (!isObject(parsingContext) || !_isContext(parsingContext))) {
    throw new ERR_INVALID_ARG_TYPE('options.parsingContext', 'Context', parsingContext);
  }
  if (!ArrayIsArray(contextExtensions)) {
    throw new ERR_INVALID_ARG_TYPE('options.contextExtensions', 'Array', contextExtensions);
  }
  ArrayForEach(contextExtensions, (extension, i) => {
    if (!isObject(extension)) {
      throw new ERR_INVALID_ARG_TYPE(`options.contextExtensions[${i}]`, 'object', extension);
    }
  });

  return _compileFunction(code, filename, lineOffset, columnOffset, cachedData,
                          produceCachedData, parsingContext, contextExtensions, params);
}

module.exports = {
  Script,
  createContext,
  createScript,
  runInContext,
  runInNewContext,
  runInThisContext,
  isContext,
  compileFunction,
};

if (process.binding('config').experimentalVMModules) {
  module.exports.SourceTextModule = require('internal/vm/source_text_module').SourceTextModule;
}
