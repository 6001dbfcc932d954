"""The inspector's WebSocket transport and protocol envelope, from a hand-made client: masked
frames in every length form and split every way, unmasked frames back with the shortest header,
the errors of the envelope and of ZelkTracing's parameters, the engine's answers, frames outside
the protocol, and the close handshake."""

import json
import socket

from inspector_peer import KEEP_ALIVE, WebSocket, client_frame, read_until_closed, run, script_target


def error_answer(code, message, call_id=None, data=None):
    error = {'code': code, 'message': message}
    if data is not None:
        error['data'] = data
    answer = {'error': error}
    if call_id is not None:
        answer['id'] = call_id
    return answer


def not_found(method, call_id):
    return error_answer(-32601, f"'{method}' wasn't found", call_id)


def nested(depth):
    """A request whose objects and arrays, the outermost object counted, nest `depth` deep."""
    inner = '[' * (depth - 2) + ']' * (depth - 2)
    return '{"id":40,"method":"ZelkTracing.getCategories","params":{"deep":' + inner + '}}'


def check_envelope(ws):
    categories = ['zelk', 'zelk.async', 'zelk.bootstrap', 'zelk.fs.sync', 'zelk.perf',
                  'zelk.perf.usertiming', 'zelk.perf.timerify', 'v8']
    start = 'ZelkTracing.start'
    cases = [
        ('[1]', error_answer(-32600, 'Message must be an object')),
        ('not json', error_answer(-32700, 'Message must be a valid JSON')),
        ('', error_answer(-32700, 'Message must be a valid JSON')),
        ('{"id":1}', error_answer(-32600, "Message must have string 'method' property")),
        ('{"method":"ZelkTracing.getCategories"}',
         error_answer(-32600, "Message must have integer 'id' property")),
        ('{"id":1.5,"method":"ZelkTracing.getCategories"}',
         error_answer(-32600, "Message must have integer 'id' property")),
        ('{"id":2,"method":"ZelkTracing.foo"}', not_found('ZelkTracing.foo', 2)),
        ('{"id":3,"method":"nodot"}', not_found('nodot', 3)),
        ('{"id":4,"method":"Unknown.x"}', not_found('Unknown.x', 4)),
        ('{"id":5,"method":"ZelkTracing.start"}',
         error_answer(-32602, 'Invalid parameters', 5, 'traceConfig: object expected')),
        ('{"id":6,"method":"%s","params":{"traceConfig":{"includedCategories":["a",1]}}}' % start,
         error_answer(-32602, 'Invalid parameters', 6,
                      'traceConfig.includedCategories.1: string value expected')),
        ('{"id":7,"method":"%s","params":{"traceConfig":{"recordMode":5,"includedCategories":"x"}}}'
         % start,
         error_answer(-32602, 'Invalid parameters', 7,
                      'traceConfig.recordMode: string value expected; '
                      'traceConfig.includedCategories: array expected')),
        ('{"id":8,"method":"%s","params":{"traceConfig":{"includedCategories":[]}}}' % start,
         error_answer(-32000, 'At least one category should be enabled', 8)),
        ('{"id":9,"method":"ZelkTracing.getCategories"} // a comment',
         {'id': 9, 'result': {'categories': categories}}),
        (nested(1001), {'id': 40, 'result': {'categories': categories}}),
        (nested(1002), error_answer(-32700, 'Message must be a valid JSON')),
        # The engine's domains, answered by the engine.
        ('{"id":10,"method":"Debugger.setInstrumentationBreakpoint"}',
         not_found('Debugger.setInstrumentationBreakpoint', 10)),
        ('{"id":11,"method":"Profiler.getRuntimeCallStats","params":{}}',
         not_found('Profiler.getRuntimeCallStats', 11)),
        ('{"method":"Runtime.enable"}', error_answer(-32600, "Message must have integer 'id' property")),
        ('{"id":13,"method":"Schema.getDomains"}',
         {'id': 13, 'result': {'domains': [{'name': name, 'version': '1.3'} for name in (
             'Console', 'Debugger', 'HeapProfiler', 'Profiler', 'Runtime', 'Schema')]}}),
    ]
    for message, answer in cases:
        ws.send(message)
        got = ws.recv()
        assert got == answer, (message[:80], got)

    # A second start while recording leaves the first one running.
    answer, _ = ws.call(start, {'traceConfig': {'includedCategories': ['zelk']}})
    assert answer == {'id': answer['id'], 'result': {}}, answer
    answer, _ = ws.call(start, {'traceConfig': {'includedCategories': ['v8']}})
    assert answer['error'] == {
        'code': -32000, 'message': 'Call ZelkTracing::end to stop tracing before updating the config'}
    answer, before = ws.call('ZelkTracing.stop')
    assert answer['result'] == {} and before[-1]['method'] == 'ZelkTracing.tracingComplete', before


def answer_length(method, call_id):
    return len(json.dumps(not_found(method, call_id), separators=(',', ':')))


def check_frames(ws):
    # Answers of 125, 126 and 65536 bytes take headers of 2, 4 and 10 bytes.
    for size, header in [(125, 2), (126, 4), (65536, 10)]:
        call_id = 100 + header
        filler = size - answer_length('ZelkTracing.', call_id)
        method = 'ZelkTracing.' + 'a' * filler
        ws.send({'id': call_id, 'method': method})
        opcode, payload, got_header = ws.recv_frame()
        assert (opcode, len(payload), got_header) == (1, size, header), (size, got_header)
        assert json.loads(payload) == not_found(method, call_id)

    # A frame one byte at a time, two frames in one write, and the 64-bit length form.
    ws.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for byte in client_frame('{"id":201,"method":"Console.enable"}'):
        ws.send_raw(bytes([byte]))
    assert ws.recv() == {'id': 201, 'result': {}}
    ws.send_raw(client_frame('{"id":202,"method":"Console.enable"}') +
                client_frame('{"id":203,"method":"Schema.getDomains"}'))
    assert ws.recv()['id'] == 202 and ws.recv()['id'] == 203
    big = '{"id":204,"method":"Console.enable","params":{"pad":"%s"}}' % ('p' * 70000)
    ws.send(big)
    assert ws.recv() == {'id': 204, 'result': {}}
    text = '{"id":205,"method":"Console.enable","params":{"t":"\u00e9\u4e2d"}}'
    ws.send(text.encode('utf-8'))
    assert ws.recv() == {'id': 205, 'result': {}}


def check_bad_frames(port, target_id):
    for frame in [client_frame('{"id":1,"method":"Runtime.enable"}', masked=False),
                  client_frame('x', opcode=2),
                  client_frame('x', opcode=9),
                  client_frame('{"id":1,', fin=False),
                  client_frame('x', rsv=0x40),
                  client_frame('x', rsv=0x20)]:
        ws = WebSocket(port, target_id)
        ws.send_raw(frame)
        # Closed at once, without a close frame.
        assert ws.buffer + read_until_closed(ws.sock) == b'', frame
        ws.sock.close()


def main(out):
    target = script_target(out, 'target.js', KEEP_ALIVE)
    try:
        port, target_id = target.ready()
        ws = WebSocket(port, target_id)
        target.read_stderr_until('Debugger attached.\n')
        check_envelope(ws)
        check_frames(ws)
        check_bad_frames(port, target_id)
        # The first session is untouched by the others' failures, and closes in good order.
        answer, _ = ws.call('Runtime.enable')
        assert answer['result'] == {}, answer
        assert ws.close(), 'the server did not answer the close frame'
        target.end()
    finally:
        target.kill()


if __name__ == '__main__':
    run(main)
