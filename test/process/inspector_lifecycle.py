"""When the inspector listens and what it waits for: --inspect-brk holds the script until a
frontend sends Runtime.runIfWaitingForDebugger (serving every other method meanwhile), SIGUSR1
and process._debugProcess start it later and once, a port in use ends start-up with exit code
12, and at exit the process waits for remote frontends to disconnect."""

import errno
import os
import select
import signal
import socket
import subprocess
import tempfile
import time

from inspector_peer import KEEP_ALIVE, TIMEOUT, Target, WebSocket, connect, run

READY_LINE = 'Debugger listening on'


def write(work, name, text):
    path = os.path.join(work, name)
    with open(path, 'w') as f:
        f.write(text)
    return path


def nothing_on_stdout(target, seconds=0.1):
    ready, _, _ = select.select([target.process.stdout], [], [], seconds)
    return not ready


def refused_at_tcp(port):
    """Whether a connection to the port is refused, waiting (bounded) for the listening socket to
    close."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        try:
            connect(port, timeout=2).close()
        except (ConnectionRefusedError, ConnectionResetError):
            # A reset: the attempt reached the queue of the listening socket as it closed.
            return True
        time.sleep(0.01)
    return False


def check_break_on_start(zelk, work):
    script = write(work, 'brk.js', "console.log('main ran');\n")
    for option in ['--inspect-brk=127.0.0.1:0', '--inspect-brk-zelk=127.0.0.1:0']:
        target = Target(zelk, script, options=[option])
        try:
            port, target_id = target.ready()
            ws = WebSocket(port, target_id)
            # Served during the wait, engine methods too; the script has not run.
            for method in ['Runtime.enable', 'Schema.getDomains', 'ZelkTracing.getCategories',
                           'Debugger.enable']:
                answer, _ = ws.call(method)
                assert 'result' in answer or answer['error']['code'] == -32601, answer
            assert nothing_on_stdout(target), target.stdout
            assert target.process.poll() is None
            answer, _ = ws.call('Runtime.runIfWaitingForDebugger')
            assert answer['result'] == {}, answer
            # The enabled debugger stops at the first statement of the application (of the
            # built-in code with the runtime's own option), and goes on when resumed.
            paused = ws.recv()
            while paused.get('method') != 'Debugger.paused':
                paused = ws.recv()
            top = paused['params']['callFrames'][0]
            if option.startswith('--inspect-brk='):
                assert paused['params']['reason'] == 'Break on start', paused
                assert top['url'].endswith('brk.js'), top
            else:
                assert top['url'] == 'internal/bootstrap/loaders.js', top
            assert nothing_on_stdout(target), target.stdout
            answer, _ = ws.call('Debugger.setSkipAllPauses', {'skip': True})
            assert answer['result'] == {}, answer
            answer, _ = ws.call('Debugger.resume')
            assert answer['result'] == {}, answer
            target.read_stdout_until('main ran\n')
            # At exit the remote frontend keeps the process until it disconnects; the server
            # takes no new connection meanwhile, and the session still works.
            target.read_stderr_until('Waiting for the debugger to disconnect...\n')
            assert refused_at_tcp(port), 'a new connection was accepted during the exit wait'
            answer, _ = ws.call('Runtime.enable')
            assert answer['result'] == {}, answer
            assert target.process.poll() is None
            assert ws.close()
            code = target.finish()
            assert code == 0, (option, code, target.stderr)
        finally:
            target.kill()


def check_uncaught_exception_waits(zelk, work):
    script = write(work, 'throws.js', "throw new Error('boom');\n")
    target = Target(zelk, script, options=['--inspect-brk=127.0.0.1:0'])
    try:
        port, target_id = target.ready()
        ws = WebSocket(port, target_id)
        ws.call('Runtime.runIfWaitingForDebugger')
        target.read_stderr_until('Error: boom')
        target.read_stderr_until('Waiting for the debugger to disconnect...\n')
        assert target.process.poll() is None
        assert ws.close()
        assert target.finish() == 1, target.stderr
    finally:
        target.kill()


def check_signal_start(zelk, work):
    script = write(work, 'keep.js', KEEP_ALIVE)
    # Not listening until SIGUSR1; the port option only says where.
    target = Target(zelk, script, options=['--inspect-port=127.0.0.1:0'])
    try:
        target.read_stdout_until('ready')
        assert READY_LINE not in target.stderr
        target.signal(signal.SIGUSR1)
        port, target_id = target.ready()
        ws = WebSocket(port, target_id)
        assert ws.call('Runtime.enable')[0]['result'] == {}
        # A second signal starts nothing and prints nothing.
        target.signal(signal.SIGUSR1)
        assert ws.call('Schema.getDomains')[0]['result']
        assert target.stderr.count(READY_LINE) == 1, target.stderr
        assert ws.close()
        target.read_stderr_until(f'(?s){READY_LINE}.*{READY_LINE}')
        target.signal(signal.SIGTERM)
        assert target.finish() == 0, target.stderr
        assert target.stderr.count('For help, see:') == 2, target.stderr
    finally:
        target.kill()

    # process._debugProcess from another runtime does the same.
    target = Target(zelk, script, options=['--inspect-port=127.0.0.1:0'])
    try:
        target.read_stdout_until('ready')
        sender = write(work, 'send.js', 'process._debugProcess(Number(process.argv[2]));\n'
                       "try { process._debugProcess(2 ** 22 + 1); } catch (e) { console.log(e.code); }\n")
        result = subprocess.run([zelk, sender, str(target.process.pid)], capture_output=True,
                                timeout=TIMEOUT)
        assert result.returncode == 0 and result.stdout == b'ESRCH\n', result
        port, target_id = target.ready()
        assert WebSocket(port, target_id).close()
        target.signal(signal.SIGTERM)
        assert target.finish() == 0, target.stderr
    finally:
        target.kill()


def check_port_in_use(zelk, work):
    busy = socket.socket()
    busy.bind(('127.0.0.1', 0))
    busy.listen()
    port = busy.getsockname()[1]
    try:
        script = write(work, 'never.js', "console.log('ran');\n")
        failed = f'Starting inspector on 127.0.0.1:{port} failed: address already in use\n'
        for option in [f'--inspect=127.0.0.1:{port}', f'--inspect-brk=127.0.0.1:{port}']:
            result = subprocess.run([zelk, option, script], capture_output=True, timeout=TIMEOUT)
            assert result.returncode == 12, (option, result)
            assert result.stdout == b'' and result.stderr.decode() == failed, (option, result)

        # On SIGUSR1 the failure is printed and the script goes on.
        keep = write(work, 'keep-busy.js', KEEP_ALIVE)
        target = Target(zelk, keep, options=[f'--inspect-port=127.0.0.1:{port}'])
        try:
            target.read_stdout_until('ready')
            target.signal(signal.SIGUSR1)
            target.read_stderr_until(failed)
            assert target.process.poll() is None
            target.signal(signal.SIGTERM)
            assert target.finish() == 0, target.stderr
            assert READY_LINE not in target.stderr
        finally:
            target.kill()
    finally:
        busy.close()


def main(out):
    zelk = os.path.join(out, 'zelk-test')
    work = tempfile.mkdtemp()
    check_break_on_start(zelk, work)
    check_uncaught_exception_waits(zelk, work)
    check_signal_start(zelk, work)
    check_port_in_use(zelk, work)


if __name__ == '__main__':
    run(main)
