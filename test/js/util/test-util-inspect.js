'use strict';
// util.inspect: the worked results, layout, options, special kinds and custom inspection.
const assert = require('assert');
const util = require('util');
const { inspect } = util;

// Worked results with the default options.
{
  class Foo {}
  class Bar {}
  const nullProto = Object.create(null);
  nullProto.a = 1;
  const rejected = Promise.reject(3);
  rejected.catch(() => {});
  const sparse = [];
  sparse.length = 3;
  sparse[2] = 1;
  const self = {};
  self.self = self;
  const args = (function() { return arguments; })(1);
  const cases = [
    [{ a: 1, b: 'x' }, "{ a: 1, b: 'x' }"],
    [[1, 2, 3], '[ 1, 2, 3 ]'],
    [new Map([[1, 2]]), 'Map { 1 => 2 }'],
    [new Set([1]), 'Set { 1 }'],
    [nullProto, '{ a: 1 }'],
    [new Foo(), 'Foo {}'],
    [function foo() {}, '[Function: foo]'],
    [Bar, '[Function: Bar]'],
    [Symbol('s'), 'Symbol(s)'],
    [10n, '10n'],
    [-0, '-0'],
    ["it's", "'it\\'s'"],
    ['a\nb', "'a\\nb'"],
    [Promise.resolve(3), 'Promise { 3 }'],
    [new Promise(() => {}), 'Promise { <pending> }'],
    [rejected, 'Promise { <rejected> 3 }'],
    [new WeakMap(), 'WeakMap { [items unknown] }'],
    [sparse, '[ <2 empty items>, 1 ]'],
    [new Array(3), '[ <3 empty items> ]'],
    [{ a: [{ b: { c: {} } }] }, '{ a: [ { b: [Object] } ] }'],
    [Object(true), '[Boolean: true]'],
    [Object('ab'), "[String: 'ab']"],
    [args, "[Arguments] { '0': 1 }"],
    [new Uint8Array(2), 'Uint8Array [ 0, 0 ]'],
    [new ArrayBuffer(4), 'ArrayBuffer { byteLength: 4 }'],
    [new Date(0), '1970-01-01T00:00:00.000Z'],
    [self, '{ self: [Circular] }'],
    [{ 'a-b': 1 }, "{ 'a-b': 1 }"],
    [{ get a() { return 1; } }, '{ a: [Getter] }'],
    [(function* gen() {})(), 'Object [Generator] {}'],
    [new Map([[1, 2]]).entries(), '[Map Iterator] { [ 1, 2 ] }'],
    [new Map([[1, 2]]).keys(), '[Map Iterator] { 1 }'],
    [Array.from({ length: 101 }, (_, i) => i),
     `[ ${Array.from({ length: 100 }, (_, i) => i).join(',\n  ')},\n  ... 1 more item ]`],
    [{ a: 'x'.repeat(70) }, `{ a:\n   '${'x'.repeat(70)}' }`],
  ];
  const got = cases.map(([value]) => inspect(value));
  assert.deepStrictEqual(got, cases.map(([, text]) => text));
}

// More kinds of values.
{
  const err = new Error('boom');
  err.stack = 'Error: boom';
  const withStack = new Error('deep');
  withStack.stack = 'Error: deep\n    at f (file.js:1:1)';
  const errWithProps = new Error('p');
  errWithProps.stack = 'Error: p\n    at g (file.js:2:2)';
  errWithProps.code = 'E1';
  const invalid = new Date(NaN);
  const dateWithKey = new Date(0);
  dateWithKey.x = 1;
  const invalidWithKey = new Date(NaN);
  invalidWithKey.x = 1;
  const re = /a+/g;
  const reWithKey = /b/;
  reWithKey.k = 2;
  const fnWithKey = function f() {};
  fnWithKey.x = 1;
  class Tagged { get [Symbol.toStringTag]() { return 'T'; } }
  const tagged = { [Symbol.toStringTag]: 'Custom' };
  const boxedWithKey = Object(1);
  boxedWithKey.k = 2;
  const arrWithKeys = [1, 2];
  arrWithKeys.extra = 'e';
  const dv = new DataView(new ArrayBuffer(2), 1);
  const ws = new WeakSet();
  const cases = [
    [err, '[Error: boom]'],
    [withStack, 'Error: deep\n    at f (file.js:1:1)'],
    [errWithProps, "{ Error: p\n    at g (file.js:2:2) code: 'E1' }"],
    [[withStack], '[ Error: deep\n      at f (file.js:1:1) ]'],
    [invalid, 'Invalid Date'],
    [dateWithKey, '{ 1970-01-01T00:00:00.000Z x: 1 }'],
    [invalidWithKey, '{ Invalid Date x: 1 }'],
    [re, '/a+/g'],
    [reWithKey, '{ /b/ k: 2 }'],
    [fnWithKey, '{ [Function: f] x: 1 }'],
    [function() {}, '[Function]'],
    [async function af() {}, '[AsyncFunction: af]'],
    [new Tagged(), 'Tagged [T] {}'],
    [tagged, "Object [Custom] { [Symbol(Symbol.toStringTag)]: 'Custom' }"],
    [boxedWithKey, '{ [Number: 1] k: 2 }'],
    [Object(-0), '[Number: -0]'],
    [Object(Symbol('q')), '[Symbol: Symbol(q)]'],
    [Object(5n), '[BigInt: 5n]'],
    [arrWithKeys, "[ 1, 2, extra: 'e' ]"],
    [[], '[]'],
    [{}, '{}'],
    [new Set(), 'Set {}'],
    [new Map(), 'Map {}'],
    [new Uint8Array(0), 'Uint8Array []'],
    [new BigInt64Array([5n]), 'BigInt64Array [ 5 ]'],
    [dv, 'DataView {\n  byteLength: 1,\n  byteOffset: 1,\n  buffer: ArrayBuffer { byteLength: 2 } }'],
    [ws, 'WeakSet { [items unknown] }'],
    [new Set([1, 2]).values(), '[Set Iterator] { 1, 2 }'],
    [new Map([['a', 1]]).values(), '[Map Iterator] { 1 }'],
    [{ [Symbol('k')]: 1 }, '{ [Symbol(k)]: 1 }'],
    [{ set s(v) {} }, '{ s: [Setter] }'],
    [{ get gs() { return 1; }, set gs(v) {} }, '{ gs: [Getter/Setter] }'],
    [{ u: undefined }, '{ u: undefined }'],
    [[undefined, null], '[ undefined, null ]'],
    [[1, , 3], '[ 1, <1 empty item>, 3 ]'],
    ['\u0001\u001b\t', "'\\u0001\\u001b\\t'"],
    // Collections without their prototype are rebuilt and shown with their entries.
    [Object.setPrototypeOf([1, 2], null), '[ 1, 2 ]'],
    [Object.setPrototypeOf(new Map([[1, 2]]), null), 'Map { 1 => 2 }'],
    [Object.setPrototypeOf(new Set([1]), null), 'Set { 1 }'],
    [Object.setPrototypeOf(new Int16Array([1, 2]), null), 'Int16Array [ 1, 2 ]'],
    [new (class Sub extends Map {})([[1, 2]]), 'Sub [Map] { 1 => 2 }'],
    [{ 'q\'': 1 }, "{ 'q\\'': 1 }"],
  ];
  assert.deepStrictEqual(cases.map(([value]) => inspect(value)), cases.map(([, text]) => text));
  // The getter is never called.
  let called = false;
  inspect({ get g() { called = true; return 1; } });
  assert.strictEqual(called, false);
  // Iterators are previewed, not advanced, also after a first step.
  const mapIt = new Map([[1, 'a'], [2, 'b'], [3, 'c']]).entries();
  mapIt.next();
  assert.strictEqual(inspect(mapIt), "[Map Iterator] { [ 2, 'b' ], [ 3, 'c' ] }");
  const setIt = new Set([1, 2])[Symbol.iterator]();
  assert.strictEqual(inspect(setIt), '[Set Iterator] { 1, 2 }');
  assert.deepStrictEqual([mapIt.next().value, setIt.next().value], [[2, 'b'], 1]);
}

// Errors show the engine's stack text; nested, its lines follow the indentation.
{
  function thrower() { return new TypeError('real'); }
  const err = thrower();
  const lines = inspect(err).split('\n');
  assert.strictEqual(lines[0], 'TypeError: real');
  assert.strictEqual(lines[1].startsWith(`    at thrower (${__filename}:`), true);
  assert.strictEqual(lines.length, 11);
  const nested = inspect({ err }).split('\n');
  assert.deepStrictEqual(nested.slice(0, 2), ['{ err:', '   TypeError: real']);
  assert.strictEqual(nested[2].startsWith(`       at thrower (${__filename}:`), true);
}

// Depth, circularity and repeated references.
{
  const deep = { a: { b: { c: { d: 1 } } } };
  assert.strictEqual(inspect(deep), '{ a: { b: { c: [Object] } } }');
  assert.strictEqual(inspect({ a: { b: { c: {} } } }), '{ a: { b: { c: {} } } }');
  assert.strictEqual(inspect(deep, { depth: null }), '{ a: { b: { c: { d: 1 } } } }');
  assert.strictEqual(inspect(deep, { depth: undefined }), '{ a: { b: { c: { d: 1 } } } }');
  assert.strictEqual(inspect(deep, { depth: 0 }), '{ a: [Object] }');
  assert.strictEqual(inspect(deep, false, 1), '{ a: { b: [Object] } }');
  assert.strictEqual(inspect([[[[1]]]]), '[ [ [ [Array] ] ] ]');
  const shared = { x: 1 };
  assert.strictEqual(inspect({ a: shared, b: shared }), '{ a: { x: 1 }, b: { x: 1 } }');
  const loop = { name: 'l', list: [] };
  loop.list.push(loop);
  assert.strictEqual(inspect(loop), "{ name: 'l', list: [ [Circular] ] }");
}

// Array limits, holes and extra keys.
{
  assert.strictEqual(inspect([1, 2, 3], { maxArrayLength: 2 }), '[ 1, 2, ... 1 more item ]');
  assert.strictEqual(inspect([1, 2, 3], { maxArrayLength: 0 }), '[ ... 3 more items ]');
  assert.strictEqual(inspect(new Uint8Array(4), { maxArrayLength: 1 }), 'Uint8Array [ 0, ... 3 more items ]');
  assert.strictEqual(inspect(new Set([1, 2, 3]).values(), { maxArrayLength: 1 }),
                     '[Set Iterator] { 1, ... 2 more items }');
  const holes = [1, , , , 5, , 7];
  assert.strictEqual(inspect(holes, { maxArrayLength: 2 }), '[ 1, <3 empty items>, ... 3 more items ]');
  assert.strictEqual(inspect(Array.from({ length: 200 }), { maxArrayLength: null }).split('\n').length, 200);
  const big = [];
  big[5] = 1;
  big.key = 'k';
  assert.strictEqual(inspect(big), "[ <5 empty items>, 1, key: 'k' ]");
  assert.strictEqual(inspect([1], { showHidden: true }), '[ 1, [length]: 1 ]');
  assert.strictEqual(inspect([], { showHidden: true }), '[ [length]: 0 ]');
}

// Layout: compact off, break length, long strings.
{
  assert.strictEqual(inspect({ a: 1, b: [2] }, { compact: false }),
                     '{\n  a: 1,\n  b: [\n    2\n  ]\n}');
  assert.strictEqual(inspect({ a: 1, b: 2 }, { breakLength: 3 }), '{ a: 1,\n  b: 2 }');
  const thirtyOne = Array.from({ length: 31 }, () => 1);
  assert.strictEqual(inspect(thirtyOne).includes('\n'), true);
  assert.strictEqual(inspect(thirtyOne.slice(1)).includes('\n'), false);
  const text = 'word '.repeat(30).trim();
  const split = inspect({ text }, { compact: false, breakLength: 40 });
  assert.strictEqual(split.split('\n').length > 3, true);
  assert.strictEqual(split.includes("' +\n"), true);
  // Each piece reassembles the original text.
  const pieces = split.match(/'[^']*'/g).map((p) => p.slice(1, -1)).join('');
  assert.strictEqual(pieces, text);
}

// Colours: codes are added and do not count toward the line length.
{
  assert.strictEqual(inspect(1, { colors: true }), '\u001b[33m1\u001b[39m');
  assert.strictEqual(inspect('s', false, 2, true), "\u001b[32m's'\u001b[39m");
  assert.strictEqual(inspect(null, { colors: true }), '\u001b[1mnull\u001b[22m');
  assert.strictEqual(inspect({ a: undefined }, { colors: true }), '{ a: \u001b[90mundefined\u001b[39m }');
  const many = Array.from({ length: 12 }, (_, i) => i * 1000);
  assert.strictEqual(inspect(many, { colors: true }).includes('\n'), false);
  assert.strictEqual(inspect(many).includes('\n'), false);
  // The layout is the same with and without colours, also where only the codes pass the line
  // length and where long coloured texts are nested.
  const { removeColors } = require('internal/util');
  const layouts = [
    many,
    { a: many, b: [many, { c: 'x'.repeat(50), d: [null, undefined, true, 1n, Symbol('s')] }] },
    Array.from({ length: 40 }, (_, i) => ({ i, s: `${i}`, n: i % 3 ? null : [i, -0] })),
    new Map(Array.from({ length: 8 }, (_, i) => [i, { deep: { deeper: [i, 'y'.repeat(i * 9)] } }])),
  ];
  for (const value of layouts) {
    for (const options of [{ depth: Infinity }, { depth: Infinity, breakLength: 120 }]) {
      assert.strictEqual(removeColors(inspect(value, { ...options, colors: true })),
                         inspect(value, options));
    }
  }
  assert.strictEqual(Object.getPrototypeOf(inspect.colors), null);
  assert.deepStrictEqual(inspect.colors.red, [31, 39]);
  assert.strictEqual(inspect.styles.regexp, 'red');
  assert.strictEqual(inspect.styles.name, undefined);
  // The tables are live.
  inspect.styles.number = 'red';
  assert.strictEqual(inspect(1, { colors: true }), '\u001b[31m1\u001b[39m');
  inspect.styles.number = 'yellow';
}

// showHidden and proxies.
{
  const obj = {};
  Object.defineProperty(obj, 'hidden', { value: 1, enumerable: false });
  assert.strictEqual(inspect(obj), '{}');
  assert.strictEqual(inspect(obj, { showHidden: true }), '{ [hidden]: 1 }');
  assert.strictEqual(inspect(new Set([1]), { showHidden: true }), 'Set { 1, [size]: 1 }');
  assert.strictEqual(inspect(new Map([[1, 2]]), true), 'Map { 1 => 2, [size]: 1 }');
  assert.strictEqual(
    inspect(new Uint8Array(1), { showHidden: true }),
    'Uint8Array [\n  0,\n  [BYTES_PER_ELEMENT]: 1,\n  [length]: 1,\n  [byteLength]: 1,\n' +
    '  [byteOffset]: 0,\n  [buffer]: ArrayBuffer { byteLength: 1 } ]');
  const key = {};
  const ws = new WeakSet([key]);
  assert.strictEqual(inspect(ws, { showHidden: true }), 'WeakSet { {} }');
  const wm = new WeakMap([[key, 'v']]);
  assert.strictEqual(inspect(wm, { showHidden: true }), "WeakMap { {} => 'v' }");
  const proxy = new Proxy({ target: 1 }, { handler: true });
  assert.strictEqual(inspect(proxy), '{ target: 1 }');
  assert.strictEqual(inspect(proxy, { showProxy: true }), 'Proxy [ { target: 1 }, { handler: true } ]');
  assert.strictEqual(inspect({ p: { q: proxy } }, { showProxy: true, depth: 0 }), '{ p: [Object] }');
  assert.strictEqual(inspect([[proxy]], { showProxy: true, depth: 1 }), '[ [ Proxy [Array] ] ]');
}

// Custom inspection.
{
  const plain = { [inspect.custom]() { return 'custom text'; } };
  assert.strictEqual(inspect(plain), 'custom text');
  assert.strictEqual(inspect({ inner: plain }), '{ inner: custom text }');
  const selfReturning = { x: 1, [inspect.custom]() { return this; } };
  assert.strictEqual(inspect(selfReturning).startsWith('{ x: 1,'), true);
  const other = { [inspect.custom]() { return { replaced: true }; } };
  assert.strictEqual(inspect(other), '{ replaced: true }');
  const seen = [];
  const probe = {
    [inspect.custom](depth, ctx) {
      seen.push(depth, typeof ctx.stylize, ctx.showHidden);
      return 'p';
    },
  };
  inspect({ a: { b: probe } });
  inspect(probe, { depth: null });
  assert.deepStrictEqual(seen, [0, 'function', false, null, 'function', false]);
  assert.strictEqual(inspect(plain, { customInspect: false }).includes('custom text'), false);
  // A prototype is not inspected through its own custom function.
  class WithCustom { [inspect.custom]() { return 'instance'; } }
  assert.strictEqual(inspect(new WithCustom()), 'instance');
  assert.strictEqual(inspect(WithCustom.prototype), 'WithCustom {}');
  // The legacy `.inspect` method still works, with one deprecation warning.
  const warnings = [];
  process.on('warning', (w) => warnings.push(w));
  assert.strictEqual(inspect({ inspect() { return 'legacy'; } }), 'legacy');
  assert.strictEqual(inspect({ inspect() { return 'again'; } }), 'again');
  setImmediate(() => {
    assert.deepStrictEqual(warnings.map((w) => [w.code, w.message]),
                           [['DEP0079', 'Custom inspection function on Objects via .inspect() is deprecated']]);
  });
}

// Default options.
{
  const defaults = inspect.defaultOptions;
  assert.deepStrictEqual(Object.keys(defaults),
                         ['showHidden', 'depth', 'colors', 'customInspect', 'showProxy',
                          'maxArrayLength', 'breakLength', 'compact']);
  inspect.defaultOptions = { depth: 0 };
  assert.strictEqual(inspect({ a: { b: 1 } }), '{ a: [Object] }');
  inspect.defaultOptions = { depth: 2 };
  assert.throws(() => { inspect.defaultOptions = null; }, { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => { inspect.defaultOptions = { nope: 1 }; }, TypeError);
  assert.strictEqual('nope' in inspect.defaultOptions, false);
  // Unknown keys of an options object reach the context (a caller's own stylize).
  assert.strictEqual(inspect(1, { stylize: (s) => `<${s}>` }), '<1>');
}

// Inspection deep enough to overflow the stack is cut short, not thrown.
{
  let nested = {};
  const top = nested;
  for (let i = 0; i < 20000; i++) { nested.n = {}; nested = nested.n; }
  const text = inspect(top, { depth: Infinity });
  assert.strictEqual(text.includes('Inspection interrupted prematurely. Maximum call stack size exceeded.'), true);
}
