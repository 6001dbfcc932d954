"""ZelkTracing from remote frontends: the events of the script (user timing marks) arrive as
dataCollected notifications, all of them before tracingComplete, which comes before the answer
to stop; nothing follows. Two frontends are independent sessions."""


from inspector_peer import WebSocket, run, script_target

# Marks the time every few milliseconds until SIGTERM.
SCRIPT = """
const { performance } = require('perf_hooks');
let n = 0;
setInterval(() => performance.mark('tick-' + n++), 2);
process.on('SIGTERM', () => process.exit(0));
console.log('ready');
"""


def record(ws, categories):
    """Starts and stops tracing: the names of the marks received."""
    answer, before = ws.call('ZelkTracing.start', {'traceConfig': {'includedCategories': categories}})
    assert answer['result'] == {} and before == [], (answer, before)
    answer, before = ws.call('ZelkTracing.stop')
    notifications = before
    assert answer == {'id': answer['id'], 'result': {}}, answer
    methods = [n['method'] for n in notifications]
    assert methods[-1] == 'ZelkTracing.tracingComplete', methods
    assert notifications[-1]['params'] == {}, notifications[-1]
    assert set(methods[:-1]) <= {'ZelkTracing.dataCollected'}, methods
    # Nothing after the answer: the next message is the next answer.
    answer, before = ws.call('ZelkTracing.getCategories')
    assert before == [], before
    events = [e for n in notifications[:-1] for e in n['params']['value']]
    return [e['name'] for e in events if e['cat'] == 'zelk,zelk.perf,zelk.perf.usertiming']


def main(out):
    target = script_target(out, 'marks.js', SCRIPT)
    try:
        port, target_id = target.ready()
        target.read_stdout_until('ready')
        first = WebSocket(port, target_id)
        second = WebSocket(port, target_id)

        # Recordings hold the marks made meanwhile, in the order they were made.
        marks = []
        for _ in range(200):
            marks += record(first, ['zelk.perf.usertiming'])
            if len(marks) >= 2:
                break
        assert len(marks) >= 2, marks
        numbers = [int(name.split('-')[1]) for name in marks]
        assert numbers == sorted(numbers), numbers

        # Two sessions with the same ids: each answer goes to the session that asked, and only
        # the recording session gets data.
        first.send({'id': 1, 'method': 'ZelkTracing.start',
                    'params': {'traceConfig': {'includedCategories': ['zelk.perf.usertiming']}}})
        second.send({'id': 1, 'method': 'Schema.getDomains'})
        assert first.recv() == {'id': 1, 'result': {}}
        assert 'domains' in second.recv()['result']
        second.send({'id': 2, 'method': 'ZelkTracing.stop'})
        assert second.recv() == {'method': 'ZelkTracing.tracingComplete', 'params': {}}
        assert second.recv() == {'id': 2, 'result': {}}
        answer, before = first.call('ZelkTracing.stop')
        assert before[-1]['method'] == 'ZelkTracing.tracingComplete', before

        # A session that ends while recording takes its client with it.
        first.call('ZelkTracing.start', {'traceConfig': {'includedCategories': ['zelk']}})
        assert first.close()
        assert second.call('ZelkTracing.getCategories')[1] == []
        assert second.close()

        target.end()
    finally:
        target.kill()


if __name__ == '__main__':
    run(main)
