"""The engine's protocol domains from a remote frontend: break on start, breakpoints by URL and
line, stepping, scopes, evaluation in a paused frame, caught and uncaught exceptions, console
reports, precise coverage, a CPU profile and a chunked heap snapshot."""

import json
import os
import tempfile

from inspector_peer import Target, WebSocket, run

SCRIPT = """function add(a, b) {
  const sum = a + b;
  return sum;
}
let total = 0;
for (let i = 0; i < 3; i++) total = add(total, i);
try { throw new Error('caught one'); } catch (e) {}
console.log('total', total);
setTimeout(() => { throw new Error('late'); }, 0);
"""


class Frontend:
    """A session that keeps the notifications it reads past."""

    def __init__(self, ws):
        self.ws = ws
        self.events = []

    def call(self, method, params=None):
        answer, before = self.ws.call(method, params)
        self.events.extend(before)
        assert 'error' not in answer, (method, answer)
        return answer['result']

    def error(self, method, params=None):
        answer, before = self.ws.call(method, params)
        self.events.extend(before)
        assert 'error' in answer, (method, answer)
        return answer['error']

    def wait(self, method):
        for i, event in enumerate(self.events):
            if event.get('method') == method:
                return self.events.pop(i)['params']
        while True:
            event = self.ws.recv()
            if event.get('method') == method:
                return event['params']
            self.events.append(event)

    def seen(self, method):
        return [e['params'] for e in self.events if e.get('method') == method]


def top(paused):
    frame = paused['callFrames'][0]
    return frame['functionName'], frame['location']['lineNumber']


def check_pauses(fe):
    fe.call('Runtime.enable')
    fe.call('Debugger.enable')
    fe.call('Profiler.enable')
    fe.call('Profiler.startPreciseCoverage', {'callCount': True, 'detailed': True})
    fe.call('Runtime.runIfWaitingForDebugger')
    paused = fe.wait('Debugger.paused')
    assert paused['reason'] == 'Break on start', paused
    assert top(paused) == ('', 4), paused  # the first statement: function declarations are not
    scripts = [s for s in fe.seen('Debugger.scriptParsed') if s['url'].endswith('dbg.js')]
    assert len(scripts) == 1, fe.seen('Debugger.scriptParsed')[-3:]
    script_id = scripts[0]['scriptId']
    source = fe.call('Debugger.getScriptSource', {'scriptId': script_id})['scriptSource']
    assert 'function add(a, b)' in source, source

    # Script run from a pause is profiled like any other.
    fe.call('Profiler.setSamplingInterval', {'interval': 1000})
    fe.call('Profiler.start')
    fe.call('Runtime.evaluate', {'expression': 'function spin() { let s = 0; '
                                 'for (let i = 0; i < 2e7; i++) s += i % 3; return s; } spin()'})
    profile = fe.call('Profiler.stop')['profile']
    assert profile['nodes'][0]['callFrame']['functionName'] == '(root)', profile['nodes'][0]
    assert len(profile['samples']) == len(profile['timeDeltas']) > 0, profile
    assert any(n['callFrame']['functionName'] == 'spin' for n in profile['nodes']), profile['nodes']
    ids = {n['id'] for n in profile['nodes']}
    assert set(profile['samples']) <= ids

    # A line without code is refused; a breakpoint by URL pattern and line stops in add.
    error = fe.error('Debugger.setBreakpoint',
                     {'location': {'scriptId': script_id, 'lineNumber': 400}})
    assert error['code'] == -32000, error
    set_answer = fe.call('Debugger.setBreakpointByUrl', {'urlRegex': r'dbg\.js$', 'lineNumber': 2})
    assert set_answer['locations'][0]['lineNumber'] == 2, set_answer
    fe.call('Debugger.resume')
    paused = fe.wait('Debugger.paused')
    assert top(paused) == ('add', 2) and paused['hitBreakpoints'] == [set_answer['breakpointId']]
    frame = paused['callFrames'][0]
    assert [s['type'] for s in frame['scopeChain']][0] == 'local', frame['scopeChain']
    local = fe.call('Runtime.getProperties',
                    {'objectId': frame['scopeChain'][0]['object']['objectId']})['result']
    assert sorted((p['name'], p['value'].get('value')) for p in local) == [
        ('a', 0), ('b', 0), ('sum', 0)], local
    value = fe.call('Debugger.evaluateOnCallFrame',
                    {'callFrameId': frame['callFrameId'], 'expression': 'a + b + 40'})
    assert value['result']['value'] == 40, value
    thrown = fe.call('Debugger.evaluateOnCallFrame',
                     {'callFrameId': frame['callFrameId'], 'expression': 'nope.x'})
    assert thrown['exceptionDetails']['exception']['className'] == 'ReferenceError', thrown
    stale = fe.error('Runtime.getProperties', {'objectId': '{"injectedScriptId":1,"id":99999}'})
    assert stale['message'] == 'Could not find object with given id', stale

    fe.call('Debugger.stepOut')
    paused = fe.wait('Debugger.paused')
    assert top(paused)[1] == 5, paused
    fe.call('Debugger.removeBreakpoint', {'breakpointId': set_answer['breakpointId']})

    # Caught exceptions stop only with "all", uncaught ones with "uncaught" too.
    fe.call('Debugger.setPauseOnExceptions', {'state': 'all'})
    fe.call('Debugger.resume')
    paused = fe.wait('Debugger.paused')
    assert paused['reason'] == 'exception' and paused['data']['uncaught'] is False, paused
    assert top(paused)[1] == 6, paused
    fe.call('Debugger.setPauseOnExceptions', {'state': 'uncaught'})
    fe.call('Debugger.resume')
    console = fe.wait('Runtime.consoleAPICalled')
    assert console['type'] == 'log' and [a['value'] for a in console['args']] == ['total', 3], console
    paused = fe.wait('Debugger.paused')
    assert paused['reason'] == 'exception' and paused['data']['uncaught'] is True, paused
    assert paused['data']['description'].startswith('Error: late'), paused
    fe.call('Debugger.resume')
    thrown = fe.wait('Runtime.exceptionThrown')
    assert 'late' in thrown['exceptionDetails']['exception']['description'], thrown


def check_after_exit(fe):
    # The process waits for the frontend at exit: the session still serves everything.
    coverage = fe.call('Profiler.takePreciseCoverage')['result']
    mine = [s for s in coverage if s['url'].endswith('dbg.js')]
    assert len(mine) == 1, [s['url'] for s in coverage]
    counts = {f['functionName']: f['ranges'][0]['count'] for f in mine[0]['functions']}
    assert counts.get('add') == 3, counts

    fe.call('HeapProfiler.enable')
    fe.call('HeapProfiler.takeHeapSnapshot', {'reportProgress': True})
    chunks = [e['chunk'] for e in fe.seen('HeapProfiler.addHeapSnapshotChunk')]
    assert len(chunks) > 1, len(chunks)
    snapshot = json.loads(''.join(chunks))
    assert snapshot['snapshot']['node_count'] > 0
    progress = fe.seen('HeapProfiler.reportHeapSnapshotProgress')
    assert progress and progress[-1].get('finished') is True, progress[-1:]
    # Progress as the walk goes, ending at the snapshot's nodes.
    count = snapshot['snapshot']['node_count']
    assert len(progress) > 2 and progress[-1]['done'] == progress[-1]['total'] == count, progress
    assert all(p['done'] <= p['total'] for p in progress), progress


def main(out):
    zelk = os.path.join(out, 'zelk-test')
    work = tempfile.mkdtemp()
    script = os.path.join(work, 'dbg.js')
    with open(script, 'w') as f:
        f.write(SCRIPT)
    target = Target(zelk, script, options=['--inspect-brk=127.0.0.1:0'])
    try:
        port, target_id = target.ready()
        fe = Frontend(WebSocket(port, target_id))
        check_pauses(fe)
        target.read_stderr_until('Waiting for the debugger to disconnect...\n')
        check_after_exit(fe)
        assert target.stdout == '', target.stdout
        assert fe.ws.close()
        code = target.finish()
        assert code == 1, (code, target.stderr)
        assert 'Error: late' in target.stderr, target.stderr
    finally:
        target.kill()


if __name__ == '__main__':
    run(main)
