'use strict';
// A vm context's globals are its sandbox's properties, whatever happens to the sandbox between
// and during runs: names it gains or loses after the code was compiled (seen by new runs and by
// hot functions the context made), getters and setters run on it for every access, built-ins
// it shadows and gives back, stores from either side, and how the sandbox and the context's
// global look afterwards.
const assert = require('assert');
const util = require('util');
const vm = require('vm');

// Long enough for the engine to compile the loop: a stale cache would show then.
const kHot = 2000;

// Names the sandbox gains or loses after the code that reads them was compiled.
{
  const sandbox = {};
  const context = vm.createContext(sandbox);
  const script = new vm.Script('typeof late === "undefined" ? "none" : late');
  const probe = vm.runInContext(
    `(function () { let r; for (let i = 0; i < ${kHot}; i++) r = typeof late === "undefined" ? "none" : late; return r; })`,
    context);
  assert.deepStrictEqual([script.runInContext(context), probe()], ['none', 'none']);
  sandbox.late = 1;
  assert.deepStrictEqual([script.runInContext(context), probe()], [1, 1]);
  sandbox.late = 2;
  assert.strictEqual(probe(), 2);
  delete sandbox.late;
  assert.deepStrictEqual([script.runInContext(context), probe()], ['none', 'none']);
  // Redefined from outside rather than assigned: the next run reads the new property.
  sandbox.late = 3;
  assert.strictEqual(script.runInContext(context), 3);
  Object.defineProperty(sandbox, 'late', { value: 4, writable: true, configurable: true });
  assert.strictEqual(script.runInContext(context), 4);
  assert.throws(() => vm.runInContext('"use strict"; gone; ', vm.createContext({})),
                { name: 'ReferenceError', message: 'gone is not defined' });
}

// Stores from either side meet: the context's hot code sees what the outside assigned, and the
// outside sees what that code assigned, at once.
{
  const sandbox = { n: 0 };
  const context = vm.createContext(sandbox);
  const bump = vm.runInContext(`(function () { for (let i = 0; i < ${kHot}; i++) n++; return n; })`,
                               context);
  assert.strictEqual(bump(), kHot);
  assert.strictEqual(sandbox.n, kHot);
  sandbox.n = -kHot;
  assert.strictEqual(bump(), 0);
  vm.runInContext('var declared = 1; function fn() { return declared; } assigned = fn(); let own = 1', context);
  assert.deepStrictEqual([sandbox.declared, sandbox.fn(), sandbox.assigned, 'own' in sandbox],
                         [1, 1, 1, false]);
  sandbox.declared = 5;
  assert.strictEqual(sandbox.fn(), 5);
  // A declaration stays on the sandbox for good; an assignment goes with `delete`.
  assert.strictEqual(Reflect.deleteProperty(sandbox, "declared"), false);
  assert.strictEqual(vm.runInContext('delete assigned', context), true);
  assert.deepStrictEqual(['assigned' in sandbox, vm.runInContext('typeof assigned', context)],
                         [false, 'undefined']);
}

// Getters and setters of the sandbox run for every access from inside, on the sandbox, also in
// hot code; so do those it inherits.
{
  const calls = { get: 0, set: 0, receivers: new Set() };
  const proto = { inherited: 'p' };
  const sandbox = Object.create(proto, {
    counted: {
      get() { calls.get++; calls.receivers.add(this); return calls.get; },
      set(v) { calls.set++; calls.receivers.add(this); },
      enumerable: true,
      configurable: true,
    },
  });
  const context = vm.createContext(sandbox);
  const last = vm.runInContext(`let v; for (let i = 0; i < ${kHot}; i++) { v = counted; counted = i; } v`,
                               context);
  assert.deepStrictEqual([last, calls.get, calls.set, [...calls.receivers]],
                         [kHot, kHot, kHot, [sandbox]]);
  const readInherited = vm.runInContext(
    `(function () { let r; for (let i = 0; i < ${kHot}; i++) r = inherited; return r; })`, context);
  assert.strictEqual(readInherited(), 'p');
  proto.inherited = 'q';
  assert.strictEqual(readInherited(), 'q');
  sandbox.inherited = 'own';
  assert.strictEqual(vm.runInContext('inherited', context), 'own');
}

// Built-ins the sandbox shadows, from the start or later, and gives back when the name goes.
{
  const sandbox = { Array: 'at start' };
  const context = vm.createContext(sandbox);
  const read = new vm.Script('[typeof Array === "string" ? Array : typeof Array, ' +
                             'typeof JSON === "string" ? JSON : typeof JSON, typeof globalThis.JSON]');
  const names = () => [...read.runInContext(context)];
  assert.deepStrictEqual(names(), ['at start', 'object', 'object']);
  sandbox.JSON = 'later';
  assert.deepStrictEqual(names(), ['at start', 'later', 'string']);
  delete sandbox.Array;
  delete sandbox.JSON;
  assert.deepStrictEqual(names(), ['function', 'object', 'object']);
  // The context's own built-in comes back, not the main context's.
  assert.strictEqual(vm.runInContext('JSON', context) === JSON, false);
}

// Read-only and non-configurable sandbox properties keep their rules inside.
{
  const sandbox = {};
  Object.defineProperty(sandbox, 'fixed', { value: 1, enumerable: true });
  Object.defineProperty(sandbox, 'kept', { value: 1, writable: true, enumerable: true });
  const context = vm.createContext(sandbox);
  assert.deepStrictEqual(vm.runInContext('fixed = 2; kept = 2; [fixed, kept].join()', context), '1,2');
  assert.deepStrictEqual([sandbox.fixed, sandbox.kept], [1, 2]);
  assert.strictEqual(vm.runInContext('delete kept', context), false);
}

// What the sandbox and the context's global show afterwards: values, as they were set.
{
  const sandbox = { a: 1 };
  const context = vm.createContext(sandbox);
  vm.runInContext('a = [a]; var b = 2; c = "c"', context);
  assert.strictEqual(util.inspect(sandbox), "{ a: [ 1 ], b: 2, c: 'c' }");
  assert.strictEqual(JSON.stringify(sandbox), '{"a":[1],"b":2,"c":"c"}');
  assert.deepStrictEqual(Object.keys(sandbox), ['a', 'b', 'c']);
  const seen = vm.runInContext(
    '[Object.keys(globalThis).sort().join(), JSON.stringify(Object.getOwnPropertyDescriptor(globalThis, "b")), ' +
    '"a" in globalThis, "nothing" in globalThis].join(" ")', context);
  assert.strictEqual(seen, 'a,b,c {"value":2,"writable":true,"enumerable":true,"configurable":false} true false');
}

// Free names in a context cost about what they cost in the main context (they once cost two
// hundred times as much): the same loop, the best run of each within ten times. The runs
// alternate, and go on (a bounded number of times) while the context's best is still behind:
// on a loaded machine the optimised code may come late, and only its arrival is of interest.
{
  const loop = new vm.Script('{ let acc = 0; for (let i = 0; i < 1e6; i++) acc += x; acc }');
  const context = vm.createContext({ x: 1 });
  globalThis.x = 1;
  const time = (run) => {
    const start = process.hrtime.bigint();
    assert.strictEqual(run(), 1e6);
    return Number(process.hrtime.bigint() - start);
  };
  let inContext = Infinity;
  let inMain = Infinity;
  for (let round = 0; round < 40 && (round < 5 || inContext >= inMain * 10); round++) {
    inContext = Math.min(inContext, time(() => loop.runInContext(context)));
    inMain = Math.min(inMain, time(() => loop.runInThisContext()));
  }
  assert.ok(inContext < inMain * 10, `context ${inContext} ns, main context ${inMain} ns`);
}
