"""Chromium's bundled DevTools front end, headless, against the runtime through a recording
relay: the test drives the front end's page through Chromium's own protocol, and the front end
does what a person's clicks would have it do. Checked: the application's scripts with their
text, a breakpoint's pause with its call stack and scopes, a step and the resume, Console
evaluation and completion of an application object's members, the application's console
output, a CPU profile with its idle time, a heap snapshot whose Summary lists the application's
class with its count (and the Containment and Retainers views), and that no call the front end
made was answered with an error except those the README names."""

import json
import os
import sys
import tempfile

from devtools_relay import Chromium, Relay
from inspector_peer import Target, run

# The README's "does not do": the inspector serves no Network domain, and a snapshot's nodes are
# not reachable as objects.
README_REFUSED = ('Network.', 'HeapProfiler.addInspectedHeapObject',
                  'HeapProfiler.getObjectByHeapObjectId', 'HeapProfiler.getHeapObjectId')

APP = '''class Big { constructor(i) { this.i = i; } }
global.bigs = Array.from({ length: 500 }, (_, i) => new Big(i));
global.big = { alpha: 1, beta: [2], gamma: 'three' };
let ticks = 0;
function work(n) {
  const doubled = n * 2;
  return doubled + 1;
}
setInterval(() => { console.log('tick', ++ticks, work(ticks)); }, 100);
'''

# Defined once in the front end's page: its own modules, and helpers that wait with a bound.
HELPERS = r'''
window.__zelk = (async () => {
  const SDK = await import('/devtools/core/sdk/sdk.js');
  const UI = await import('/devtools/ui/legacy/legacy.js');
  const TextEditor = await import('/devtools/ui/components/text_editor/text_editor.js');
  const CPUProfile = await import('/devtools/models/cpu_profile/cpu_profile.js');
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const deepAll = (root, out = []) => {
    for (const el of root.querySelectorAll('*')) {
      out.push(el);
      if (el.shadowRoot) deepAll(el.shadowRoot, out);
    }
    return out;
  };
  const text = (el) => el.textContent.replace(/\s+/g, ' ').trim();
  // Polls a condition of the front end's state, which has no event for most of it.
  const until = async (get, what, ms = 90000) => {
    const deadline = Date.now() + ms;
    for (;;) {
      const value = await get();
      if (value) return value;
      if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
      await sleep(50);
    }
  };
  const element = (pred, what) => until(() => deepAll(document).find(pred), what);
  const target = await until(() => SDK.TargetManager.TargetManager.instance().targets()
    .find((t) => t.model(SDK.DebuggerModel.DebuggerModel)), 'the target');
  const debuggerModel = target.model(SDK.DebuggerModel.DebuggerModel);
  const runtimeModel = target.model(SDK.RuntimeModel.RuntimeModel);
  const event = (model, name) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no ' + name)), 90000);
    const listener = (e) => {
      clearTimeout(timer);
      model.removeEventListener(name, listener);
      resolve(e);
    };
    model.addEventListener(name, listener);
  });
  const ticks = () => target.model(SDK.ConsoleModel.ConsoleModel).messages()
    .filter((m) => m.messageText === 'tick').length;
  return { SDK, UI, TextEditor, CPUProfile, sleep, deepAll, text, until, element, target,
    debuggerModel, runtimeModel, event, ticks };
})();
window.__zelk.then(() => true);
'''

SCRIPTS = r'''(async () => {
  const z = await window.__zelk;
  const app = await z.until(() => z.debuggerModel.scripts()
    .find((s) => s.sourceURL.endsWith('app.js')), 'app.js');
  const content = app.requestContentData ? await app.requestContentData() : null;
  const source = content ? content.text : (await app.requestContent()).content;
  return { url: app.sourceURL, source, count: z.debuggerModel.scripts().length };
})()'''

PAUSE = r'''(async () => {
  const z = await window.__zelk;
  const dbg = z.debuggerModel;
  const app = dbg.scripts().find((s) => s.sourceURL.endsWith('app.js'));
  const paused = z.event(dbg, z.SDK.DebuggerModel.Events.DebuggerPaused);
  const breakpoint = await dbg.setBreakpointByURL(app.sourceURL, 5, 0);
  await paused;
  const details = dbg.debuggerPausedDetails();
  const frames = details.callFrames.map((f) => [f.functionName, f.location().lineNumber]);
  const scopes = [];
  for (const scope of details.callFrames[0].scopeChain()) {
    const { properties } = await scope.object().getAllProperties(false, false);
    scopes.push([scope.type(), (properties || []).map((p) => [p.name,
      p.value ? p.value.type : 'none'])]);
  }
  const stepped = z.event(dbg, z.SDK.DebuggerModel.Events.DebuggerPaused);
  dbg.stepOver();
  await stepped;
  const afterStep = dbg.debuggerPausedDetails().callFrames[0].location().lineNumber;
  await dbg.removeBreakpoint(breakpoint.breakpointId);
  const resumed = z.event(dbg, z.SDK.DebuggerModel.Events.DebuggerResumed);
  dbg.resume();
  await resumed;
  return { frames, scopes, afterStep };
})()'''

CONSOLE = r'''(async () => {
  const z = await window.__zelk;
  const context = await z.until(() => z.runtimeModel.executionContexts()[0], 'a context');
  z.UI.Context.Context.instance().setFlavor(z.SDK.RuntimeModel.ExecutionContext, context);
  const evaluated = await context.evaluate({ expression: 'big.beta[0] + 40',
    objectGroup: 'console', includeCommandLineAPI: true, silent: false, returnByValue: false,
    generatePreview: true }, false, false);
  const completions = await z.TextEditor.JavaScript.completeInContext('big.', '', false);
  const before = z.ticks();
  await z.until(() => z.ticks() > before, 'a tick');
  return { value: evaluated.object ? evaluated.object.value : null,
    completions: completions.map((c) => c.text || c.label || String(c)),
    ticks: z.ticks() };
})()'''

PROFILE = r'''(async () => {
  const z = await window.__zelk;
  const profiler = z.target.model(z.SDK.CPUProfilerModel.CPUProfilerModel);
  await profiler.startRecording();
  const before = z.ticks();
  await z.until(() => z.ticks() >= before + 8, 'ticks while profiling');
  const profile = await profiler.stopRecording();
  const model = new z.CPUProfile.CPUProfileDataModel.CPUProfileDataModel(profile);
  return { idle: model.idleNode ? model.idleNode.self : 0,
    duration: model.profileEndTime - model.profileStartTime, nodes: profile.nodes.length };
})()'''

SNAPSHOT = r'''(async () => {
  const z = await window.__zelk;
  await z.UI.ViewManager.ViewManager.instance().showView('heap-profiler');
  (await z.element((e) => e.tagName === 'BUTTON' &&
    e.getAttribute('aria-label') === 'Take heap snapshot', 'the snapshot button')).click();
  const row = await z.element((e) => e.tagName === 'TR' && /^Big\s*×/.test(z.text(e)),
    'the class in the Summary');
  const summary = z.text(row);
  // Retainers: open the class, select an instance; its retainer is the array's element.
  // A press at a row's left edge selects it and opens or closes it, as a person's would.
  const press = (tr) => {
    const cell = tr.querySelector('td');
    const box = cell.getBoundingClientRect();
    for (const type of ['mousedown', 'mouseup', 'click']) {
      cell.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: box.left + 2,
        clientY: box.top + 2 }));
    }
  };
  press(row);
  const instance = await z.element((e) => e.tagName === 'TR' && /^Big\s*@\d+/.test(z.text(e)),
    'an instance');
  press(instance);
  const retainer = await z.element((e) => e.tagName === 'TR' &&
    /^\[\d+\]\s*in\s*Array\s*@\d+/.test(z.text(e)), 'the instance\'s retainer');
  // Containment: the root's children, "(GC roots)" among them.
  const select = await z.element((e) => e.tagName === 'SELECT' &&
    [...e.options].some((o) => o.text === 'Containment'), 'the perspective list');
  select.value = [...select.options].find((o) => o.text === 'Containment').value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  const roots = await z.element((e) => e.tagName === 'TR' && /\(GC roots\)\s*@\d+/.test(z.text(e)),
    '(GC roots) in the Containment');
  return { summary, retainer: z.text(retainer), roots: z.text(roots) };
})()'''


class Checks:
    def __init__(self):
        self.failures = []
        self.passed = []

    def check(self, name, ok, detail=''):
        (self.passed if ok else self.failures).append((name, detail))


def main(out):
    work = tempfile.mkdtemp()
    app = os.path.join(work, 'app.js')
    with open(app, 'w') as f:
        f.write(APP)
    target = Target(os.path.join(out, 'zelk-test'), app)
    relay = chromium = None
    checks = Checks()
    try:
        port, target_id = target.ready()
        relay = Relay(port)
        chromium = Chromium()
        page = chromium.open_page(f'http://127.0.0.1:{chromium.port}/devtools/js_app.html'
                                  f'?ws=127.0.0.1:{relay.port}/{target_id}')
        relay.wait_for(lambda r: r.answered('Debugger.enable'), 'the front end to attach', 180)
        chromium.evaluate(page, HELPERS)

        scripts = chromium.evaluate(page, SCRIPTS)
        checks.check('scripts listed with their text', scripts['url'] == app and
                     'function work(n)' in scripts['source'] and scripts['count'] > 1, scripts)

        pause = chromium.evaluate(page, PAUSE)
        frames = pause['frames']
        checks.check('a breakpoint pauses with the call stack',
                     frames[0] == ['work', 5] and frames[1][1] == 8, frames)
        scopes = dict((kind, dict(props)) for kind, props in pause['scopes'])
        checks.check('scopes', set(scopes) >= {'local', 'closure', 'global'} and
                     set(scopes['local']) >= {'n', 'doubled'} and
                     {'ticks', 'Big', 'work'} <= set(scopes['closure']), pause['scopes'])
        # The module's require, which no function of it closes over, is gone once the module's
        # code has run: the engine keeps no value of it, and the scope says so rather than
        # showing undefined.
        checks.check('closure scope shows require, or that it has no value',
                     scopes.get('closure', {}).get('require') in ('function', 'none'),
                     scopes.get('closure'))
        checks.check('step and resume', pause['afterStep'] == 6, pause)

        console = chromium.evaluate(page, CONSOLE)
        checks.check('Console evaluation', console['value'] == 42, console)
        checks.check('completion of an object\'s members',
                     {'alpha', 'beta', 'gamma'} <= set(console['completions']), console)
        logged = [n for n in relay.notifications if n.get('method') == 'Runtime.consoleAPICalled'
                  and n['params']['args'][0].get('value') == 'tick']
        checks.check('the application\'s console output', console['ticks'] > 0 and logged,
                     console)

        profile = chromium.evaluate(page, PROFILE)
        # The application works a few microseconds in every 100 ms.
        checks.check('a CPU profile with idle time', profile['nodes'] > 2 and
                     profile['idle'] > profile['duration'] / 2, profile)

        snapshot = chromium.evaluate(page, SNAPSHOT)
        checks.check('the Summary lists the class with its count',
                     snapshot['summary'].replace(' ', '').startswith('Big×500'), snapshot)
        checks.check('Retainers and Containment', bool(snapshot['retainer'] and
                                                      snapshot['roots']), snapshot)

        for method, error, params in relay.stale_errors():
            print(f'(an object of an ended pause asked for: {method} {params})')
        for method, error, params in relay.errors():
            if not method.startswith(README_REFUSED):
                checks.check(f'error answer: {method}', False, [error, params])
    finally:
        if chromium:
            chromium.close()
        if relay:
            relay.close()
        target.kill()

    unexpected = checks.failures
    seen = set()
    for name, detail in unexpected:
        if name in seen:
            continue
        seen.add(name)
        print(f'FAIL: {name}: {json.dumps(detail)[:2000]}', file=sys.stderr)
    assert not unexpected, [n for n, _ in unexpected]


if __name__ == '__main__':
    run(main)
