'use strict';
// tty: isatty, the terminal read and write streams over a stand-in TTY handle, window size and
// resize, and the colour depth read from the environment.
const assert = require('assert');
const { terminal, takeCalls } = require('./tty-fixture');
const tty = require('tty');
const net = require('net');
const { getColorDepth } = require('internal/tty');

const run = () => harness.runLoop();

// isatty answers false for what is no descriptor, without asking the binding.
{
  for (const fd of [-1, 1.5, '1', NaN, null, undefined]) {
    assert.strictEqual(tty.isatty(fd), false, String(fd));
  }
  assert.strictEqual(terminal.isTTYCalls, 0);
  assert.strictEqual(tty.isatty(1), true);
  assert.strictEqual(tty.isatty(7), false);
  assert.strictEqual(terminal.isTTYCalls, 2);
}

// Bad descriptors and failed initialisation.
{
  for (const Stream of [tty.ReadStream, tty.WriteStream]) {
    for (const fd of [-1, 1.5, '0', 2 ** 32]) {
      assert.throws(() => new Stream(fd), { code: 'ERR_INVALID_FD', name: 'RangeError [ERR_INVALID_FD]' });
    }
    assert.throws(() => new Stream(-1), { message: '"fd" must be a positive integer: -1' });
    assert.throws(() => Stream(9), {
      code: 'ERR_TTY_INIT_FAILED',
      message: 'TTY initialization failed: uv_tty_init returned EINVAL (invalid argument)',
    });
  }
  takeCalls();
}

// WriteStream: a writable socket over the terminal, blocking, with the window size.
{
  const out = tty.WriteStream(1);
  assert.ok(out instanceof tty.WriteStream);
  assert.ok(out instanceof net.Socket);
  const id = out._handle.id;
  assert.deepStrictEqual(takeCalls(), [`TTY#${id}.new(1,false)`, `TTY#${id}.setBlocking(true)`]);
  assert.strictEqual(out.isTTY, true);
  assert.strictEqual(out.readable, false);
  assert.strictEqual(out.writable, true);
  assert.strictEqual(out.columns, 80);
  assert.strictEqual(out.rows, 24);
  assert.deepStrictEqual(out.getWindowSize(), [80, 24]);

  // Strings reach the handle as they are.
  out.write('hi\n');
  assert.deepStrictEqual(takeCalls(), [`TTY#${id}.writeUtf8String(hi\n)`]);

  // _refreshSize emits 'resize' once per change and reports a failed query as an error.
  const events = [];
  out.on('resize', () => events.push(`resize ${out.columns}x${out.rows}`));
  out.on('error', (e) => events.push(`error ${e.syscall} ${e.code}`));
  out._refreshSize();
  terminal.size = [100, 40];
  out._refreshSize();
  out._refreshSize();
  terminal.sizeError = -9;
  out._refreshSize();
  terminal.sizeError = 0;
  terminal.size = [80, 24];
  assert.deepStrictEqual(events, ['resize 100x40', 'error getWindowSize EBADF']);

  // A failed size query at construction leaves the size unset.
  terminal.sizeError = -9;
  const sizeless = new tty.WriteStream(2);
  terminal.sizeError = 0;
  assert.strictEqual('columns' in sizeless, false);
  assert.strictEqual(out.getColorDepth, getColorDepth);
  takeCalls();
}

// ReadStream: a readable socket over the terminal; the caller's options win; raw mode.
{
  const input = new tty.ReadStream(0);
  const id = input._handle.id;
  assert.deepStrictEqual(takeCalls(), [`TTY#${id}.new(0,true)`, `TTY#${id}.readStart`]);
  assert.strictEqual(input.isTTY, true);
  assert.strictEqual(input.isRaw, false);
  assert.strictEqual(input.readable, true);
  assert.strictEqual(input.writable, false);
  assert.strictEqual(input._readableState.highWaterMark, 0);
  input.setRawMode(1);
  assert.strictEqual(input.isRaw, true);
  input.setRawMode(0);
  assert.strictEqual(input.isRaw, false);
  assert.deepStrictEqual(takeCalls(), [`TTY#${id}.setRawMode(true)`, `TTY#${id}.setRawMode(false)`]);
  input.destroy();

  const custom = tty.ReadStream(0, { highWaterMark: 5, manualStart: true });
  assert.strictEqual(custom._readableState.highWaterMark, 5);
  assert.deepStrictEqual(takeCalls().filter((c) => c.endsWith('readStart')), []);
  custom.destroy();
  run();
  takeCalls();
}

// getColorDepth: the first rule that applies wins.
{
  const table = [
    [{}, 1],
    [{ TERM: 'dumb' }, 1],
    [{ TERM: 'dumb', COLORTERM: 'yes' }, 4],
    [{ TERM: 'xterm-256color' }, 8],
    [{ TERM: 'XTERM-256color' }, 4],
    [{ TERM: 'screen' }, 4],
    [{ TERM: 'screen-256color' }, 4],
    [{ TERM: 'Eterm' }, 4],
    [{ TERM: 'KONSOLE' }, 4],
    [{ TERM: 'vt220' }, 1],
    [{ TERM: 'vt100' }, 4],
    [{ TERM: 'linux' }, 4],
    [{ TERM: 'con80x25' }, 4],
    [{ TERM: 'rxvt-unicode' }, 4],
    [{ TMUX: '1', TERM: 'vt220' }, 8],
    [{ TMUX: '1', ZELK_DISABLE_COLORS: '1' }, 1],
    [{ CI: 'true' }, 1],
    [{ CI: 'true', TRAVIS: '' }, 8],
    [{ CI: 'true', CI_NAME: 'codeship' }, 8],
    [{ CI: 'true', TERM: 'xterm-256color' }, 1],
    [{ TEAMCITY_VERSION: '9.1.0' }, 4],
    [{ TEAMCITY_VERSION: '9.0.0' }, 1],
    [{ TEAMCITY_VERSION: '10.0' }, 4],
    [{ TEAMCITY_VERSION: '8.9' }, 1],
    [{ TERM_PROGRAM: 'iTerm.app' }, 8],
    [{ TERM_PROGRAM: 'iTerm.app', TERM_PROGRAM_VERSION: '2.9' }, 8],
    [{ TERM_PROGRAM: 'iTerm.app', TERM_PROGRAM_VERSION: '3.1' }, 24],
    [{ TERM_PROGRAM: 'Hyper' }, 24],
    [{ TERM_PROGRAM: 'HyperTerm' }, 24],
    [{ TERM_PROGRAM: 'MacTerm' }, 24],
    [{ TERM_PROGRAM: 'Apple_Terminal' }, 8],
    [{ COLORTERM: 'truecolor' }, 4],
  ];
  for (const [env, depth] of table) assert.strictEqual(getColorDepth(env), depth, JSON.stringify(env));

  // Without an argument the process environment is read.
  const saved = process.env;
  process.env = { TERM: 'xterm-256color' };
  assert.strictEqual(new tty.WriteStream(1).getColorDepth(), 8);
  process.env = saved;
  takeCalls();
}
