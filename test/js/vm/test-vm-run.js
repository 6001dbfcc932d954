'use strict';
// What the vm module hands to the contextify binding, context names, and the SIGINT listeners
// moved aside during a run that SIGINT may interrupt.
const assert = require('assert');
const binding = require('./contextify-stand-in.js');
const { makeProcessEmitter } = require('../common/emitter-process.js');
const vm = require('vm');

// The runtime's process is an event emitter.
makeProcessEmitter();

const last = (kind) => binding.calls.filter((c) => c[0] === kind).pop();

// Script: defaults, a string options as the filename, the seven positional arguments.
{
  new vm.Script('1');
  assert.deepStrictEqual(last('new'), ['new', '1', 'evalmachine.<anonymous>', 0, 0, undefined, false,
                                       undefined]);
  const data = new Uint8Array([1, 2]);
  new vm.Script({ toString: () => 'x' }, { filename: 'f.js', lineOffset: 3, columnOffset: -2,
                                           cachedData: data, produceCachedData: true });
  assert.deepStrictEqual(last('new'), ['new', 'x', 'f.js', 3, -2, data, true, undefined]);
  new vm.Script('2', 'named.js');
  assert.strictEqual(last('new')[2], 'named.js');
  // The parsing-context key is this module's own: an application's options cannot name it.
  new vm.Script('3', { parsingContext: {} });
  assert.strictEqual(last('new')[7], undefined);
}

// Compile errors pass through unchanged.
assert.throws(() => new vm.Script('1 +', 'my.js'), SyntaxError);

// Run options: defaults and positional order.
{
  const script = new vm.Script('40 + 2');
  assert.strictEqual(script.runInThisContext(), 42);
  assert.deepStrictEqual(last('runInThisContext'), ['runInThisContext', -1, true, false]);
  script.runInThisContext({ timeout: 50, displayErrors: false, breakOnSigint: true });
  assert.deepStrictEqual(last('runInThisContext'), ['runInThisContext', 50, false, true]);
  assert.strictEqual(vm.runInThisContext('"s"', 'file.js'), 's');
  assert.strictEqual(last('new')[2], 'file.js');
}

// Context names: only defaults use up a number; an existing context comes back untouched.
{
  const a = vm.createContext();
  const named = vm.createContext({}, { name: 'mine', origin: 'https://x.test' });
  const b = vm.createContext({});
  assert.deepStrictEqual(binding.contextArgs(a), ['VM Context 1', undefined, true, true]);
  assert.deepStrictEqual(binding.contextArgs(named), ['mine', 'https://x.test', true, true]);
  assert.deepStrictEqual(binding.contextArgs(b), ['VM Context 2', undefined, true, true]);
  assert.strictEqual(vm.createContext(a, 5), a);
  assert.strictEqual(vm.isContext(a), true);
  assert.strictEqual(vm.isContext({}), false);
  const noStrings = vm.createContext({}, { codeGeneration: { strings: false } });
  assert.deepStrictEqual(binding.contextArgs(noStrings).slice(2), [false, true]);
}

// runInNewContext: context options from the run options, sandbox left a context.
{
  const sandbox = { a: 1 };
  assert.strictEqual(vm.runInNewContext('a + 1', sandbox), 2);
  assert.strictEqual(vm.isContext(sandbox), true);
  const made = last('new');
  assert.strictEqual(made[7], sandbox, 'compiled with the new context as parsing context');
  assert.deepStrictEqual(last('runInContext').slice(1), [sandbox, -1, true, false]);

  const other = {};
  vm.runInNewContext('1', other, { contextName: 'n', contextOrigin: 'o',
                                   contextCodeGeneration: { wasm: false }, timeout: 7 });
  assert.deepStrictEqual(binding.contextArgs(other), ['n', 'o', true, false]);
  assert.deepStrictEqual(last('runInContext').slice(1), [other, 7, true, false]);

  const options = { filename: 'c.js' };
  const ctx = vm.createContext({ b: 5 });
  assert.strictEqual(vm.runInContext('b * 2', ctx, options), 10);
  assert.deepStrictEqual(Object.getOwnPropertySymbols(options), [], 'given options unchanged');
  assert.strictEqual(last('new')[2], 'c.js');
  assert.strictEqual(last('new')[7], ctx);
  assert.strictEqual(new vm.Script('b').runInNewContext(ctx), 5);
}

// compileFunction: defaults, positional order, extensions seen as free names.
{
  const fn = vm.compileFunction('return a + b', ['a', 'b']);
  assert.strictEqual(fn(2, 3), 5);
  assert.deepStrictEqual(last('compileFunction').slice(2),
                         ['', 0, 0, undefined, false, undefined, [], ['a', 'b']]);
  const ctx = vm.createContext({});
  const fromExt = vm.compileFunction('return x', undefined, {
    filename: 'f', lineOffset: 1, columnOffset: 2, parsingContext: ctx, contextExtensions: [{ x: 3 }],
  });
  assert.strictEqual(fromExt(), 3);
  const args = last('compileFunction');
  assert.deepStrictEqual(args.slice(2, 7), ['f', 1, 2, undefined, false]);
  assert.strictEqual(args[7], ctx);
  assert.strictEqual(args[9], undefined);
}

// breakOnSigint: the process's SIGINT listeners are away during the run and back afterwards in
// their order, also when the run throws; without breakOnSigint they stay.
{
  const first = () => {};
  const second = () => {};
  process.on('SIGINT', first);
  process.on('SIGINT', second);
  let during;
  binding.onRun = () => { during = process.listeners('SIGINT').length; };
  vm.runInThisContext('1', { breakOnSigint: true });
  assert.strictEqual(during, 0);
  assert.deepStrictEqual(process.listeners('SIGINT'), [first, second]);

  const ctx = vm.createContext({});
  assert.throws(() => vm.runInContext('throw new Error("boom")', ctx, { breakOnSigint: true }),
                /boom/);
  assert.strictEqual(during, 0);
  assert.deepStrictEqual(process.listeners('SIGINT'), [first, second]);

  vm.runInThisContext('1');
  assert.strictEqual(during, 2);
  binding.onRun = null;
}

assert.deepStrictEqual(Object.keys(vm).sort(), ['Script', 'compileFunction', 'createContext',
  'createScript', 'isContext', 'runInContext', 'runInNewContext', 'runInThisContext']);
