// A stand-in TTY handle over the socket tests' handles: a window size the test sets, raw mode,
// and initialisation failures for descriptors the test marks as not terminals.
'use strict';
const net = require('../net/net-fixture');

const terminal = {
  size: [80, 24],
  sizeError: 0,
  ttys: new Set([0, 1, 2]),
  isTTYCalls: 0,
};

class TTY extends net.FakeHandle {
  constructor(fd, readable, ctx) {
    super('TTY', readable);
    this.fd = fd;
    this.log(`new(${fd},${readable})`);
    if (!terminal.ttys.has(fd)) {
      Object.assign(ctx, { errno: -22, code: 'EINVAL', message: 'invalid argument',
                           syscall: 'uv_tty_init' });
    }
  }
  getWindowSize(out) {
    if (terminal.sizeError) return terminal.sizeError;
    out[0] = terminal.size[0];
    out[1] = terminal.size[1];
    return 0;
  }
  setRawMode(flag) { this.log(`setRawMode(${flag})`); return 0; }
}

const binding = process.binding('tty_wrap');
binding.TTY = TTY;
binding.isTTY = (fd) => {
  terminal.isTTYCalls++;
  return terminal.ttys.has(fd);
};

module.exports = Object.assign({ terminal, TTY }, net);
