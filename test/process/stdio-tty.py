# Runs the runtime's test runner on scripts whose standard streams are one pseudo-terminal, and
# checks what the terminal sees: the terminal streams, their size and resizes, raw input and
# keys, and the terminal modes restored at exit.
#
#   stdio-tty.py <zelk-test> <scratch directory>
import json
import os
import select
import signal
import struct
import subprocess
import sys
import termios
import fcntl
import time

RUNNER, DIR = sys.argv[1], sys.argv[2]


def fail(message, output=b''):
    sys.stdout.write('%s\n%s\n' % (message, output.decode('utf-8', 'replace')))
    sys.exit(1)


def set_size(fd, cols, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', rows, cols, 0, 0))


class Terminal:
    """The runtime on `script` with a terminal of cols x rows as its standard streams."""

    def __init__(self, name, script, cols=100, rows=30, env=None, flags=()):
        path = os.path.join(DIR, name + '.js')
        with open(path, 'w') as f:
            f.write(script)
        self.name = name
        self.master, self.slave = os.openpty()
        set_size(self.slave, cols, rows)
        full_env = {'PATH': os.environ.get('PATH', ''), 'TERM': 'xterm-256color'}
        full_env.update(env or {})
        self.proc = subprocess.Popen([RUNNER] + list(flags) + [path], stdin=self.slave, stdout=self.slave,
                                     stderr=self.slave, env=full_env, cwd=DIR,
                                     start_new_session=True)
        self.output = b''

    def read_until(self, text, timeout=10, count=1):
        deadline = time.time() + timeout
        want = text.encode()
        while self.output.count(want) < count:
            if time.time() > deadline or self.proc.poll() is not None:
                self.proc.kill()
                self.pump(0.05)
                fail('%s: never printed %r' % (self.name, text), self.output)
            self.pump(0.05)
        return self.output

    def pump(self, wait):
        ready, _, _ = select.select([self.master], [], [], wait)
        if ready:
            try:
                self.output += os.read(self.master, 65536)
            except OSError:
                pass

    def type(self, text):
        os.write(self.master, text.encode())

    def finish(self, timeout=10):
        deadline = time.time() + timeout
        while self.proc.poll() is None:
            if time.time() > deadline:
                self.proc.kill()
                fail('%s: did not exit by itself' % self.name, self.output)
            self.pump(0.05)
        self.pump(0.05)
        if self.proc.returncode != 0:
            fail('%s: exit status %d' % (self.name, self.proc.returncode), self.output)
        return self.output.replace(b'\r\n', b'\n').decode()

    def json(self, marker):
        for line in self.output.decode().splitlines():
            if line.startswith(marker):
                return json.loads(line[len(marker):])
        fail('%s: no %s line' % (self.name, marker), self.output)


def check(what, got, want):
    if got != want:
        fail('%s: got %r, expected %r' % (what, got, want))


# Output: terminal write streams with the terminal's size, colours from TERM, cursor control,
# and 'resize' once per change of size on SIGWINCH.
out = Terminal('output', r'''
const net = require('net');
const tty = require('tty');
const info = (s) => ({
  type: s._type, isTTY: s.isTTY, fd: s.fd, columns: s.columns, rows: s.rows,
  size: s.getWindowSize(), depth: s.getColorDepth(), tty: s instanceof tty.WriteStream,
  socket: s instanceof net.Socket, readable: s.readable, writable: s.writable,
});
console.log('info:' + JSON.stringify([info(process.stdout), info(process.stderr),
                                      tty.isatty(0), tty.isatty(1), tty.isatty(2)]));
process.stdout.cursorTo(3, 1);
process.stdout.moveCursor(-1, 0);
process.stdout.clearLine();
console.log('|cursor');
process.stdout.on('resize', () => {
  console.log(`resize:${process.stdout.columns}x${process.stdout.rows}`);
});
// After the stream's own listener: a change of size has been reported by then.
process.on('SIGWINCH', () => console.log('winch'));
process.stdin.setRawMode(true);
process.stdin.on('data', (d) => {
  if (String(d) === 'q') process.stdin.pause();
  else console.log(`key:${d}`);
});
console.log('ready');
''')
out.read_until('ready')
stream = {'type': 'tty', 'isTTY': True, 'columns': 100, 'rows': 30, 'size': [100, 30],
          'depth': 8, 'tty': True, 'socket': True, 'readable': False, 'writable': True}
stdout, stderr, in_tty, out_tty, err_tty = out.json('info:')
check('stdout', stdout, dict(stream, fd=1))
check('stderr', stderr, dict(stream, fd=2))
check('isatty', [in_tty, out_tty, err_tty], [True, True, True])
if b'\x1b[2;4H\x1b[1D\x1b[2K|cursor' not in out.output:
    fail('cursor control sequences', out.output)

set_size(out.master, 120, 40)
out.proc.send_signal(signal.SIGWINCH)
out.read_until('resize:120x40')
# The same size again: no event, once the signal has been handled.
out.proc.send_signal(signal.SIGWINCH)
out.read_until('winch', count=2)
out.type('x')
out.read_until('key:x')
out.type('q')
text = out.finish()
check('resize events', text.count('resize:'), 1)

# Input: standard input starts without reading (the process exits with it untouched); raw mode
# hands over each key at once, keys decode, and pause() lets the process exit. The terminal's
# modes are back to what they were once it has.
idle = Terminal('idle', r'''
const input = process.stdin;
console.log('stdin:' + JSON.stringify({
  isTTY: input.isTTY, isRaw: input.isRaw, fd: input.fd, reading: input._handle.reading,
  readable: input.readable, writable: input.writable,
}));
''')
idle.finish()
check('stdin', idle.json('stdin:'),
      {'isTTY': True, 'isRaw': False, 'fd': 0, 'reading': False, 'readable': True,
       'writable': False})

keys = Terminal('keys', r'''
const readline = require('internal/readline');
const input = process.stdin;
readline.emitKeypressEvents(input);
input.setRawMode(true);
console.log(`raw:${input.isRaw}`);
const seen = [];
input.on('keypress', (text, key) => {
  seen.push([text === undefined ? null : text, key.name, key.ctrl, key.meta, key.shift]);
  console.log(`seen:${seen.length}`);
  if (key.name === 'q') {
    console.log('keys:' + JSON.stringify(seen));
    input.pause();
  }
});
console.log('ready');
''', flags=['--expose-internals'])
saved = termios.tcgetattr(keys.slave)
keys.read_until('ready')
raw = termios.tcgetattr(keys.slave)
if raw[3] & termios.ICANON or raw[3] & termios.ECHO:
    fail('raw mode: the terminal still edits lines or echoes', keys.output)
# Each key in a read of its own.
keys.type('\x1b[A')
keys.read_until('seen:1')
keys.type('\x03')
keys.read_until('seen:2')
keys.type('\x1bbq')
keys.finish()
check('raw', 'raw:true' in keys.output.decode(), True)
check('keys', keys.json('keys:'),
      [[None, 'up', False, False, False], ['\x03', 'c', True, False, False],
       [None, 'b', False, True, False], ['q', 'q', False, False, False]])
check('terminal modes restored at exit', termios.tcgetattr(keys.slave)[3], saved[3])

sys.exit(0)
