'use strict';
// Argument and option checks of the vm module: the first failing rule decides the error, and
// nothing is compiled or run past it (code that does not compile, or that leaves a mark when
// it runs, shows that).
const assert = require('assert');
const vm = require('vm');

const BAD = '(';
const RUN = 'this.reached = true';

const ctx = vm.createContext({});
const plain = {};
const sandbox = {};
const u8 = new Uint8Array(2);

// [what, call, code, name in the message, expected-type text]
const failures = [
  ['Script options number', () => new vm.Script(BAD, 5), 'ERR_INVALID_ARG_TYPE', 'options', 'Object'],
  ['Script options null', () => new vm.Script(BAD, null), 'ERR_INVALID_ARG_TYPE', 'options', 'Object'],
  ['Script filename', () => new vm.Script(BAD, { filename: 1 }), 'ERR_INVALID_ARG_TYPE',
   'options.filename', 'string'],
  ['Script lineOffset fraction', () => new vm.Script(BAD, { lineOffset: 1.5 }),
   'ERR_INVALID_ARG_TYPE', 'options.lineOffset', 'integer'],
  ['Script columnOffset string', () => new vm.Script(BAD, { columnOffset: '1' }),
   'ERR_INVALID_ARG_TYPE', 'options.columnOffset', 'integer'],
  ['Script lineOffset 2**31', () => new vm.Script(BAD, { lineOffset: 2 ** 31 }),
   'ERR_OUT_OF_RANGE', 'options.lineOffset', '32-bit integer'],
  ['Script columnOffset below int32', () => new vm.Script(BAD, { columnOffset: -(2 ** 31) - 1 }),
   'ERR_OUT_OF_RANGE', 'options.columnOffset', '32-bit integer'],
  // Every integer check runs before any range check.
  ['Script type before range', () => new vm.Script(BAD, { lineOffset: 2 ** 31, columnOffset: 0.5 }),
   'ERR_INVALID_ARG_TYPE', 'options.columnOffset', 'integer'],
  ['Script cachedData', () => new vm.Script(BAD, { cachedData: [1] }), 'ERR_INVALID_ARG_TYPE',
   'options.cachedData', 'Buffer or Uint8Array'],
  ['Script cachedData other typed array', () => new vm.Script(BAD, { cachedData: new Int8Array(1) }),
   'ERR_INVALID_ARG_TYPE', 'options.cachedData', 'Buffer or Uint8Array'],
  ['Script produceCachedData', () => new vm.Script(BAD, { produceCachedData: 1 }),
   'ERR_INVALID_ARG_TYPE', 'options.produceCachedData', 'boolean'],
  ['run options string', () => new vm.Script(RUN).runInThisContext('x'), 'ERR_INVALID_ARG_TYPE',
   'options', 'Object'],
  ['timeout 0', () => vm.runInThisContext(RUN, { timeout: 0 }), 'ERR_INVALID_ARG_TYPE',
   'options.timeout', 'a positive integer'],
  ['timeout -1', () => vm.runInThisContext(RUN, { timeout: -1 }), 'ERR_INVALID_ARG_TYPE',
   'options.timeout', 'a positive integer'],
  ['timeout fraction', () => new vm.Script(RUN).runInContext(ctx, { timeout: 1.5 }),
   'ERR_INVALID_ARG_TYPE', 'options.timeout', 'a positive integer'],
  ['displayErrors', () => vm.runInThisContext(RUN, { displayErrors: 1 }), 'ERR_INVALID_ARG_TYPE',
   'options.displayErrors', 'boolean'],
  ['breakOnSigint', () => vm.runInNewContext(RUN, sandbox, { breakOnSigint: 'yes' }),
   'ERR_INVALID_ARG_TYPE', 'options.breakOnSigint', 'boolean'],
  ['context not an object', () => new vm.Script(RUN).runInContext(1), 'ERR_INVALID_ARG_TYPE',
   'contextifiedSandbox', 'Object'],
  ['context not a context', () => vm.runInContext(RUN, plain), 'ERR_INVALID_ARG_TYPE',
   'contextifiedSandbox', 'vm.Context'],
  ['isContext(1)', () => vm.isContext(1), 'ERR_INVALID_ARG_TYPE', 'sandbox', 'Object'],
  ['createContext(null)', () => vm.createContext(null), 'ERR_INVALID_ARG_TYPE', 'sandbox', 'Object'],
  ['createContext options', () => vm.createContext({}, 5), 'ERR_INVALID_ARG_TYPE', 'options', 'Object'],
  ['createContext name', () => vm.createContext({}, { name: 1 }), 'ERR_INVALID_ARG_TYPE',
   'options.name', 'string'],
  ['createContext origin', () => vm.createContext({}, { origin: null }), 'ERR_INVALID_ARG_TYPE',
   'options.origin', 'string'],
  ['createContext codeGeneration', () => vm.createContext({}, { codeGeneration: null }),
   'ERR_INVALID_ARG_TYPE', 'options.codeGeneration', 'Object'],
  ['codeGeneration.strings', () => vm.createContext({}, { codeGeneration: { strings: 0 } }),
   'ERR_INVALID_ARG_TYPE', 'options.codeGeneration.strings', 'boolean'],
  ['codeGeneration.wasm', () => vm.createContext({}, { codeGeneration: { wasm: 'no' } }),
   'ERR_INVALID_ARG_TYPE', 'options.codeGeneration.wasm', 'boolean'],
  ['contextCodeGeneration', () => vm.runInNewContext(RUN, sandbox, { contextCodeGeneration: 1 }),
   'ERR_INVALID_ARG_TYPE', 'options.contextCodeGeneration', 'Object'],
  ['contextName', () => vm.runInNewContext(RUN, sandbox, { contextName: 1 }), 'ERR_INVALID_ARG_TYPE',
   'options.contextName', 'string'],
  ['contextOrigin', () => new vm.Script(RUN).runInNewContext(sandbox, { contextOrigin: {} }),
   'ERR_INVALID_ARG_TYPE', 'options.contextOrigin', 'string'],
  ['contextCodeGeneration.wasm',
   () => vm.runInNewContext(RUN, sandbox, { contextCodeGeneration: { wasm: 1 } }),
   'ERR_INVALID_ARG_TYPE', 'options.contextCodeGeneration.wasm', 'boolean'],
  ['compileFunction code', () => vm.compileFunction(1), 'ERR_INVALID_ARG_TYPE', 'code', 'string'],
  ['compileFunction params', () => vm.compileFunction(BAD, 'a'), 'ERR_INVALID_ARG_TYPE', 'params',
   'Array'],
  ['compileFunction param', () => vm.compileFunction(BAD, ['a', 2]), 'ERR_INVALID_ARG_TYPE',
   'params[1]', 'string'],
  ['compileFunction filename', () => vm.compileFunction(BAD, [], { filename: 1 }),
   'ERR_INVALID_ARG_TYPE', 'options.filename', 'string'],
  ['compileFunction columnOffset type', () => vm.compileFunction(BAD, [], { columnOffset: '1' }),
   'ERR_INVALID_ARG_TYPE', 'options.columnOffset', 'number'],
  ['compileFunction columnOffset before lineOffset',
   () => vm.compileFunction(BAD, [], { lineOffset: -1, columnOffset: 0.5 }),
   'ERR_OUT_OF_RANGE', 'options.columnOffset', 'an integer'],
  ['compileFunction lineOffset negative', () => vm.compileFunction(BAD, [], { lineOffset: -1 }),
   'ERR_OUT_OF_RANGE', 'options.lineOffset', '>= 0 && < 4294967296'],
  ['compileFunction cachedData', () => vm.compileFunction(BAD, [], { cachedData: 'x' }),
   'ERR_INVALID_ARG_TYPE', 'options.cachedData', 'Uint8Array'],
  ['compileFunction produceCachedData', () => vm.compileFunction(BAD, [], { produceCachedData: 0 }),
   'ERR_INVALID_ARG_TYPE', 'options.produceCachedData', 'boolean'],
  ['compileFunction parsingContext', () => vm.compileFunction(BAD, [], { parsingContext: plain }),
   'ERR_INVALID_ARG_TYPE', 'options.parsingContext', 'Context'],
  ['compileFunction contextExtensions', () => vm.compileFunction(BAD, [], { contextExtensions: {} }),
   'ERR_INVALID_ARG_TYPE', 'options.contextExtensions', 'Array'],
  ['compileFunction extension null',
   () => vm.compileFunction(BAD, [], { contextExtensions: [{}, null] }),
   'ERR_INVALID_ARG_TYPE', 'options.contextExtensions[1]', 'object'],
];

for (const [what, fn, code, name, expected] of failures) {
  assert.throws(fn, (err) => {
    assert.strictEqual(err.code, code, `${what}: ${err.stack}`);
    assert.ok(err.message.includes(`"${name}"`), `${what}: ${err.message}`);
    assert.ok(err.message.includes(expected), `${what}: ${err.message}`);
    return true;
  }, what);
  for (const global of [globalThis, ctx, sandbox])
    assert.strictEqual(global.reached, undefined, `${what}: the code ran`);
}

// A null options object fails in destructuring before any option is looked at.
assert.throws(() => vm.compileFunction(BAD, [], null), TypeError);
