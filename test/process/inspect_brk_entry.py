"""--inspect-brk stops on the first line of the application's entry: the script a bare file name
names (the test runner, which hands the break on to it), and a packaged application's entry
with no arguments, with arguments and with arguments after "--"."""

import os
import subprocess
import sys
import tempfile

from inspector_domains import Frontend
from inspector_peer import TIMEOUT, Target, WebSocket, run


def paused_at(zelk, args, cwd):
    """(url, line, reason) of the first pause, and what the application printed."""
    target = Target(zelk, args[0] if args else None, options=['--inspect-brk=127.0.0.1:0'],
                    args=args[1:])
    try:
        port, target_id = target.ready()
        fe = Frontend(WebSocket(port, target_id))
        fe.call('Runtime.enable')
        fe.call('Debugger.enable')
        fe.call('Runtime.runIfWaitingForDebugger')
        paused = fe.wait('Debugger.paused')
        urls = {e['scriptId']: e['url'] for e in fe.seen('Debugger.scriptParsed')}
        location = paused['callFrames'][0]['location']
        fe.call('Debugger.resume')
        target.read_stdout_until(r'\]\n').group(0)
        return (urls.get(location['scriptId']), location['lineNumber'], paused['reason']), \
            target.stdout
    finally:
        target.kill()


def main(out):
    work = tempfile.mkdtemp()
    os.chdir(work)
    with open('app.js', 'w') as f:
        f.write('const args = process.argv.slice(2);\nconsole.log("app", args);\n')
    where, printed = paused_at(os.path.join(out, 'zelk-test'), ['app.js', 'x'], work)
    assert where == ('file://' + os.path.join(work, 'app.js'), 0, 'Break on start') or \
        where == (os.path.join(work, 'app.js'), 0, 'Break on start'), where
    assert printed == "app [ 'x' ]\n", printed

    app = os.path.join(work, 'packaged')
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    subprocess.run([sys.executable, os.path.join(root, 'tools', 'package.py'), '--base',
                    os.path.join(out, 'zelk'), '--out', app, '--entry-text',
                    'const args = process.argv.slice(2);\nconsole.log("entry", args);\n'],
                   check=True, timeout=TIMEOUT)
    for args, shown in (([], '[]'), (['foo'], "[ 'foo' ]"), (['--', 'foo', '-x'], "[ 'foo', '-x' ]")):
        where, printed = paused_at(app, args, work)
        assert where[0].endswith('__ovix_stdin.js') and where[1:] == (0, 'Break on start'), \
            (args, where)
        assert printed == 'entry %s\n' % shown, (args, printed)


if __name__ == '__main__':
    run(main)
