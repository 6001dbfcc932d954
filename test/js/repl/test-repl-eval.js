'use strict';
// Evaluation in a REPL over a stream pair: results, object literals against blocks, multi-line
// input, dot-commands typed as code, RegExp statics between inputs, _ and _error, errors as the
// user sees them (frames of the REPL's own machinery left out, also for errors of its script
// context), strict mode, ignoreUndefined, and input that ends in the middle of a line.
const assert = require('assert');
const repl = require('repl');
const { Duplex } = require('stream');
const { answers, start, type } = require('./session');

(async () => {
  assert.deepStrictEqual(await answers([
    '1 + 1', '{ a: 1 }', '{ a: 1; }', '.5', '...', '.nope', '', 'kobu install left-pad',
    'throw null', 'throw { toString() { throw new Error("no text"); } }',
    'function f() {', '  return "multi";', '}', 'f()',
    // An unfinished block that begins with "{" waits for more, like an object literal.
    '{ let blockScoped = 40;', 'blockScoped + 2 }',
  ]), [
    '2', '{ a: 1 }', '1', '0.5',
    "...\n^\n\nSyntaxError: Unexpected token '...' (expected expression)\n",
    'Invalid REPL keyword', '',
    'kobu should be run outside of the zelk repl, in your normal shell.\n(Press Control-D to exit.)',
    'Thrown: null', "Thrown: { toString: [Function: toString] }",
    '', '', 'undefined', "'multi'", '', '42',
  ]);

  // Errors keep only the frames inside the input's own code, though they come from the REPL's
  // script context; in strict mode the line numbers are the ones typed.
  for (const replMode of [repl.REPL_MODE_SLOPPY, repl.REPL_MODE_STRICT]) {
    const [, thrown, typeError] = await answers([
      'function thrower() {\n throw new RangeError("deep"); }', 'thrower()', 'null.x',
    ], { replMode });
    assert.strictEqual(thrown, 'RangeError: deep\n    at thrower (repl:2:8)', String(replMode));
    // A top-level error shows no frame at all.
    assert.ok(/^TypeError: [^\n]+$/.test(typeError), typeError);
  }
  const [undeclared] = await answers(['undeclared = 1'], { replMode: repl.REPL_MODE_STRICT });
  assert.ok(/^ReferenceError: /.test(undeclared), undeclared);

  // _ and _error follow results and errors until the user assigns them.
  assert.deepStrictEqual(await answers([
    '40 + 2', '_', 'throw new Error("e1")', '_error.message', '_ = 5', '7', '_', '_error = 1',
    'throw new Error("e2")', '_error',
  ]), [
    '42', '42', 'Error: e1', "'e1'", 'Expression assignment to _ now disabled.\n5', '7', '5',
    'Expression assignment to _error now disabled.\n1', 'Error: e2', '1',
  ]);

  // The statics of a match survive the REPL's own work in between, in the main context too.
  for (const useGlobal of [false, true]) {
    assert.deepStrictEqual(await answers(['/(b)(c)/.test("abcd")', 'RegExp.$1 + RegExp.$2'],
                                         { useGlobal }), ['true', "'bc'"], `useGlobal ${useGlobal}`);
  }

  // ignoreUndefined: a declaration prints nothing.
  assert.deepStrictEqual(await answers(['var quiet = 1', 'quiet'], { ignoreUndefined: true }), ['', '1']);

  // Prompts: the continuation prompt grows with the open levels.
  {
    const { prompts } = await type(start(), ['if (1) {', '  (function () {', '})', '}']);
    assert.deepStrictEqual(prompts, ['... ', '..... ', '... ', '> ']);
  }

  // An input that ends in the middle of a line delivers that line, then "exit".
  await new Promise((resolve) => {
    const { server, input, output } = start();
    let text = '';
    output.on('data', (d) => { text += d; });
    server.on('exit', () => {
      assert.strictEqual(text, '> 3\n> ');
      resolve();
    });
    input.end('1 + 2');
  });

  // A REPL over one duplex stream, made without start(), prints its errors itself.
  await new Promise((resolve) => {
    let text = '';
    const stream = new Duplex({
      read() {},
      write(chunk, encoding, cb) {
        text += chunk;
        if (text.endsWith('$ ') && text.includes('Thrown')) {
          assert.strictEqual(text, '$ Thrown: 1\n$ ');
          server.close();
          resolve();
        }
        cb();
      },
    });
    const server = new repl.REPLServer({ stream, prompt: '$ ', terminal: false });
    assert.deepStrictEqual([server.inputStream, server.outputStream], [stream, stream]);
    stream.push('throw 1\n');
  });
})().catch((err) => {
  process.exitCode = 1;
  console.error(err);
});
