'use strict';
// The shared helpers: deprecation, promisify, encodings, signals, validators and list utilities.
const util = require('internal/util');
const validators = require('internal/validators');
const constants = require('internal/constants');

const assert = require('assert');

const check = (ok, what) => assert.ok(ok, what);
const same = (actual, expected, what) => assert.deepStrictEqual(actual, expected, what);
const throwsCode = (fn, code, what) => assert.throws(fn, { code }, what);

// Deprecation: one warning per code across wrappers, one per wrapper without a code.
{
  const warnings = [];
  process.on('warning', (w) => warnings.push(w));
  const a = util.deprecate(() => 1, 'a is old', 'DEP_T1');
  const b = util.deprecate(() => 2, 'b is old', 'DEP_T1');
  const c = util.deprecate(() => 3, 'c is old');
  const d = util.deprecate(() => 4, 'd is old');
  same([a(), a(), b(), c(), c(), d()], [1, 1, 2, 3, 3, 4], 'deprecated wrappers return results');
  // Warnings are emitted on the next tick.
  setImmediate(() => {
    same(warnings.map((w) => `${w.name}:${w.code}:${w.message}`),
         ['DeprecationWarning:DEP_T1:a is old', 'DeprecationWarning:undefined:c is old',
          'DeprecationWarning:undefined:d is old', 'DeprecationWarning:DEP_T2:Base is old'],
         'deprecation warnings');
  });
  class Base { constructor(x) { this.x = x; } }
  const Wrapped = util.deprecate(Base, 'Base is old', 'DEP_T2');
  const obj = new Wrapped(5);
  check(obj instanceof Base && obj instanceof Wrapped && obj.x === 5, 'deprecated class constructs');
  throwsCode(() => util.deprecate(() => {}, 'm', 5), 'ERR_INVALID_ARG_TYPE', 'deprecate code type');
  process.noDeprecation = true;
  const plain = () => {};
  check(util.deprecate(plain, 'x') === plain, 'noDeprecation returns fn itself');
  process.noDeprecation = false;
}

// promisify: several named results, a single result, errors, custom versions.
{
  function exec(n, cb) { cb(null, 'out' + n, 'err' + n); }
  exec[util.customPromisifyArgs] = ['stdout', 'stderr'];
  function one(cb) { cb(null, 'only'); }
  one[util.customPromisifyArgs] = ['stdout', 'stderr'];
  function fails(cb) { cb(new Error('bad')); }
  function throwsSync() { throw new Error('sync'); }
  const custom = () => 'custom';
  function withCustom() {}
  withCustom[util.promisify.custom] = custom;
  const results = [];
  util.promisify(exec)(1).then((v) => results.push(JSON.stringify(v)));
  util.promisify(one)().then((v) => results.push(v));
  util.promisify(fails)().catch((e) => results.push(e.message));
  util.promisify(throwsSync)().catch((e) => results.push(e.message));
  check(util.promisify(withCustom) === custom, 'custom promisified function returned');
  check(util.promisify(exec).name === 'exec', 'name carried over');
  const p = util.promisify(exec);
  check(p[util.promisify.custom] === p && util.promisify(p) === p, 'promisified marks itself');
  throwsCode(() => util.promisify(5), 'ERR_INVALID_ARG_TYPE', 'promisify of non-function');
  const badCustom = () => {};
  badCustom[util.promisify.custom] = 5;
  throwsCode(() => util.promisify(badCustom), 'ERR_INVALID_ARG_TYPE', 'bad custom');
  process.on('exit', () => {
    same(results.sort(), ['bad', 'only', '{"stdout":"out1","stderr":"err1"}', 'sync'].sort(),
         'promisify results');
  });
}

// normalizeEncoding.
{
  const cases = [
    [undefined, 'utf8'], [null, 'utf8'], ['utf8', 'utf8'], ['UTF-8', 'utf8'], ['uTf8', 'utf8'],
    ['UCS-2', 'utf16le'], ['ucs2', 'utf16le'], ['Utf16LE', 'utf16le'], ['utf-16le', 'utf16le'],
    ['HEX', 'hex'], ['Ascii', 'ascii'], ['BASE64', 'base64'], ['binary', 'latin1'],
    ['Latin1', 'latin1'], ['', 'utf8'], ['utf32', undefined], ['hexx', undefined],
  ];
  for (const [input, expected] of cases)
    same(util.normalizeEncoding(input), expected, `normalizeEncoding(${input})`);
}

// Signals.
{
  same(util.convertToValidSignal('sigterm'), 15, 'sigterm');
  same(util.convertToValidSignal(9), 9, 'number 9');
  for (const bad of [0, 'SIGNOPE', {}, 1.5])
    throwsCode(() => util.convertToValidSignal(bad), 'ERR_UNKNOWN_SIGNAL', `signal ${String(bad)}`);
}

// Validators.
{
  same(validators.validateMode('0644', 'mode'), 420, 'octal string');
  same(validators.validateMode(undefined, 'mode', 0o666), 0o666, 'default');
  same(validators.validateMode(7, 'mode'), 7, 'number mode');
  const modeErrors = [['9', 'ERR_INVALID_ARG_VALUE'], [1.5, 'ERR_OUT_OF_RANGE'],
                      [-1, 'ERR_OUT_OF_RANGE'], [undefined, 'ERR_INVALID_ARG_VALUE']];
  for (const [value, code] of modeErrors)
    throwsCode(() => validators.validateMode(value, 'mode'), code, `mode ${value}`);

  const failing = [
    [() => validators.validateInteger('1', 'n'), 'ERR_INVALID_ARG_TYPE'],
    [() => validators.validateInteger(2 ** 53, 'n'), 'ERR_OUT_OF_RANGE'],
    [() => validators.validateInt32(2 ** 31, 'n'), 'ERR_OUT_OF_RANGE'],
    [() => validators.validateInt32(5, 'n', 0, 4), 'ERR_OUT_OF_RANGE'],
    [() => validators.validateInt32(0.5, 'n'), 'ERR_OUT_OF_RANGE'],
    [() => validators.validateUint32(-1, 'n'), 'ERR_OUT_OF_RANGE'],
    [() => validators.validateUint32(0, 'n', true), 'ERR_OUT_OF_RANGE'],
    [() => validators.validateUint32(null, 'n'), 'ERR_INVALID_ARG_TYPE'],
    [() => validators.validateString(1, 's'), 'ERR_INVALID_ARG_TYPE'],
    [() => validators.validateNumber('1', 'n'), 'ERR_INVALID_ARG_TYPE'],
  ];
  failing.forEach(([fn, code], i) => throwsCode(fn, code, `validator case ${i}`));
  same([validators.validateInt32(-5, 'n'), validators.validateUint32(2 ** 32 - 1, 'n'),
        validators.validateInteger(-(2 ** 53 - 1), 'n')], [-5, 4294967295, -(2 ** 53 - 1)],
       'validators return values');
  same([validators.isInt32(2 ** 31), validators.isInt32(-1), validators.isUint32(-1),
        validators.isUint32(2 ** 32 - 1)], [false, true, false, true], 'isInt32/isUint32');
}

// Small helpers.
{
  same(util.join(['a', 'b', 'c'], ', '), 'a, b, c', 'join');
  same(util.join([], ', '), '', 'join of nothing');
  const list = [1, 2, 3, 4];
  util.spliceOne(list, 1);
  same(list, [1, 3, 4], 'spliceOne');
  let calls = 0;
  const o = util.once(() => calls++);
  o(); o();
  same(calls, 1, 'once');
  same(util.removeColors('\u001b[33m1\u001b[39m \u001b[1mx\u001b[22m'), '1 x', 'removeColors');
  same(util.filterDuplicateStrings(['B', 'a', 'b']), ['a', 'b'], 'filterDuplicateStrings');
  same(util.filterDuplicateStrings(['X', 'a', 'x', 'B'], true), ['a', 'b', 'x'], 'lower-cased');
  let runs = 0;
  const cached = util.cachedResult(() => { runs++; return [1, 2]; });
  const first = cached();
  first.push(3);
  same([cached(), runs], [[1, 2], 1], 'cachedResult copies');
  class K { constructor(a) { this.a = a; } }
  const W = util.createClassWrapper(K);
  check(W(1) instanceof K && new W(2).a === 2 && W.name === 'K' && W.prototype === K.prototype,
        'createClassWrapper');
  function Named() {}
  const inst = Object.create(Object.create(new Named()));
  check(util.getConstructorOf(inst) === Named, 'getConstructorOf walks the chain');
  check(util.getConstructorOf(Object.create(null)) === null, 'getConstructorOf of null proto');
  check(util.isError(new TypeError()) && util.isError(Object.create(Error.prototype)) &&
        !util.isError({ message: 'x' }), 'isError');
  same(util.getSystemErrorName(-2), 'ENOENT', 'system error name');
  same(util.getSystemErrorName(-99999), 'Unknown system error -99999', 'unknown error name');
  same(util.customInspectSymbol.toString(), 'Symbol(util.inspect.custom)', 'inspect symbol');
  same(constants.CHAR_FORWARD_SLASH + constants.CHAR_ZERO_WIDTH_NOBREAK_SPACE, 47 + 65279, 'codes');
  same(constants.EOL, '\n', 'EOL');
  check(util.isInsideZelkModules() === false, 'not inside a package folder');
  // Called from a file in a package folder, below the test's working directory.
  const fs = require('fs');
  fs.mkdirSync('zelk_modules');
  fs.mkdirSync('zelk_modules/pkg');
  fs.writeFileSync('zelk_modules/pkg/index.js',
                   "module.exports = () => require('internal/util').isInsideZelkModules();");
  check(require(`${process.cwd()}/zelk_modules/pkg`)() === true, 'inside a package folder');
  check(Error.prepareStackTrace === undefined && Error.stackTraceLimit === 10, 'stack hooks untouched');
}

// decorateErrorStack: the arrow message is prepended once.
{
  const binding = process.binding('util');
  const err = new Error('boom');
  binding.setHiddenValue(err, binding.arrow_message_private_symbol, 'file.js:1\n^\n');
  const stack = err.stack;
  util.decorateErrorStack(err);
  util.decorateErrorStack(err);
  same(err.stack, 'file.js:1\n^\n' + stack, 'decorated once');
}
