"""A frontend of the runtime's inspector from Python's standard library alone: the runtime
started with an inspector option, raw HTTP requests, a hand-made WebSocket upgrade and frames
both ways. Every wait has a bound.
"""

import base64
import hashlib
import json
import os
import re
import select
import signal
import socket
import struct
import subprocess
import tempfile
import time

TIMEOUT = 20
# A target that runs until SIGTERM, saying on standard output when it is ready for it.
KEEP_ALIVE = ("setInterval(() => {}, 1000);\n"
              "process.on('SIGTERM', () => process.exit(0));\n"
              "console.log('ready');\n")
WS_MAGIC = b'258EAFA5-E914-47DA-95CA-C5AB0DC85B11'
READY = re.compile(r'Debugger listening on ws://([^/\s]+):(\d+)/([0-9a-f-]{36})')


class Target:
    """The runtime running `script` (none: a packaged application's entry) with `options`; its
    standard error is collected."""

    def __init__(self, zelk, script, options=('--inspect=127.0.0.1:0',), args=(), env=None):
        script_args = [] if script is None else [script]
        self.process = subprocess.Popen([zelk, *options, *script_args, *args],
                                        stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.script = script
        self.stderr = ''
        self.stdout = ''

    def read_until(self, stream, pattern, timeout=TIMEOUT):
        """What `stream` ('stdout' or 'stderr') printed up to the first match of `pattern`;
        the match."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        pipe = getattr(self.process, stream)
        while True:
            match = regex.search(getattr(self, stream))
            if match:
                return match
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f'no {pattern!r} on {stream}: {getattr(self, stream)!r}')
            ready, _, _ = select.select([pipe], [], [], left)
            if ready:
                chunk = os.read(pipe.fileno(), 65536)
                if not chunk:
                    raise AssertionError(f'{stream} ended before {pattern!r}: {self.stderr!r}')
                setattr(self, stream, getattr(self, stream) + chunk.decode())

    def read_stderr_until(self, pattern, timeout=TIMEOUT):
        return self.read_until('stderr', pattern, timeout)

    def read_stdout_until(self, pattern, timeout=TIMEOUT):
        return self.read_until('stdout', pattern, timeout)

    def ready(self, timeout=TIMEOUT):
        """(port, target id) from the ready message."""
        match = self.read_stderr_until(READY.pattern, timeout)
        return int(match.group(2)), match.group(3)

    def finish(self, timeout=TIMEOUT):
        """The exit code; standard output and the rest of standard error are collected."""
        out, err = self.process.communicate(timeout=timeout)
        self.stdout += out.decode()
        self.stderr += err.decode()
        return self.process.returncode

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()

    def signal(self, signo=signal.SIGUSR1):
        self.process.send_signal(signo)

    def end(self):
        """Ends a KEEP_ALIVE target once it is ready for SIGTERM; it must exit with code 0."""
        self.read_stdout_until('ready')
        self.signal(signal.SIGTERM)
        code = self.finish()
        assert code == 0, (code, self.stderr)


def script_target(out, name, text):
    """A Target (the test runner of build directory `out`, with the inspector on an ephemeral
    port) running `text`, written as `name` in a new temporary directory."""
    script = os.path.join(tempfile.mkdtemp(), name)
    with open(script, 'w') as f:
        f.write(text)
    return Target(os.path.join(out, 'zelk-test'), script)


def connect(port, timeout=TIMEOUT):
    sock = socket.create_connection(('127.0.0.1', port), timeout=timeout)
    sock.settimeout(timeout)
    return sock


def read_until_closed(sock):
    data = b''
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def http_responses(sock, count=1):
    """(status line, headers dict with lower-case names, body) of each of `count` answers; a
    body is read by its Content-Length."""
    data = b''
    answers = []
    while len(answers) < count:
        if b'\r\n\r\n' in data:
            head, rest = data.split(b'\r\n\r\n', 1)
            lines = head.decode('latin-1').split('\r\n')
            headers = {}
            for line in lines[1:]:
                name, value = line.split(':', 1)
                headers[name.strip().lower()] = value.strip()
            length = int(headers.get('content-length', '0'))
            if len(rest) >= length:
                answers.append((lines[0], headers, rest[:length]))
                data = rest[length:]
                continue
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError(f'connection closed in an answer: {data!r}')
        data += chunk
    return answers


def http_response(sock):
    return http_responses(sock)[0]


def http_get(port, path, host='127.0.0.1', extra=''):
    """One GET on a fresh connection: (status line, headers, body)."""
    sock = connect(port)
    try:
        host_line = f'Host: {host}\r\n' if host is not None else ''
        sock.sendall(f'GET {path} HTTP/1.1\r\n{host_line}{extra}\r\n'.encode())
        return http_response(sock)
    finally:
        sock.close()


def accept_value(key):
    return base64.b64encode(hashlib.sha1(key.encode() + WS_MAGIC).digest()).decode()


def mask(payload, key=b'\x37\xfa\x21\x3d'):
    return bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def client_frame(payload, opcode=1, masked=True, fin=True, rsv=0, key=b'\x37\xfa\x21\x3d'):
    """One client frame as RFC 6455 lays it out."""
    if isinstance(payload, str):
        payload = payload.encode()
    first = (0x80 if fin else 0) | rsv | opcode
    length = len(payload)
    mask_bit = 0x80 if masked else 0
    if length <= 125:
        header = bytes([first, mask_bit | length])
    elif length <= 0xFFFF:
        header = bytes([first, mask_bit | 126]) + struct.pack('>H', length)
    else:
        header = bytes([first, mask_bit | 127]) + struct.pack('>Q', length)
    return header + (key + mask(payload, key) if masked else payload)


class WebSocket:
    """A hand-made WebSocket client of one target."""

    def __init__(self, port, target_id, host='127.0.0.1', status='Switching Protocols'):
        self.sock = connect(port)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f'GET /{target_id} HTTP/1.1\r\nHost: {host}:{port}\r\n'
                           'Upgrade: websocket\r\nConnection: Upgrade\r\n'
                           f'Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n').encode())
        data = b''
        while b'\r\n\r\n' not in data:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError(f'upgrade refused: {data!r}')
            data += chunk
        head, self.buffer = data.split(b'\r\n\r\n', 1)
        self.head = head.decode('latin-1')
        if not self.head.startswith(f'HTTP/1.1 101 {status}\r\n'):
            raise AssertionError(f'no upgrade: {self.head!r}')
        if f'Sec-WebSocket-Accept: {accept_value(key)}' not in self.head:
            raise AssertionError(f'wrong accept value: {self.head!r}')
        self.next_id = 1
        self.notifications = []

    def _fill(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise EOFError('connection closed')
            self.buffer += chunk

    def recv_frame(self):
        """(opcode, payload bytes, header length) of one server frame, which must be unmasked."""
        self._fill(2)
        first, second = self.buffer[0], self.buffer[1]
        if second & 0x80:
            raise AssertionError('a masked server frame')
        length = second & 0x7F
        header = 2
        if length == 126:
            self._fill(4)
            length = struct.unpack('>H', self.buffer[2:4])[0]
            header = 4
        elif length == 127:
            self._fill(10)
            length = struct.unpack('>Q', self.buffer[2:10])[0]
            header = 10
        self._fill(header + length)
        payload = self.buffer[header:header + length]
        self.buffer = self.buffer[header + length:]
        if first & 0x80 == 0:
            raise AssertionError('a fragmented server frame')
        return first & 0x0F, payload, header

    def recv(self):
        """The next message, parsed."""
        opcode, payload, _ = self.recv_frame()
        if opcode != 1:
            raise AssertionError(f'opcode {opcode}, payload {payload!r}')
        return json.loads(payload)

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, message):
        self.send_raw(client_frame(json.dumps(message) if not isinstance(message, (str, bytes)) else message))

    def call(self, method, params=None):
        """Sends a request; (its answer, the notifications received before it)."""
        call_id = self.next_id
        self.next_id += 1
        message = {'id': call_id, 'method': method}
        if params is not None:
            message['params'] = params
        self.send(message)
        before = []
        while True:
            answer = self.recv()
            if answer.get('id') == call_id:
                return answer, before
            before.append(answer)

    def close(self):
        """The close handshake from the client's side; True when the server answered it."""
        self.send_raw(client_frame(b'', opcode=8))
        try:
            opcode, _, _ = self.recv_frame()
            answered = opcode == 8
            rest = read_until_closed(self.sock)
            return answered and rest == b''
        finally:
            self.sock.close()


def run(main):
    """Runs a test function with the build directory; prints the failure and exits 1 on one."""
    import sys
    import traceback
    try:
        main(sys.argv[1])
    except Exception:  # noqa: BLE001 - the test's failure, whatever it is
        traceback.print_exc()
        sys.exit(1)
    print('ok')
