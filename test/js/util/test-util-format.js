'use strict';
// util.format and util.formatWithOptions.
const assert = require('assert');
const util = require('util');

const circular = {};
circular.self = circular;
const cases = [
  [['wat'], 'wat'],
  [['100%%'], '100%%'],
  [['%s:%s', 'a'], 'a:%s'],
  [['%%', 1], '% 1'],
  [[1, 'a'], "1 'a'"],
  [[], ''],
  [['%d', '42'], '42'],
  [['%d', -0], '0'],
  [['%d', 10n], '10'],
  [['%i', '42.9'], '42'],
  [['%f', '1.5x'], '1.5'],
  [['%j', { a: 1 }], '{"a":1}'],
  [['%j', circular], '[Circular]'],
  [['%j', undefined], 'undefined'],
  [['%o', [1]], '[ 1, [length]: 1 ]'],
  [['%O', { a: { b: { c: { d: 1 } } } }], '{ a: { b: { c: [Object] } } }'],
  [['a', 'b', { c: 1 }], 'a b { c: 1 }'],
  [['%%s', 1], '%s 1'],
  [['%s', Symbol('x')], 'Symbol(x)'],
  [['%x', 1], '%x 1'],
  [['50%', 1], '50% 1'],
  [['%s'], '%s'],
  [['%s', null, undefined, 5n, Symbol('y')], 'null undefined 5 Symbol(y)'],
  [['%s %s', 'a', 'b', 'c'], 'a b c'],
  [['x', function f() { return 1; }], 'x function f() { return 1; }'],
  [[{ a: 1 }, 'b'], "{ a: 1 } 'b'"],
];
assert.deepStrictEqual(cases.map(([args]) => util.format(...args)), cases.map(([, text]) => text));

// Other JSON errors propagate.
assert.throws(() => util.format('%j', { toJSON() { throw new RangeError('no'); } }), RangeError);
assert.throws(() => util.format('%d', Symbol('s')), TypeError);

// Options reach every inspection.
assert.strictEqual(util.formatWithOptions({ colors: true }, 'n=%O', 1), 'n=\u001b[33m1\u001b[39m');
assert.strictEqual(util.formatWithOptions({ colors: true }, 1), '\u001b[33m1\u001b[39m');
assert.strictEqual(util.formatWithOptions({ depth: 0 }, 'x', { a: { b: 1 } }), 'x { a: [Object] }');
assert.strictEqual(util.formatWithOptions({}), '');
