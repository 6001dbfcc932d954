"""A recording relay between a DevTools front end and the runtime's inspector: it takes the
front end's WebSocket connections on 127.0.0.1, opens one to the runtime for each, passes every
message both ways and keeps the front end's calls with their answers and the runtime's
notifications. It also starts headless Chromium, whose bundled front end the tests drive
through Chromium's own protocol."""

import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

from inspector_peer import TIMEOUT, WebSocket, accept_value, client_frame


kPauseEnders = ('Debugger.resume', 'Debugger.stepOver', 'Debugger.stepInto',
                'Debugger.stepOut')


def server_frame(payload, opcode=1):
    return client_frame(payload, opcode=opcode, masked=False)


class FrontendSide:
    """The server end of one front end's connection."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b''

    def handshake(self):
        """The path the front end asked for, after answering its upgrade."""
        while b'\r\n\r\n' not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError('closed before its upgrade')
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b'\r\n\r\n', 1)
        lines = head.decode('latin-1').split('\r\n')
        headers = {k.strip().lower(): v.strip() for k, v in
                   (line.split(':', 1) for line in lines[1:] if ':' in line)}
        self.sock.sendall(('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n'
                           'Connection: Upgrade\r\nSec-WebSocket-Accept: '
                           f'{accept_value(headers["sec-websocket-key"])}\r\n\r\n').encode())
        return lines[0].split(' ')[1]

    def _fill(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise EOFError('connection closed')
            self.buffer += chunk

    def recv_message(self):
        """(opcode, payload) of the next whole message (masked client frames, maybe in
        pieces)."""
        message = b''
        message_opcode = None
        while True:
            self._fill(2)
            first, second = self.buffer[0], self.buffer[1]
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
            self._fill(header + 4 + length)
            key = self.buffer[header:header + 4]
            data = self.buffer[header + 4:header + 4 + length]
            self.buffer = self.buffer[header + 4 + length:]
            payload = bytes(b ^ key[i % 4] for i, b in enumerate(data))
            opcode = first & 0x0F
            if opcode >= 8:  # control frames come between the pieces
                return opcode, payload
            if message_opcode is None:
                message_opcode = opcode
            message += payload
            if first & 0x80:
                return message_opcode, message


class Relay:
    """Relays front ends on 127.0.0.1:`port` to the runtime's inspector on `target_port`."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Condition()
        self.calls = {}  # (connection, id) -> {'method', 'params', 'answer', 'seq'}
        self.order = []  # the calls' keys in the order they were made
        self.notifications = []  # each with its 'seq'
        self.seq = 0  # counts calls and notifications: which came first
        self.connections = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(sock,), daemon=True).start()

    def _serve(self, sock):
        frontend = FrontendSide(sock)
        try:
            path = frontend.handshake()
            runtime = WebSocket(self.target_port, path.lstrip('/'))
            runtime.sock.settimeout(None)
        except (OSError, EOFError, AssertionError, KeyError):
            sock.close()
            return
        with self.lock:
            self.connections += 1
            connection = self.connections
        threading.Thread(target=self._upstream, args=(connection, runtime, sock),
                         daemon=True).start()
        try:
            while True:
                opcode, payload = frontend.recv_message()
                if opcode == 8:
                    break
                if opcode == 9:
                    sock.sendall(server_frame(payload, opcode=10))
                    continue
                if opcode != 1:
                    continue
                message = json.loads(payload)
                with self.lock:
                    key = (connection, message.get('id'))
                    self.seq += 1
                    self.calls[key] = {'method': message.get('method'),
                                       'params': message.get('params'), 'answer': None,
                                       'seq': self.seq}
                    self.order.append(key)
                runtime.send_raw(client_frame(payload))
        except (OSError, EOFError):
            pass
        finally:
            for s in (sock, runtime.sock):
                try:
                    s.close()
                except OSError:
                    pass

    def _upstream(self, connection, runtime, sock):
        try:
            while True:
                opcode, payload, _ = runtime.recv_frame()
                if opcode == 8:
                    break
                if opcode == 1:
                    message = json.loads(payload)
                    with self.lock:
                        if 'id' in message and (connection, message['id']) in self.calls:
                            self.calls[(connection, message['id'])]['answer'] = message
                        elif 'method' in message:
                            self.seq += 1
                            message['seq'] = self.seq
                            self.notifications.append(message)
                        self.lock.notify_all()
                sock.sendall(server_frame(payload, opcode=opcode))
        except (OSError, EOFError, AssertionError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def wait_for(self, predicate, what, timeout=TIMEOUT):
        """Waits until predicate(relay) holds (the relay's lock is held while it is asked)."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while not predicate(self):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f'timed out waiting for {what}')
                self.lock.wait(min(left, 0.5))

    def answered(self, method):
        """The answers of the calls of `method` so far."""
        with self.lock:
            return [self.calls[k]['answer'] for k in self.order
                    if self.calls[k]['method'] == method and self.calls[k]['answer']]

    def errors(self):
        """(method, error, params) of every call answered with an error, less the calls for an
        object of a pause made after that pause ended (its objects go with it, and a front end
        may still ask for one it was shown)."""
        with self.lock:
            return [(c['method'], c['answer']['error'], c['params'])
                    for c in (self.calls[k] for k in self.order)
                    if c['answer'] and 'error' in c['answer'] and not self._stale(c)]

    def stale_errors(self):
        """The error answers that errors() leaves out."""
        with self.lock:
            return [(c['method'], c['answer']['error'], c['params'])
                    for c in (self.calls[k] for k in self.order)
                    if c['answer'] and 'error' in c['answer'] and self._stale(c)]

    def _pause_of(self, object_id, depth=0):
        """The seq of the Debugger.paused whose objects `object_id` is one of (a call frame's
        scope or receiver, or a property of one), else None."""
        text = json.dumps(object_id)
        for n in self.notifications:
            if n['method'] == 'Debugger.paused' and text in json.dumps(n['params']):
                return n['seq']
        if depth > 8:
            return None
        for c in self.calls.values():
            if c['method'] == 'Runtime.getProperties' and c['answer'] and \
                    text in json.dumps(c['answer'].get('result', {})):
                return self._pause_of((c['params'] or {}).get('objectId'), depth + 1)
        return None

    def _stale(self, call):
        object_id = (call['params'] or {}).get('objectId')
        paused = self._pause_of(object_id) if object_id else None
        if paused is None:
            return False
        # Ended by the runtime, or by a call the runtime took before this one.
        ends = [n['seq'] for n in self.notifications if n['method'] == 'Debugger.resumed']
        ends += [c['seq'] for c in self.calls.values() if c['method'] in kPauseEnders]
        return any(paused < end < call['seq'] for end in ends)

    def close(self):
        self.listener.close()


class Chromium:
    """Headless Chromium with its debugging server on 127.0.0.1, and a client of its browser
    target's protocol."""

    def __init__(self, timeout=TIMEOUT):
        self.profile = tempfile.mkdtemp()
        options = ['--headless=new', '--remote-debugging-port=0',
                   f'--user-data-dir={self.profile}', '--no-first-run', '--disable-gpu',
                   '--disable-background-networking', '--disable-component-update',
                   '--disable-sync', '--disable-extensions', '--mute-audio']
        if os.geteuid() == 0:
            options.append('--no-sandbox')  # the sandbox refuses to run as root
        self.process = subprocess.Popen([shutil.which('chromium'), *options, 'about:blank'],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        active = os.path.join(self.profile, 'DevToolsActivePort')
        deadline = time.monotonic() + timeout * 6
        lines = []
        while len(lines) < 2:
            if self.process.poll() is not None:
                raise AssertionError(f'chromium ended with {self.process.returncode}')
            if time.monotonic() > deadline:
                raise AssertionError('chromium did not start its debugging server')
            try:
                with open(active) as f:
                    lines = f.read().split('\n')
            except FileNotFoundError:
                pass
            if len(lines) < 2 or not lines[1]:
                lines = []
                time.sleep(0.05)  # the file appears once; nothing to wait on but the file
        self.port = int(lines[0])
        self.browser = WebSocket(self.port, lines[1].lstrip('/'),
                                 status='WebSocket Protocol Handshake')
        self.browser.sock.settimeout(timeout * 9)
        self.next_id = 1
        self.events = []

    def call(self, method, params=None, session=None):
        call_id = self.next_id
        self.next_id += 1
        message = {'id': call_id, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = session
        self.browser.send(message)
        while True:
            answer = self.browser.recv()
            if answer.get('id') == call_id:
                if 'error' in answer:
                    raise AssertionError(f'{method}: {answer["error"]}')
                return answer['result']
            self.events.append(answer)

    def open_page(self, url):
        """A session id of a new page showing `url`."""
        target = self.call('Target.createTarget', {'url': url})['targetId']
        return self.call('Target.attachToTarget', {'targetId': target, 'flatten': True})[
            'sessionId']

    def evaluate(self, session, expression):
        """The value of `expression` (awaited) in the page of `session`."""
        result = self.call('Runtime.evaluate', {
            'expression': expression, 'awaitPromise': True, 'returnByValue': True}, session)
        if 'exceptionDetails' in result:
            details = result['exceptionDetails']
            text = details.get('exception', {}).get('description') or details.get('text')
            raise AssertionError(f'in the front end: {text}')
        return result['result'].get('value')

    def close(self):
        try:
            self.call('Browser.close')
        except (OSError, AssertionError, EOFError):
            pass
        try:
            self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
