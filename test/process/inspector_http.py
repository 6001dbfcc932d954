"""The inspector's HTTP endpoints over raw HTTP: the port from the ready message, the four /json
answers (the list with its addresses and escapes, the version, the protocol description with
every domain served), and the 400 answer for everything else."""

import json
import os
import re

from inspector_peer import KEEP_ALIVE, connect, http_get, http_responses, read_until_closed, run, script_target

REFUSAL = (b'HTTP/1.0 400 Bad Request\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n'
           b'WebSockets request was expected\r\n')
UUID = re.compile(r'^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$')
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def refused(port, request):
    sock = connect(port)
    try:
        sock.sendall(request)
        return read_until_closed(sock)
    finally:
        sock.close()


def check_list(port, target_id, script, host, expect_host):
    status, headers, body = http_get(port, '/json/list', host=host)
    assert status == 'HTTP/1.0 200 OK', status
    text = body.decode()
    assert text.startswith('[ {\n') and text.endswith('} ]\n\n'), repr(text)
    entry = json.loads(text)[0]
    # Keys in byte order, each on a line of its own.
    keys = re.findall(r'^  "([^"]+)": ', text, re.M)
    assert keys == sorted(keys) == sorted(entry), keys
    address = f'{expect_host}/{target_id}'
    assert entry['webSocketDebuggerUrl'] == f'ws://{address}', entry
    assert entry['devtoolsFrontendUrl'] == (
        f'devtools://devtools/bundled/js_app.html?experiments=true&v8only=true&ws={address}'), entry
    assert entry['devtoolsFrontendUrlCompat'] == (
        f'devtools://devtools/bundled/inspector.html?experiments=true&v8only=true&ws={address}'), entry
    assert entry['id'] == target_id and entry['type'] == 'zelk', entry
    assert entry['description'] == 'zelk.js instance', entry
    # The script's name and real path, double quotes and backslashes as underscores.
    assert entry['title'] == script.replace('"', '_').replace('\\', '_'), entry
    assert entry['url'] == 'file://' + os.path.realpath(script).replace('"', '_').replace('\\', '_'), entry


def main(out):
    target = script_target(out, 'we"ird\\name.js', KEEP_ALIVE)
    try:
        port, target_id = target.ready()
        assert UUID.match(target_id), target_id
        assert f'For help, see: https://' in target.read_stderr_until('For help, see: .*\n').group(0)

        for path in ['/json', '/json/', '/json/list', '/JSON/List/']:
            status, headers, body = http_get(port, path)
            assert status == 'HTTP/1.0 200 OK', (path, status)
            assert headers['content-type'] == 'application/json; charset=UTF-8', headers
            assert headers['cache-control'] == 'no-cache', headers
            assert int(headers['content-length']) == len(body), headers
            assert json.loads(body)[0]['id'] == target_id, path

        check_list(port, target_id, target.script, f'127.0.0.1:{port}', f'127.0.0.1:{port}')
        check_list(port, target_id, target.script, 'localhost:9229', 'localhost:9229')
        # No Host value: the connection's own address and port.
        check_list(port, target_id, target.script, '', f'127.0.0.1:{port}')

        status, headers, body = http_get(port, '/json/version')
        assert body == b'{\n  "Browser": "zelk.js/v10.11.0",\n  "Protocol-Version": "1.1"\n} ', body
        assert headers['content-length'] == '65', headers

        status, headers, body = http_get(port, '/json/protocol')
        assert int(headers['content-length']) == len(body), headers
        served = json.loads(body)
        assert served['version'] == {'major': '1', 'minor': '0'}, served['version']
        assert [d['domain'] for d in served['domains']] == [
            'Console', 'Debugger', 'HeapProfiler', 'Profiler', 'Runtime', 'Schema', 'ZelkTracing']
        # The runtime's own domain as its description file has it (the engine's are written
        # from the back end's declarations, which test-inspector-protocol-description checks).
        with open(os.path.join(SOURCE, 'src/inspector/zelk_protocol.json')) as f:
            assert served['domains'][-1] == json.load(f)['domains'][0], served['domains'][-1]

        # Two requests in one write: both answered, on the one connection.
        sock = connect(port)
        sock.sendall(b'GET /json/version HTTP/1.1\r\nHost: localhost\r\n\r\n'
                     b'GET /json HTTP/1.1\r\nHost: localhost\r\n\r\n')
        version, listing = http_responses(sock, 2)
        assert version[2].startswith(b'{\n  "Browser"'), version
        assert json.loads(listing[2])[0]['id'] == target_id, listing
        sock.close()

        for request in [
                b'GET /json/listing HTTP/1.1\r\n\r\n',
                b'GET /json?x=1 HTTP/1.1\r\n\r\n',
                b'GET /other HTTP/1.1\r\n\r\n',
                b'POST /json HTTP/1.1\r\nContent-Length: 0\r\n\r\n',
                b'GET /json HTTP/1.1\r\nHost: attacker.example\r\n\r\n',
                b'GET /json HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n\r\n',
                b'GET /json HTTP/1.1\r\nHost: attacker.example\r\nHost-X: y\r\n\r\n',
                b'NONSENSE\r\n\r\n',
                f'GET /{target_id} HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n'.encode(),
                (b'GET /not-the-target HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
                 b'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n'),
        ]:
            answer = refused(port, request)
            assert answer == REFUSAL, (request, answer)

        # Connections that only fetched answers printed nothing more.
        assert target.stderr.count('Debugger listening on') == 1, target.stderr
        assert 'Debugger attached.' not in target.stderr, target.stderr
        target.end()
    finally:
        target.kill()


if __name__ == '__main__':
    run(main)
