'use strict';
// Deep equality in the loose and the strict mode.
const assert = require('assert');
const { isDeepEqual, isDeepStrictEqual } = require('internal/util/comparisons');

function sparse(values, length) {
  const a = new Array(length);
  for (const [i, v] of values) a[i] = v;
  return a;
}
const selfA = { v: 1 };
selfA.me = selfA;
const selfB = { v: 1 };
selfB.me = selfB;
const errA = new Error('same');
const errB = new Error('same');
errB.stack = 'different stack';
const symKey = Symbol('k');
const withHiddenSym = {};
Object.defineProperty(withHiddenSym, symKey, { value: 1, enumerable: false });
class P {}
const nanF64 = new Float64Array([NaN]);
const ta = (bytes) => new Uint8Array(bytes);
const dateKey = new Date(0);
dateKey.k = 1;

// [a, b, loose, strict]
const cases = [
  [0, -0, true, false],
  [NaN, NaN, false, true],
  [1, '1', true, false],
  [null, undefined, true, false],
  [{ a: 1 }, { a: 1 }, true, true],
  [{ a: 1 }, { a: '1' }, true, false],
  [{ a: 1 }, { a: 1, b: 2 }, false, false],
  [Object.create(null), {}, true, false],
  [new P(), {}, true, false],
  [[1, 2], [1, 2], true, true],
  [[1, 2], { 0: 1, 1: 2 }, true, false],
  [sparse([[0, 1], [2, 3]], 3), sparse([[0, 1], [2, 3]], 3), true, true],
  [sparse([[0, 1], [2, 3]], 3), sparse([[0, 1], [2, 4]], 3), false, false],
  [sparse([[0, 1]], 2), [1, undefined], false, false],
  [new Set([{ a: 1 }, { b: 2 }]), new Set([{ b: 2 }, { a: 1 }]), true, true],
  [new Set([{}]), new Set([{}, {}]), false, false],
  [new Set([undefined]), new Set([null]), true, false],
  [new Set([1]), new Set(['1']), true, false],
  [new Set([Symbol.iterator]), new Set([Symbol.iterator]), true, true],
  [new Map([[1, 'a']]), new Map([[1, 'a']]), true, true],
  [new Map([[{ k: 1 }, 'a']]), new Map([[{ k: 1 }, 'a']]), true, true],
  [new Map([[{ k: 1 }, 'a']]), new Map([[{ k: 1 }, 'b']]), false, false],
  [new Map([[1, 'a']]), new Map([['1', 'a']]), true, false],
  [new Map([[undefined, 1]]), new Map([[null, 1]]), true, false],
  [new Map([[1, 2]]), new Set([1]), false, false],
  [selfA, selfB, true, true],
  [errA, errB, true, true],
  [new Error('a'), new Error('b'), false, false],
  [new Error('a'), new TypeError('a'), false, false],
  [nanF64, new Float64Array([NaN]), false, true],
  [new Float32Array([0]), new Float32Array([-0]), true, false],
  [ta([1, 2]), ta([1, 2]), true, true],
  [ta([1, 2]), ta([1, 3]), false, false],
  [ta([1]), new Int8Array([1]), true, false],
  [new Date(0), new Date(0), true, true],
  [new Date(0), new Date(1), false, false],
  [dateKey, new Date(0), true, false],
  [/a/g, /a/g, true, true],
  [/a/g, /a/i, false, false],
  [Object(1), Object(1), true, true],
  [Object(1), Object(2), true, false],
  [Object('a'), Object('b'), false, false],
  [{ [symKey]: 1 }, { [symKey]: 1 }, true, true],
  [{ [symKey]: 1 }, { [symKey]: 2 }, true, false],
  [{ [symKey]: 1 }, {}, true, false],
  [withHiddenSym, {}, true, true],
  [(function() { return arguments; })(1), [1], false, false],
  [(function() { return arguments; })(1), { 0: 1 }, false, false],
];
const mismatches = [];
for (const [a, b, loose, strict] of cases) {
  if (isDeepEqual(a, b) !== loose || isDeepEqual(b, a) !== loose ||
      isDeepStrictEqual(a, b) !== strict || isDeepStrictEqual(b, a) !== strict) {
    mismatches.push(require('util').inspect([a, b]));
  }
}
assert.deepStrictEqual(mismatches, []);

// Errors thrown by user code reached during the walk propagate.
const trap = { get x() { throw new Error('getter ran'); } };
assert.throws(() => isDeepStrictEqual(trap, { x: 1 }), /getter ran/);
