# Runs the runtime's test runner with its standard streams on files, pipes, Unix-domain sockets
# and TCP connections on 127.0.0.1, and checks the stream each kind gets and that everything
# written arrives, also what is written right before process.exit() to a reader that is slow.
#
#   stdio-streams.py <zelk-test> <scratch directory>
import json
import os
import socket
import subprocess
import sys
import threading
import time

RUNNER, DIR = sys.argv[1], sys.argv[2]


def fail(message, detail=''):
    sys.stdout.write('%s\n%s\n' % (message, detail))
    sys.exit(1)


def check(what, got, want):
    if got != want:
        fail('%s: got %r, expected %r' % (what, got, want))


def write_script(name, text):
    path = os.path.join(DIR, name + '.js')
    with open(path, 'w') as f:
        f.write(text)
    return path


class Channel:
    """One end for the child (`child_fd`) and a way to read or write the other end."""

    def __init__(self, kind, name):
        self.kind = kind
        self.path = os.path.join(DIR, name)
        if kind == 'file':
            self.child_fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
            self.ours = None
        elif kind == 'pipe':
            r, w = os.pipe()
            self.child_fd, self.ours = (w, r) if name.startswith('out') else (r, w)
        elif kind == 'unix':
            a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
            self.child_fd, self.ours = a.detach(), b.detach()
        elif kind == 'tcp':
            server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            server.bind(('127.0.0.1', 0))
            server.listen(1)
            client = socket.create_connection(server.getsockname())
            accepted, _ = server.accept()
            server.close()
            self.child_fd, self.ours = client.detach(), accepted.detach()

    def start_reading(self, delay=0.0):
        """Collects what the child writes, starting after `delay` seconds."""
        self.data = b''
        if self.ours is None:
            return

        def reader():
            time.sleep(delay)
            while True:
                chunk = os.read(self.ours, 1 << 16)
                if not chunk:
                    break
                self.data += chunk
        self.thread = threading.Thread(target=reader)
        self.thread.start()

    def received(self):
        if self.ours is None:
            with open(self.path, 'rb') as f:
                return f.read()
        self.thread.join(20)
        os.close(self.ours)
        return self.data

    def feed(self, data):
        if self.ours is None:
            os.write(self.child_fd, data)
            os.lseek(self.child_fd, 0, os.SEEK_SET)
            return
        view = memoryview(data)
        while view:
            view = view[os.write(self.ours, view):]
        os.close(self.ours)
        self.ours = None


def run(script, stdin, stdout, stderr, flags=(), timeout=20):
    proc = subprocess.Popen([RUNNER] + list(flags) + [script], stdin=stdin, stdout=stdout,
                            stderr=stderr, cwd=DIR)
    for fd in (stdin, stdout, stderr):
        if fd >= 0:
            os.close(fd)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail('%s: did not exit' % script)
    return proc.returncode


# Output of every kind: the stream each gets, and a large write right before process.exit()
# reaches a reader that starts late.
output = write_script('output', r'''
const net = require('net');
const info = (s) => ({
  type: s._type, fd: s.fd, isTTY: s.isTTY, isStdio: s._isStdio,
  cls: s.constructor.name, handle: s._handle ? s._handle.constructor.name : null,
  readable: s.readable, writable: s.writable, socket: s instanceof net.Socket,
});
console.log(JSON.stringify(info(process.stdout)));
console.error(JSON.stringify(info(process.stderr)));
for (let i = 0; i < 1000; i++) console.log(`line ${i}`);
process.stdout.write('x'.repeat(4 << 20) + '\n');
process.stderr.write('y'.repeat(1 << 20) + '\n');
process.exit(0);
''')
kinds = {
    'file': ('fs', 'SyncWriteStream', None),
    'pipe': ('pipe', 'Socket', 'Pipe'),
    'unix': ('pipe', 'Socket', 'Pipe'),
    'tcp': ('pipe', 'Socket', 'TCP'),
}
want_out = ''.join('line %d\n' % i for i in range(1000)) + 'x' * (4 << 20) + '\n'
for kind, (type_, cls, handle) in kinds.items():
    out, err = Channel(kind, 'out-' + kind), Channel(kind, 'out-err-' + kind)
    out.start_reading(delay=0.3)
    err.start_reading(delay=0.3)
    status = run(output, subprocess.DEVNULL, out.child_fd, err.child_fd)
    got_out, got_err = out.received().decode(), err.received().decode()
    check('%s: exit status' % kind, status, 0)
    first, rest = got_out.split('\n', 1)
    for fd, line in ((1, first), (2, got_err.split('\n', 1)[0])):
        info = json.loads(line)
        want = {'type': type_, 'fd': fd, 'isStdio': True, 'cls': cls, 'handle': handle}
        if cls == 'Socket':
            want.update(readable=False, writable=True, socket=True)
        else:
            want.update(readable=False, writable=True, socket=False)
        want['isTTY'] = None
        info['isTTY'] = info.get('isTTY')
        check('%s: fd %d stream' % (kind, fd), info, want)
    check('%s: standard output (length)' % kind, len(rest), len(want_out))
    check('%s: standard output' % kind, rest == want_out, True)
    check('%s: standard error' % kind, got_err.split('\n', 1)[1], 'y' * (1 << 20) + '\n')

# Input of every kind: it starts without reading, reads everything once listened to, and ends.
input_script = write_script('input', r'''
const net = require('net');
const input = process.stdin;
const started = { cls: input.constructor.name, fd: input.fd, socket: input instanceof net.Socket,
                  ended: input._writableState ? input._writableState.ended : null,
                  reading: input._handle ? input._handle.reading : null };
let bytes = 0;
let sum = 0;
input.on('data', (d) => {
  for (let i = 0; i < d.length; i++) sum = (sum * 31 + d[i]) % 1000000007;
  bytes += d.length;
});
input.on('end', () => console.log(JSON.stringify({ started, bytes, sum })));
''')
payload = bytes((i * 7) % 251 for i in range(3 << 20))
want_sum = 0
for b in payload:
    want_sum = (want_sum * 31 + b) % 1000000007
inputs = {
    'file': ('ReadStream', False, None, None),
    'pipe': ('Socket', True, True, False),
    'tcp': ('Socket', True, True, False),
}
for kind, (cls, is_socket, ended, reading) in inputs.items():
    inp = Channel(kind, 'in-' + kind)
    if kind == 'file':
        inp.feed(payload)
    out = Channel('pipe', 'out-in-' + kind)
    out.start_reading()
    proc = subprocess.Popen([RUNNER, input_script], stdin=inp.child_fd, stdout=out.child_fd,
                            stderr=subprocess.PIPE, cwd=DIR)
    os.close(inp.child_fd)
    os.close(out.child_fd)
    if inp.ours is not None:
        threading.Thread(target=inp.feed, args=(payload,)).start()
    try:
        _, err = proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail('%s input: did not exit' % kind)
    check('%s input: exit status' % kind, proc.returncode, 0)
    result = json.loads(out.received().decode())
    check('%s input: stream' % kind, result['started'],
          {'cls': cls, 'fd': 0, 'socket': is_socket, 'ended': ended, 'reading': reading})
    check('%s input: bytes' % kind, result['bytes'], len(payload))
    check('%s input: content' % kind, result['sum'], want_sum)

# Standard input that is looked at but never read does not keep the process alive, though the
# writer keeps the pipe open.
idle = write_script('idle', 'process.stdin; process.stdin.on("data", () => {}).pause();\n')
r, w = os.pipe()
check('idle input: exit status', run(idle, r, subprocess.DEVNULL, subprocess.DEVNULL), 0)
os.close(w)

# On the IPC channel's descriptor the standard streams are sockets over the channel's own
# handle. (The bootstrap's console has built the process's streams already: fresh getters show
# it.)
ipc = write_script('ipc', r'''
const { Pipe, constants } = process.binding('pipe_wrap');
const { getMainThreadStdio } = require('internal/process/stdio');
const same = [];
for (const [fd, getter] of [[1, 'getStdout'], [0, 'getStdin']]) {
  const channel = new Pipe(constants.IPC);
  channel.open(fd);
  process.channel = channel;
  same.push(getMainThreadStdio()[getter]()._handle === channel);
}
getMainThreadStdio().getStdout().write(`same handle: ${same}\n`);
''')
out = Channel('unix', 'out-ipc')
inp = Channel('unix', 'in-ipc')
out.start_reading()
check('ipc: exit status', run(ipc, inp.child_fd, out.child_fd, subprocess.DEVNULL,
                              flags=['--expose-internals']), 0)
check('ipc: output', out.received(), b'same handle: true,true\n')
os.close(inp.ours)

# Destroying standard output on a pipe reports that it cannot be closed, on the next tick; the
# descriptor stays open; later writes fail as writes to a destroyed stream.
destroy = write_script('destroy', r'''
const fs = require('fs');
const events = [];
process.stdout.on('error', (e) => events.push(`error:${e.code}`));
process.stdout.destroy();
events.push('returned');
setTimeout(() => {
  process.stdout.write('late', (e) => {
    events.push(`callback:${e && e.code}`);
    fs.writeSync(1, JSON.stringify(events) + '\n');
  });
}, 10);
''')
out = Channel('pipe', 'out-destroy')
out.start_reading()
check('destroy: exit status', run(destroy, subprocess.DEVNULL, out.child_fd, subprocess.DEVNULL),
      0)
check('destroy: events', json.loads(out.received().decode()),
      ['returned', 'error:ERR_STDOUT_CLOSE', 'error:ERR_STREAM_DESTROYED',
       'callback:ERR_STREAM_DESTROYED'])

sys.exit(0)
