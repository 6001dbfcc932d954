'use strict';
// Compiling and running through the vm module: file names and offsets in error locations,
// sandboxes, time limits, SIGINT interruption with the process's SIGINT listeners moved
// aside meanwhile, code caches, functions and code generation.
const assert = require('assert');
const vm = require('vm');

function thrown(fn) {
  try {
    fn();
  } catch (e) {
    return e;
  }
  throw new Error('did not throw');
}
const stackLines = (e) => e.stack.split('\n');

// Error locations: the default file name, a string options as the file name, line offsets,
// and the source line with its caret before the stack.
{
  assert.strictEqual(stackLines(thrown(() => vm.runInThisContext('throw new Error("x")')))[0],
                     'evalmachine.<anonymous>:1');
  const syntax = thrown(() => new vm.Script('1 +', 'my.js'));
  assert.ok(syntax instanceof SyntaxError);
  const [where, source, caret] = stackLines(syntax);
  assert.deepStrictEqual([where, source], ['my.js:1', '1 +']);
  assert.ok(/^ *\^*$/.test(caret), caret);
  assert.deepStrictEqual(stackLines(thrown(() => new vm.Script('var = 1', 'named.js'))).slice(0, 3),
                         ['named.js:1', 'var = 1', '    ^']);
  const offset = thrown(() => new vm.Script('\n\nvar = 1', { filename: 'f.js', lineOffset: 10 }));
  assert.strictEqual(stackLines(offset)[0], 'f.js:13');
  // Text that ends inside a block, a list or a call, also a function body's.
  for (const make of [() => new vm.Script('function f() {\n  if (x) {\n    g([1, 2\n'),
                      () => vm.compileFunction('if (x) {'),
                      () => vm.runInThisContext('(1, 2', { columnOffset: 4 })]) {
    assert.strictEqual(thrown(make).message, 'Unexpected end of input');
  }
  // Without displayErrors the stack is the error's own.
  const plain = thrown(() => vm.runInThisContext('throw new Error("y")', { displayErrors: false }));
  assert.strictEqual(stackLines(plain)[0], 'Error: y');
}

// Sandboxes see their properties as globals and receive what the code declares and assigns.
{
  const sandbox = { a: 1 };
  assert.strictEqual(vm.runInNewContext('a + 1', sandbox), 2);
  assert.strictEqual(vm.isContext(sandbox), true);
  vm.runInContext('var v = a; function f() { return v + 1; } g = f(); this.h = g + 1; a = 10',
                  sandbox);
  assert.deepStrictEqual([sandbox.v, sandbox.f(), sandbox.g, sandbox.h, sandbox.a], [1, 2, 2, 3, 10]);
  assert.strictEqual(vm.runInContext('typeof Array + typeof require', sandbox), 'functionundefined');
  assert.strictEqual(vm.runInNewContext('this', {}) !== globalThis, true);
}

// An endless loop under a time limit ends with an error, and the process goes on.
{
  const start = Date.now();
  const e = thrown(() => vm.runInThisContext('for (;;) {}', { timeout: 50 }));
  assert.strictEqual(e.message, 'Script execution timed out.');
  assert.ok(Date.now() - start >= 40, `ended after ${Date.now() - start} ms`);
  assert.strictEqual(vm.runInNewContext('1 + 1', {}, { timeout: 1000 }), 2);

  // The limit passes in native code that looks for no termination, and the run then blocks in
  // Atomics.wait without a time limit of its own: it ends all the same.
  globalThis.text = 'a'.repeat(1 << 23);
  const late = thrown(() => vm.runInThisContext(`
    text.indexOf('ab'); text.indexOf('ab'); text.indexOf('ab'); text.indexOf('ab');
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0)`, { timeout: 1 }));
  assert.strictEqual(late.message, 'Script execution timed out.');
  delete globalThis.text;

  // The outer limit ends nested runs; the inner run adds no error of its own.
  globalThis.log = [];
  globalThis.vm = vm;
  const outer = thrown(() => vm.runInThisContext(`
    try { vm.runInThisContext('for (;;) {}', { timeout: 10000 }) }
    catch (e) { log.push('inner: ' + e.message) }
    log.push('after inner');`, { timeout: 50 }));
  assert.strictEqual(outer.message, 'Script execution timed out.');
  assert.deepStrictEqual(globalThis.log, []);
}

// SIGINT during a run that asked for it ends the run; the process's SIGINT listeners are
// away meanwhile and back afterwards in their order, also when the run throws.
const first = () => {};
const second = () => {};
process.on('SIGINT', first);
process.on('SIGINT', second);
{
  const e = thrown(() => vm.runInThisContext('process.kill(process.pid, "SIGINT"); for (;;) {}',
                                             { breakOnSigint: true }));
  assert.strictEqual(e.message, 'Script execution interrupted.');
  assert.deepStrictEqual(process.listeners('SIGINT'), [first, second]);
  const during = vm.runInNewContext('process.listenerCount("SIGINT")', { process },
                                    { breakOnSigint: true });
  assert.strictEqual(during, 0);
  thrown(() => vm.runInThisContext('throw new Error("boom")', { breakOnSigint: true }));
  assert.deepStrictEqual(process.listeners('SIGINT'), [first, second]);
  assert.strictEqual(vm.runInThisContext('process.listenerCount("SIGINT")'), 2);
}

// Code caches: produced, taken back, rejected for other text (which still compiles and runs).
{
  const code = 'function twice(x) { return x * 2 } twice(21)';
  const made = new vm.Script(code, { produceCachedData: true });
  assert.strictEqual(made.cachedDataProduced, true);
  assert.ok(Buffer.isBuffer(made.cachedData) && made.cachedData.length > 0);
  const again = new vm.Script(code, { cachedData: made.cachedData });
  assert.strictEqual(again.cachedDataRejected, false);
  assert.strictEqual(again.runInThisContext(), 42);
  const other = new vm.Script(`${code} + 1`, { cachedData: made.cachedData });
  assert.strictEqual(other.cachedDataRejected, true);
  assert.strictEqual(other.runInThisContext(), 43);
  const cache = again.createCachedData();
  assert.ok(Buffer.isBuffer(cache) && cache.length > 0);
}

// Functions from a body, with parameters and extension objects in scope.
{
  const add = vm.compileFunction('return a + b', ['a', 'b']);
  assert.deepStrictEqual([add.length, add(2, 3)], [2, 5]);
  assert.strictEqual(vm.compileFunction('return x', [], { contextExtensions: [{ x: 3 }] })(), 3);
  const made = vm.compileFunction('return 1', [], { produceCachedData: true });
  assert.strictEqual(made.cachedDataProduced, true);
  const cached = vm.compileFunction('return 1', [], { cachedData: made.cachedData });
  assert.strictEqual(cached(), 1);

  // A body that does not parse fails with the SyntaxError of the context it is parsed in; the
  // function it makes otherwise belongs to this one.
  const parsing = vm.createContext({});
  const bad = thrown(() => vm.compileFunction('a b', [], { parsingContext: parsing, filename: 'p.js' }));
  assert.ok(bad instanceof vm.runInContext('SyntaxError', parsing));
  assert.ok(!(bad instanceof SyntaxError));
  assert.deepStrictEqual(stackLines(bad).slice(0, 3), ['p.js:1', 'a b', '  ^']);
  assert.ok(vm.compileFunction('return 1', [], { parsingContext: parsing }) instanceof Function);
  assert.ok(thrown(() => vm.compileFunction('a b')) instanceof SyntaxError);
}

// A context asked for with the stack nearly exhausted is refused with an error, not a crash:
// unwinding a deep recursion, each frame tries until one has room.
{
  const seen = [];
  (function deep() {
    try {
      deep();
    } catch (overflow) {
      try {
        vm.createContext({});
        seen.push('made');
      } catch (e) {
        if (!seen.includes(e.message)) seen.push(e.message);
        throw overflow;
      }
    }
  })();
  assert.ok(seen.includes('Could not instantiate context'), seen.join(', '));
  assert.strictEqual(seen[seen.length - 1], 'made');
}

// Code generation from strings can be forbidden apart from WebAssembly's.
{
  const ctx = vm.createContext({}, { codeGeneration: { strings: false } });
  assert.strictEqual(vm.runInContext('try { eval("1"); "ran" } catch (e) { e.name }', ctx),
                     'EvalError');
  assert.strictEqual(vm.runInContext(
    'new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])) instanceof Object',
    ctx), true);
}

assert.deepStrictEqual(Object.keys(vm).sort(), ['Script', 'compileFunction', 'createContext',
  'createScript', 'isContext', 'runInContext', 'runInNewContext', 'runInThisContext']);

// After the runs, SIGINT reaches the listeners again.
process.removeListener('SIGINT', first);
process.removeListener('SIGINT', second);
const timer = setTimeout(() => { throw new Error('SIGINT did not reach the listener'); }, 5000);
process.once('SIGINT', () => clearTimeout(timer));
process.kill(process.pid, 'SIGINT');
