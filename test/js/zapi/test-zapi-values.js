'use strict';
// Values, objects, properties and errors through the Z-API.
const assert = require('assert');
const { addon, status } = require('./addons');

const v = require(addon('zapi_values'));

// Types, with functions and externals apart from objects.
const typeCases = [
  [undefined, 'undefined'], [null, 'null'], [true, 'boolean'], [1.5, 'number'], ['s', 'string'],
  [Symbol('s'), 'symbol'], [{}, 'object'], [[], 'object'], [() => {}, 'function'],
  [class {}, 'function'], [10n, 'bigint'],
];
for (const [value, type] of typeCases) assert.strictEqual(v.typeOf(value), type, String(type));

// Number getters: 32-bit conversions wrap as ECMAScript's do; non-finite numbers give 0;
// nothing converts a non-number.
const numberCases = [
  ['int32', 4294967297.5, 1], ['int32', -1.9, -1], ['int32', 2147483648, -2147483648],
  ['int32', NaN, 0], ['int32', Infinity, 0], ['int32', -0, 0],
  ['uint32', -1, 4294967295], ['uint32', 4294967296, 0], ['uint32', -Infinity, 0],
  ['int64', 2 ** 53, 2 ** 53], ['int64', -7.9, -7], ['int64', NaN, 0], ['int64', Infinity, 0],
  ['int64', 1e30, 2 ** 63], ['double', 0.25, 0.25], ['double', -7, -7],
  ['double', -2147483648, -2147483648], ['double', 2147483647, 2147483647], ['double', -0, -0],
  ['double', NaN, NaN], ['double', -Infinity, -Infinity],
  ['double', Number.MAX_VALUE, Number.MAX_VALUE],
];
for (const [kind, input, expected] of numberCases) {
  assert.deepStrictEqual(v.numbers(kind, input), [status.ok, expected], `${kind}(${input})`);
}
for (const kind of ['int32', 'uint32', 'int64', 'double']) {
  for (const value of ['5', true, undefined, null, {}, 5n, Symbol('5')]) {
    assert.deepStrictEqual(v.numbers(kind, value), [status.number_expected, undefined],
                           `${kind}(${typeof value})`);
  }
}

// BigInts: 64-bit reads tell whether they were lossless; words round-trip.
assert.deepStrictEqual(v.bigints('int64', -5n), [status.ok, -5n, true]);
assert.deepStrictEqual(v.bigints('int64', 2n ** 64n + 3n), [status.ok, 3n, false]);
assert.deepStrictEqual(v.bigints('uint64', 2n ** 64n - 1n), [status.ok, 2n ** 64n - 1n, true]);
assert.deepStrictEqual(v.bigints('uint64', -1n), [status.ok, 2n ** 64n - 1n, false]);
assert.deepStrictEqual(v.bigints('int64', 1), [status.bigint_expected, undefined, false]);
const big = -(2n ** 64n * 5n + 7n);
assert.strictEqual(v.bigintWords(big, -1).count, 2);
assert.deepStrictEqual(v.bigintWords(big, 4), { count: 2, sign: 1, words: [7n, 5n] });
assert.deepStrictEqual(v.bigintWords(big, 1), { count: 1, sign: 1, words: [7n] });
assert.deepStrictEqual(v.bigintFromWords(1, [7n, 5n]), [status.ok, big]);
assert.deepStrictEqual(v.bigintFromWords(0, []), [status.ok, 0n]);
const huge = v.bigintFromWords(0, [1n], 2147483648);
assert.strictEqual(huge[0], status.pending_exception);
assert(huge[1] instanceof RangeError && huge[1].message === 'Maximum BigInt size exceeded');
assert.strictEqual(huge[1].code, undefined);

// Strings from C text: explicit lengths, zero-terminated text, and lengths beyond the
// engine's limit refused for every encoding (not read as "up to a zero").
const stringCases = [
  ['latin1', 'caf\u00e9', 'auto', 'caf\u00e9'], ['latin1', 'abcdef', 3, 'abc'],
  ['utf8', '\u20ac!', 'auto', '\u20ac!'], ['utf8', 'abcdef', 2, 'ab'], ['utf8', 'abc', 0, ''],
  ['utf16', 'h\u00e9llo', 'auto', 'h\u00e9llo'], ['utf16', 'hello', 4, 'hell'],
];
for (const [encoding, text, length, expected] of stringCases) {
  assert.deepStrictEqual(v.createString(encoding, text, length), [status.ok, expected],
                         `${encoding} ${length}`);
}
for (const encoding of ['latin1', 'utf8', 'utf16']) {
  for (const length of [2147483648, -2]) {
    assert.deepStrictEqual(v.createString(encoding, 'abc', length),
                           [status.invalid_arg, undefined], `${encoding} ${length}`);
  }
}
const m = v.makers();
assert.strictEqual(m.latin1, 'caf\u00e9');
assert.strictEqual(m.utf8, 'caf\u00e9 \u20ac');

// Strings to C text: at most bufsize - 1 units, whole UTF-8 characters, a zero after them.
const readCases = [
  ['utf8', 'hello', 4, 'hel', 3], ['utf8', 'hello', -1, undefined, 5],
  ['utf8', 'hello', 0, undefined, 0], ['utf8', 'a\u20acb', 3, 'a', 1],
  ['utf8', 'a\u20acb', 5, 'a\u20ac', 4], ['utf8', '\ud800x', 16, '\ufffdx', 4],
  ['utf8', '\ud800', -1, undefined, 3], ['latin1', 'caf\u00e9', 16, 'caf\u00e9', 4],
  ['latin1', 'hello', 2, 'h', 1], ['utf16', 'h\u00e9llo', 3, 'h\u00e9', 2],
  ['utf16', 'hello', -1, undefined, 5],
];
for (const [encoding, text, size, copied, reported] of readCases) {
  assert.deepStrictEqual(v.readString(encoding, text, size), [status.ok, copied, reported],
                         `${encoding} ${JSON.stringify(text)} ${size}`);
}
assert.deepStrictEqual(v.readString('utf8', 5, 8), [status.string_expected, undefined, 12345]);

// Other makers.
assert.strictEqual(m.int32, -7);
assert.strictEqual(m.uint32, 4294967295);
assert.strictEqual(m.int64, 9007199254740992);
assert.strictEqual(m.bigint, -(2n ** 63n));
assert.strictEqual(m.ubigint, 2n ** 64n - 1n);
assert.strictEqual(m.true, true);
assert.strictEqual(m.null, null);
assert(Object.prototype.hasOwnProperty.call(m, 'undefined') && m.undefined === undefined);
assert.strictEqual(m.global, globalThis);
assert.strictEqual(m.symbol.description, 'described');
assert.strictEqual(m.symbolOfNumber, status.string_expected);
assert.deepStrictEqual(m.array, []);
assert.strictEqual(v.arrayWithLength(3).length, 3);
assert.strictEqual(v.arrayWithLength(2 ** 32 - 1).length, 0);

// Coercions run script and report what it throws.
assert.deepStrictEqual(v.coerce('number', { valueOf: () => 42 }), [status.ok, 42]);
assert.deepStrictEqual(v.coerce('string', 12), [status.ok, '12']);
assert.deepStrictEqual(v.coerce('bool', ''), [status.ok, false]);
assert.strictEqual(typeof v.coerce('object', 'str')[1], 'object');
const thrower = { toString() { throw new Error('no string'); } };
const failed = v.coerce('string', thrower);
assert.strictEqual(failed[0], status.pending_exception);
assert.strictEqual(failed[1].message, 'no string');
assert.strictEqual(v.coerce('object', undefined)[0], status.object_expected);

// Properties.
const proto = { inherited: 1 };
const o = Object.create(proto);
o.own = 2;
assert.deepStrictEqual(v.property('set', o, 'k', 'v'), [status.ok, undefined]);
assert.deepStrictEqual(v.property('get', o, 'k'), [status.ok, 'v']);
assert.deepStrictEqual(v.property('has', o, 'inherited'), [status.ok, true]);
assert.deepStrictEqual(v.property('hasOwn', o, 'inherited'), [status.ok, false]);
assert.deepStrictEqual(v.property('hasOwn', o, 'own'), [status.ok, true]);
assert.deepStrictEqual(v.property('hasOwn', { 1: 1 }, 1), [status.name_expected, false]);
assert.deepStrictEqual(v.property('has', { 1: 1 }, 1), [status.ok, true]);
assert.deepStrictEqual(v.property('names', o), [status.ok, ['own', 'k', 'inherited']]);
assert.deepStrictEqual(v.property('delete', o, 'k'), [status.ok, true]);
assert.deepStrictEqual(v.property('delete', Object.freeze({ f: 1 }), 'f'), [status.ok, false]);
assert.deepStrictEqual(v.property('setNamed', o, 'named', 5), [status.ok, undefined]);
assert.deepStrictEqual(v.property('getNamed', o, 'named'), [status.ok, 5]);
assert.deepStrictEqual(v.property('hasNamed', o, 'nope'), [status.ok, false]);
assert.deepStrictEqual(v.property('prototype', o), [status.ok, proto]);
const list = [];
assert.deepStrictEqual(v.property('setElement', list, 2, 'x'), [status.ok, undefined]);
assert.deepStrictEqual(v.property('getElement', list, 2), [status.ok, 'x']);
assert.deepStrictEqual(v.property('hasElement', list, 1), [status.ok, false]);
assert.deepStrictEqual(v.property('deleteElement', list, 2), [status.ok, undefined]);
assert.deepStrictEqual(v.property('arrayLength', list), [status.ok, 3]);
assert.deepStrictEqual(v.property('arrayLength', { length: 1 }), [status.array_expected, 0]);
assert.deepStrictEqual(v.property('isArray', list), [status.ok, true]);
assert.deepStrictEqual(v.property('strictEquals', 1, '1'), [status.ok, false]);
assert.deepStrictEqual(v.property('strictEquals', o, o), [status.ok, true]);
// Primitives are converted to objects; null and undefined are not objects.
assert.deepStrictEqual(v.property('get', 'abc', 'length'), [status.ok, 3]);
assert.strictEqual(v.property('get', undefined, 'x')[0], status.object_expected);
// A throwing getter's error is the call's result, not the addon's.
const getter = v.property('get', { get bad() { throw new TypeError('getter'); } }, 'bad');
assert.strictEqual(getter[0], status.pending_exception);
assert.strictEqual(getter[1].message, 'getter');

// Errors: the code goes into `code` and into the name.
const created = v.error('TypeError', 'ERR_X', 'boom');
assert.strictEqual(created[0], status.ok);
assert(created[1] instanceof TypeError);
assert.strictEqual(created[1].name, 'TypeError [ERR_X]');
assert.strictEqual(created[1].code, 'ERR_X');
assert.strictEqual(v.error('RangeError', undefined, 'plain')[1].name, 'RangeError');
assert.deepStrictEqual(v.error('Error', 5, 'msg'), [status.string_expected, undefined]);
assert.deepStrictEqual(v.error('Error', undefined, 5), [status.string_expected, undefined]);
for (const [kind, type] of [['throwError', Error], ['throwTypeError', TypeError],
  ['throwRangeError', RangeError]]) {
  const [code, thrown] = v.error(kind, 'ERR_X', 'boom');
  assert.strictEqual(code, status.ok);
  assert(thrown instanceof type);
  assert.strictEqual(thrown.message, 'boom');
  assert.strictEqual(thrown.code, 'ERR_X');
  assert.strictEqual(thrown.name, `${type.name} [ERR_X]`);
}
assert.strictEqual(v.error('throwError', undefined, 'boom')[1].name, 'Error');
assert.deepStrictEqual(v.error('throw', undefined, 42), [status.ok, 42]);
assert.strictEqual(v.isError(new RangeError()), true);
assert.strictEqual(v.isError({ message: 'x' }), false);
