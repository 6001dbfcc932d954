'use strict';
// Flags: --expose-internals --experimental-repl-await
// Top-level await in the REPL: awaited values, declarations that outlive the input, rejections,
// input compiled as typed, a close held until the result is in, and Ctrl+C while awaiting.
const assert = require('assert');
const { answers, start, type } = require('./session');

(async () => {
  assert.deepStrictEqual(await answers([
    'await Promise.resolve(5)', 'const v = await Promise.resolve([1])', 'v',
    'function later(x) { return new Promise((r) => setTimeout(() => r(x), 5)); }',
    'await later("slow")', 'await Promise.reject(new Error("no"))', 'await Promise.reject(null)',
    '"await"', 'await 1; return 2',
  ]), [
    '5', 'undefined', '[ 1 ]', 'undefined', "'slow'",
    // The frame of the rewritten input's own function stays.
    'Error: no\n    at repl:1:45', 'Thrown: null', "'await'",
    'await 1; return 2\n^\n\nSyntaxError: await is only valid in async function\n',
  ]);

  // The end of input while awaiting: "exit" waits for the result.
  await new Promise((resolve) => {
    const state = start();
    state.server.on('exit', () => {
      assert.strictEqual(state.text, '> 7\n> ');
      resolve();
    });
    state.input.end('await new Promise((r) => setTimeout(() => r(7), 20))\n');
  });

  // On a terminal, keys typed while a result is awaited wait for it.
  {
    const state = start({ terminal: true, useColors: false });
    state.input.write('await new Promise((r) => setTimeout(() => r("first"), 30))\r');
    state.input.write('"second"\r');
    await new Promise((resolve) => {
      const deadline = Date.now() + 10000;
      (function poll() {
        if (state.text.includes("'second'")) return resolve();
        if (Date.now() > deadline) throw new Error(`no answer: ${JSON.stringify(state.text)}`);
        setTimeout(poll, 5);
      })();
    });
    assert.ok(state.text.indexOf("'first'") < state.text.indexOf('"second"'), JSON.stringify(state.text));
    state.server.close();
  }

  // Ctrl+C while awaiting gives up the wait.
  {
    const state = start({ breakEvalOnSigint: true });
    const pending = type(state, ['await new Promise(() => {})']);
    setTimeout(() => state.server.emit('SIGINT'), 20);
    const { answers: out } = await pending;
    assert.deepStrictEqual(out, ['Thrown: Error [ERR_SCRIPT_EXECUTION_INTERRUPTED]: ' +
                                 'Script execution was interrupted by `SIGINT`.']);
    state.server.close();
  }
})().catch((err) => {
  process.exitCode = 1;
  console.error(err);
});

