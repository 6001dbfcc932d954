'use strict';
// tty without a terminal (the test's standard streams are files): isatty, the descriptor checks
// and initialisation failures of the terminal streams, cursor control, and the colour depth read
// from the environment. Terminals themselves: test/process/test-stdio-tty.sh.
const assert = require('assert');
const fs = require('fs');
const binding = process.binding('tty_wrap');

// isatty answers false for what is no descriptor without asking the binding.
const asked = [];
const isTTY = binding.isTTY;
binding.isTTY = (fd) => {
  asked.push(fd);
  return isTTY(fd);
};
const tty = require('tty');
const { getColorDepth } = require('internal/tty');

{
  // 2 ** 32 would wrap to descriptor 0 in the binding's int32 conversion.
  for (const fd of [-1, 1.5, '1', NaN, null, undefined, 2 ** 31, 2 ** 32]) {
    assert.strictEqual(tty.isatty(fd), false, String(fd));
  }
  assert.deepStrictEqual(asked, []);
  assert.strictEqual(tty.isatty(1), false, 'standard output is a file here');
  assert.strictEqual(tty.isatty(1000), false);
  assert.deepStrictEqual(asked, [1, 1000]);
}

// Bad descriptors, and descriptors that are no terminal.
{
  const file = fs.openSync('plain.txt', 'w');
  for (const Stream of [tty.ReadStream, tty.WriteStream]) {
    for (const fd of [-1, 1.5, '0', 2 ** 32]) {
      assert.throws(() => new Stream(fd),
                    { code: 'ERR_INVALID_FD', name: 'RangeError [ERR_INVALID_FD]' });
    }
    assert.throws(() => new Stream(-1), { message: '"fd" must be a positive integer: -1' });
    assert.throws(() => Stream(file), (e) => {
      assert.strictEqual(e.code, 'ERR_TTY_INIT_FAILED');
      assert.strictEqual(e.name, 'SystemError [ERR_TTY_INIT_FAILED]');
      assert.strictEqual(e.message,
                         'TTY initialization failed: uv_tty_init returned EINVAL (invalid argument)');
      assert.strictEqual(e.info.syscall, 'uv_tty_init');
      return true;
    });
  }
  fs.closeSync(file);
}

// The cursor functions of a terminal stream write readline's control sequences to it.
{
  const written = [];
  const stream = { write: (s) => written.push(s.replace(/\x1b/g, 'ESC')) };
  const proto = tty.WriteStream.prototype;
  proto.cursorTo.call(stream, 3, 1);
  proto.moveCursor.call(stream, -2, 1);
  proto.clearLine.call(stream);
  proto.clearScreenDown.call(stream);
  assert.deepStrictEqual(written, ['ESC[2;4H', 'ESC[2D', 'ESC[1B', 'ESC[2K', 'ESC[0J']);
  assert.strictEqual(proto.isTTY, true);
  assert.strictEqual(proto.getColorDepth, getColorDepth);
  assert.deepStrictEqual(proto.getWindowSize.call({ columns: 80, rows: 24 }), [80, 24]);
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
  for (const [env, depth] of table) {
    assert.strictEqual(getColorDepth(env), depth, JSON.stringify(env));
  }

  // Without an argument the process environment is read.
  const saved = process.env;
  process.env = { TERM: 'xterm-256color' };
  assert.strictEqual(getColorDepth(), 8);
  process.env = saved;
}
