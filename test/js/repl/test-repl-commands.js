'use strict';
// Dot-commands, the line record behind .save, .load, defineCommand, the deprecated members,
// reset and exit, and Ctrl+C on an empty line.
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const repl = require('repl');
const { answers, start, type } = require('./session');
const { captureWarnings } = require('../common/warnings');
const { waitFor } = require('../common/check');

(async () => {
  // .help: the names sorted, the help texts in one column.
  {
    const [help] = await answers(['.help']);
    assert.deepStrictEqual(help.split('\n'), [
      '.break    Sometimes you get stuck, this gets you out',
      '.clear    Break, and also clear the local context',
      '.editor   Enter editor mode',
      '.exit     Exit the repl',
      '.help     Print this help message',
      '.load     Load JS from a file into the REPL session',
      '.save     Save all evaluated commands in this REPL session to a file',
    ]);
    const [globalHelp] = await answers(['.help'], { useGlobal: true });
    assert.ok(globalHelp.includes('.clear    Alias for .break\n'));
  }

  // .save writes the lines recorded: a line that threw at run time is not, a syntax error is;
  // open brackets indent the lines inside them. .load types a file in as one input.
  {
    const saved = path.resolve('session.js');
    const out = await answers([
      'function add(a, b) {', 'if (a) {', 'return a + b; }', '}', 'throw new Error("not recorded")',
      'var = 1', 'var total = add(1, 2)', `.save ${saved}`,
      '.clear', 'typeof add', `.load ${saved}`, 'total',
      '.load ./missing.js', '.load .', `.save ${path.resolve('no/such/dir/file.js')}`,
    ]);
    assert.strictEqual(fs.readFileSync(saved, 'utf8'),
                       'function add(a, b) {\nif (a) {\n  return a + b; }\n}\nvar = 1\nvar total = add(1, 2)\n');
    assert.strictEqual(out[7], `Session saved to: ${saved}`);
    assert.deepStrictEqual(out.slice(8, 10), ['Clearing context...', "'undefined'"]);
    assert.ok(out[10].includes('SyntaxError'), out[10]);
    assert.strictEqual(out[11], 'ReferenceError: total is not defined');
    assert.deepStrictEqual(out.slice(12), [
      'Failed to load: ./missing.js', 'Failed to load: . is not a valid file',
      `Failed to save: ${path.resolve('no/such/dir/file.js')}`,
    ]);
    fs.writeFileSync('good.js', 'const loaded = [1,\n  2];\n\nloaded.length\n');
    assert.deepStrictEqual(await answers(['.load good.js', 'loaded']), ['2', '[ 1, 2 ]']);
  }

  // .break drops a pending input; a command of one's own runs with the rest of the line.
  {
    const state = start();
    const seen = [];
    state.server.defineCommand('say', {
      help: 'Repeats',
      action(rest) {
        seen.push([this === state.server, rest]);
        this.displayPrompt();
      },
    });
    state.server.defineCommand('bare', function() { this.displayPrompt(); });
    assert.throws(() => state.server.defineCommand('bad', { action: 1 }),
                  { code: 'ERR_INVALID_ARG_TYPE' });
    const { answers: out } = await type(state, ['[1,', '.break', '1', '.say  hello there', '.bare']);
    assert.deepStrictEqual(out, ['', '', '1', '', '']);
    assert.deepStrictEqual(seen, [[true, 'hello there']]);
    assert.strictEqual(state.server.commands.bare.help, undefined);
    state.server.close();
  }

  // Deprecated members warn once each; reset hands over the new context.
  {
    const warnings = captureWarnings();
    const { server } = start();
    server.bufferedCommand = 'x';
    assert.strictEqual(server.bufferedCommand, 'x');
    server.clearBufferedCommand();
    let resetWith;
    server.on('reset', (context) => { resetWith = context; });
    assert.strictEqual(server.parseREPLKeyword('clear'), true);
    assert.strictEqual(server.parseREPLKeyword('nothing'), false);
    assert.strictEqual(resetWith, server.context);
    server.memory('{');
    assert.deepStrictEqual(server.lines.slice(-1), ['{']);
    server.editorMode = true;
    server.turnOffEditorMode();
    assert.strictEqual(server.editorMode, false);
    assert.deepStrictEqual(warnings.map((w) => w.message), [
      'REPLServer.bufferedCommand is deprecated', 'REPLServer.parseREPLKeyword() is deprecated',
      'REPLServer.memory() is deprecated', 'REPLServer.turnOffEditorMode() is deprecated',
    ]);
    server.close();
  }

  // Ctrl+C on an empty line warns once, and a second one closes the server: "exit".
  await new Promise((resolve) => {
    const state = start();
    state.server.on('exit', () => {
      assert.ok(state.text.endsWith('> (To exit, press ^C again or type .exit)\n> '), state.text);
      resolve();
    });
    state.server.emit('SIGINT');
    state.server.emit('SIGINT');
  });

  // Back from a suspension in editor mode, the pending lines are shown again.
  {
    const state = start({ terminal: true, useColors: false });
    const until = (pattern) => new Promise((resolve) => waitFor(() => pattern.test(state.text), resolve, String(pattern)));
    state.input.write('.editor\r');
    await until(/Entering editor mode/);
    state.input.write('let kept = 1;\r');
    await until(/let kept = 1;/);
    state.text = '';
    state.server.emit('SIGCONT');
    await until(/let kept = 1;\n/);
    assert.ok(state.text.startsWith('> .editor\n// Entering editor mode (^D to finish, ^C to cancel)\n' +
                                    'let kept = 1;\n\n'), JSON.stringify(state.text));
    state.server.close();
  }

  // .exit closes; an evaluation that cannot be interrupted is refused.
  await new Promise((resolve) => {
    const state = start();
    state.server.on('exit', resolve);
    state.input.write('.exit\n');
  });
  assert.throws(() => repl.start({ eval() {}, breakEvalOnSigint: true }),
                (err) => err instanceof TypeError && err.code === 'ERR_INVALID_REPL_EVAL_CONFIG');
})().catch((err) => {
  process.exitCode = 1;
  console.error(err);
});
