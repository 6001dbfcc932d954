'use strict';
// Input analysis for the REPL: which syntax errors more lines may fix, and the rewrite of
// top-level await into an async function call.
const assert = require('assert');
const vm = require('vm');
const { isRecoverableError } = require('internal/repl/recoverable');
const { processTopLevelAwait } = require('internal/repl/await');

// Recoverable when the parser gives up at the very end of the input.
{
  const recoverable = [
    '`abc\n', '`a${b\n', '/* abc\n', "'abc\\\n", '"abc\\\r\n', 'foo(\n', '[1, 2\n',
    'function f() {\n', 'if (x)\n', 'a.\n', 'x = {\n  a: 1\n', '{ a: 1,\n',
    // An unfinished block is as recoverable as an unfinished object literal.
    '{ let a = 1;\n', '{\n',
  ];
  const final = [
    '2e\n', "'abc\n", '1 +* 2\n', 'let x = ;\n', '/ab\n', '  \n}', 'a b\n',
    // The position counts UTF-16 units after characters outside the basic plane.
    "'\u{1F600}\u{1F600}' 2e\n",
    // The engine rejects what the parser takes: more input will not help.
    'return 1\n',
  ];
  for (const code of recoverable) assert.strictEqual(isRecoverableError(null, code), true, code);
  for (const code of final) assert.strictEqual(isRecoverableError(null, code), false, code);
}

// Top-level await: the rewrite, or null for input compiled as typed.
{
  const cases = [
    ['await 1', '(async () => { return (await 1) })()'],
    ['const x = await f()', '(async () => { void (x = await f()) })()'],
    ['let a = 1, b; await a', '(async () => { void ( (a = 1), (b=undefined)); return (await a) })()'],
    ['var v = await g(); class C {}', '(async () => { void (v = await g()); C=class C {} })()'],
    ['function h() { return 2; } await h()',
     '(async () => { h=function h() { return 2; } return (await h()) })()'],
    ['if (a) { var w = await b; let z; }', '(async () => { if (a) { void (w = await b); let z; } })()'],
    ['(await x) + 1', '(async () => { return ((await x) + 1) })()'],
    ['"await"', null],
    ['async function k() { await 1; }', null],
    ['() => await', null],
    ['await 1; return 2', null],
    ['await (', null],
  ];
  for (const [src, expected] of cases) assert.strictEqual(processTopLevelAwait(src), expected, src);

  // The rewrite runs: the declaration becomes a global, the last value the promise's.
  const context = vm.createContext({ f: () => Promise.resolve(41) });
  const promise = vm.runInContext(processTopLevelAwait('const x = await f(); x + 1'), context);
  promise.then((value) => {
    assert.deepStrictEqual([value, context.x], [42, 41]);
  });
}

// A command runs with a connected session, disconnected after it; one that throws falls back.
{
  const { sendInspectorCommand } = require('internal/util/inspector');
  const binding = process.binding('inspector');
  assert.strictEqual(sendInspectorCommand(() => binding.isEnabled() && 'asked', () => 'fallback'),
                     'asked');
  assert.strictEqual(binding.isEnabled(), false);
  assert.strictEqual(sendInspectorCommand(() => { throw new Error('x'); }, () => 'fallback'),
                     'fallback');
}
