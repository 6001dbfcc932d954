'use strict';
// The interactive REPL of internal/repl: options from the environment, and the history file
// (newest first, CR LF read as LF, capped to the history size, mode 0600, kept exactly in
// step), or a message when it cannot be used.
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { PassThrough } = require('stream');
const internalRepl = require('internal/repl');
const REPL = require('repl');

function make(env, options = {}) {
  const input = new PassThrough();
  const output = new PassThrough();
  let text = '';
  output.setEncoding('utf8');
  output.on('data', (d) => { text += d; });
  return new Promise((resolve, reject) => {
    internalRepl.createInternalRepl(env, Object.assign({ input, output, terminal: true }, options),
                                    (err, repl) => {
                                      if (err) return reject(err);
                                      resolve({ repl, input, text: () => text, clear: () => { text = ''; } });
                                    });
  });
}

// The text without terminal control sequences.
function plain(text) {
  return text.replace(/\x1b\[[0-9;]*[A-Za-z]/g, '');
}

// Lines typed at the terminal; resolves once the history file is written.
function typeLines(session, lines) {
  return new Promise((resolve) => {
    session.repl.once('flushHistory', resolve);
    for (const line of lines) session.input.write(`${line}\r`);
  });
}

(async () => {
  assert.strictEqual(Object.getPrototypeOf(internalRepl), REPL);
  assert.deepStrictEqual(Object.keys(internalRepl), ['createInternalRepl']);

  // The environment's settings.
  for (const [size, expected] of [['0', 1000], ['-3', 1000], ['abc', 1000], ['7', 7], [undefined, 1000]]) {
    const { repl } = await make({ ZELK_REPL_HISTORY: '', ZELK_REPL_HISTORY_SIZE: size });
    assert.strictEqual(repl.historySize, expected, String(size));
    repl.close();
  }
  {
    const { repl } = await make({ ZELK_REPL_HISTORY: '', ZELK_REPL_MODE: ' STRICT ' });
    assert.deepStrictEqual([repl.replMode, repl.useGlobal, repl.breakEvalOnSigint, repl.ignoreUndefined],
                           [REPL.REPL_MODE_STRICT, true, true, false]);
    repl.close();
    const plain = await make({ ZELK_NO_READLINE: '1', ZELK_REPL_MODE: 'loose', TERM: 'dumb' },
                             { useColors: true });
    assert.deepStrictEqual([plain.repl.terminal, plain.repl.useColors, plain.repl.replMode],
                           [false, false, REPL.REPL_MODE_SLOPPY]);
    plain.repl.close();
  }

  // A history of Windows line ends reads as the same entries; the file then holds exactly the
  // newest entries, newest first, without a final line end.
  {
    const file = path.resolve('history');
    fs.writeFileSync(file, 'second\r\nfirst\r\n\r\nzeroth');
    const session = await make({ ZELK_REPL_HISTORY: ` ${file} `, ZELK_REPL_HISTORY_SIZE: '3' });
    assert.deepStrictEqual(session.repl.history, ['second', 'first', 'zeroth']);
    assert.strictEqual(fs.readFileSync(file, 'utf8'), 'second\nfirst\nzeroth');
    await typeLines(session, ['"a much longer line than the others"', '1 + 1', '2']);
    assert.strictEqual(fs.readFileSync(file, 'utf8'), '2\n1 + 1\n"a much longer line than the others"');
    await typeLines(session, ['3']);
    assert.strictEqual(fs.readFileSync(file, 'utf8'), '3\n2\n1 + 1');
    assert.ok(plain(session.text()).includes('1 + 1\r\n2\n'), JSON.stringify(session.text()));
    await new Promise((resolve) => {
      session.repl.on('exit', resolve);
      session.repl.close();
    });
  }

  // Without a path the file is .zelk_repl_history in the home folder, made for its owner only.
  {
    fs.mkdirSync('home');
    process.env.HOME = path.resolve('home');
    const session = await make({});
    await typeLines(session, ['"kept"']);
    const file = path.resolve('home', '.zelk_repl_history');
    assert.strictEqual(fs.readFileSync(file, 'utf8'), '"kept"');
    assert.strictEqual(fs.statSync(file).mode & 0o777, 0o600);
    session.repl.close();
  }

  // A history that cannot be opened, or one turned off, leaves a working REPL; Up on an empty
  // history says so once.
  {
    fs.mkdirSync('folder');
    const session = await make({ ZELK_REPL_HISTORY: path.resolve('folder') });
    assert.ok(session.text().includes('\nError: Could not open history file.\n' +
                                        'REPL session history will not be persisted.\n'));
    const message = '\nPersistent history support disabled. Set the ZELK_REPL_HISTORY ' +
                    'environment\nvariable to a valid, user-writable path to enable.\n';
    session.clear();
    session.input.write('\x1b[A');
    session.input.write('\x1b[A');
    assert.strictEqual(session.text().split(message).length, 2, JSON.stringify(session.text()));
    session.input.write('6 * 7\r');
    assert.ok(plain(session.text()).includes('6 * 7\r\n42\n'));
    session.repl.close();

    const off = await make({ ZELK_REPL_HISTORY: '   ' });
    off.input.write('\x1b[A');
    assert.ok(off.text().includes(message));
    off.repl.close();
  }
})().catch((err) => {
  process.exitCode = 1;
  console.error(err);
});
