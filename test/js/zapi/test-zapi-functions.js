'use strict';
// Native functions and classes: callback information, descriptors, receivers and calls.
const assert = require('assert');
const { addon, status } = require('./addons');

const f = require(addon('zapi_functions'));

// Arguments past the call's read undefined; argc is the call's own count either way.
assert.deepStrictEqual(f.args4('a', 'b'), { argc: 2, argv: ['a', 'b', undefined, undefined] });
assert.deepStrictEqual(f.args1('a', 'b'), { argc: 2, argv: ['a'] });
assert.strictEqual(f.args4.name, 'args4');

assert.strictEqual(f.Target(), 'no new.target');
assert.strictEqual(new f.Target().newTarget, f.Target);

// A class: prototype methods check their receiver, statics live on the constructor.
const Point = f.defineClass();
assert.strictEqual(Point.name, 'Point');
const p = new Point(2, 3);
assert(p instanceof Point);
assert.strictEqual(p.sum(), 5);
assert.throws(() => Point.prototype.sum.call({ _x: 1, _y: 1 }), TypeError);
assert.strictEqual(p.kind, 'point');
p.x = 10;
assert.strictEqual(p.x, 10);
assert.strictEqual(p.second, true);
assert.strictEqual(p.sum(), 13);
assert.strictEqual(Point.origin(), 'origin');
assert(Object.prototype.hasOwnProperty.call(Point, 'dimensions'));
assert(!Object.prototype.hasOwnProperty.call(Point.prototype, 'origin'));
const dataDescriptor = Object.getOwnPropertyDescriptor(Point.prototype, 'data');
assert.deepStrictEqual([dataDescriptor.writable, dataDescriptor.enumerable,
  dataDescriptor.configurable], [true, true, false]);

// Descriptors on an object: a getter alone is read-only; attributes as given.
const target = {};
const [defined, symbol] = f.defineProperties(target, 'good');
assert.strictEqual(defined, status.ok);
assert.strictEqual(target.getterOnly, 'got');
assert.throws(() => { 'use strict'; target.getterOnly = 1; }, TypeError);
const d = Object.getOwnPropertyDescriptor(target, 'data');
assert.deepStrictEqual([d.value, d.writable, d.enumerable, d.configurable], [1, true, true, false]);
const fixed = Object.getOwnPropertyDescriptor(target, 'fixed');
assert.deepStrictEqual([fixed.writable, fixed.enumerable, fixed.configurable], [false, false, false]);
assert.strictEqual(Object.getOwnPropertyDescriptor(target, symbol).configurable, true);
assert.strictEqual(target.method(), 'origin');
const partial = {};
assert.deepStrictEqual(f.defineProperties(partial, 'bad'), [status.name_expected, undefined]);
assert.deepStrictEqual(Object.keys(partial), ['before']);

// Function names: an explicit length, and lengths beyond the engine's limit refused.
assert.strictEqual(f.named('abcdef', 3)[1].name, 'abc');
assert.strictEqual(f.named('whole', -1)[1].name, 'whole');
assert.deepStrictEqual(f.named('abc', 1e11), [status.invalid_arg, undefined]);

// Calls and construction.
assert.deepStrictEqual(f.call(function(a, b) { return [this.tag, a, b]; }, { tag: 't' }, 1, 2),
                       [status.ok, ['t', 1, 2]]);
const thrown = f.call(() => { throw new Error('inner'); }, undefined);
assert.strictEqual(thrown[0], status.pending_exception);
assert.strictEqual(thrown[1].message, 'inner');
assert.deepStrictEqual(f.call(42, undefined), [status.invalid_arg, undefined]);
assert.strictEqual(f.callNoResult(() => {}), status.ok);
const made = f.construct(class { constructor(a) { this.a = a; } }, 9);
assert.deepStrictEqual([made[0], made[1].a], [status.ok, 9]);
assert.deepStrictEqual(f.construct({}, 1), [status.invalid_arg, undefined]);

// instanceof: a non-function constructor throws a coded TypeError and reports
// zapi_function_expected with the answer left false.
assert.deepStrictEqual(f.instanceOf(p, Point), [status.ok, undefined, true]);
assert.deepStrictEqual(f.instanceOf({}, Point), [status.ok, undefined, false]);
const bad = f.instanceOf({}, 42);
assert.strictEqual(bad[0], status.function_expected);
assert.strictEqual(bad[1].message, 'Constructor must be a function');
assert.strictEqual(bad[1].code, 'ERR_ZAPI_CONS_FUNCTION');
assert.strictEqual(bad[2], false);
class Hooked { static [Symbol.hasInstance]() { throw new Error('hasInstance'); } }
const fromHook = f.instanceOf({}, Hooked);
assert.strictEqual(fromHook[0], status.pending_exception);
assert.strictEqual(fromHook[1].message, 'hasInstance');

// A callback that throws and returns: the throw wins.
assert.throws(() => f.throwAndReturn(), { message: 'thrown with a result' });
