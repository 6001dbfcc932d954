'use strict';
// The Debugger domain through an in-process Session: with it enabled, new modules, vm code
// and debugger statements run as they would without it (the back end's notifications reach
// the session's listeners during the engine's hooks without the engine refusing the
// debuggee); each kind of pause is delivered, and a listener answers it from within, with
// evaluation, properties and resume, after which the application goes on; a frame id of an
// earlier pause names nothing; deactivated breakpoints stop nothing.
const assert = require('assert');
const { connectSession } = require('../common/inspector-session');
const vm = require('vm');
const { captureWarnings } = require('../common/warnings');

const { session, post } = connectSession();

post('Debugger.enable');

// ----- Compiling while enabled -----
{
  const parsed = [];
  session.on('Debugger.scriptParsed', ({ params }) => parsed.push(params.url));
  const loaded = () => new Set(process.moduleLoadList.map((entry) => entry.replace(/^\S+ /, '')));
  // Twenty-five modules, most loaded here for the first time (with the modules they load).
  let fresh = 0;
  for (const id of ['async_hooks', 'child_process', 'cluster', 'constants', 'dgram', 'dns',
                    'domain', 'http', 'http2', 'https', 'os', 'perf_hooks', 'punycode',
                    'querystring', 'readline', 'repl', 'string_decoder', 'tls', 'trace_events',
                    'tty', 'url', 'v8', 'zlib', 'crypto', 'net']) {
    const before = parsed.length;
    const isFresh = !loaded().has(id);
    assert.strictEqual(typeof require(id), 'object', id);
    if (isFresh) {
      assert.ok(parsed.length > before, `${id} reported while it loads`);
      fresh++;
    }
  }
  assert.ok(fresh >= 12, `${fresh} modules loaded for the first time`);
  assert.strictEqual(vm.runInThisContext('6 * 7', { filename: 'fresh.js' }), 42);
  assert.ok(parsed.includes('fresh.js'));
  // A listener that throws is the session's warning, not the application's exception.
  const warnings = captureWarnings();
  const thrower = () => { throw new Error('in a listener'); };
  session.once('Debugger.scriptParsed', thrower);
  assert.strictEqual(vm.runInThisContext('"still runs"'), 'still runs');
  assert.deepStrictEqual(warnings.map((w) => w.message), ['in a listener']);
  session.removeAllListeners('Debugger.scriptParsed');
}

// ----- Pauses -----
// Each pause is answered from its listener: the top frame's `local` by evaluation, the
// innermost scope's names and values, then resume.
const pauses = [];
let earlierFrameId = null;
session.on('inspectorNotification', ({ method }) => {
  if (method === 'Debugger.paused') pauses.push('as inspectorNotification');
});
session.on('Debugger.paused', ({ params }) => {
  const top = params.callFrames[0];
  const { result } = post('Debugger.evaluateOnCallFrame',
                          { callFrameId: top.callFrameId, expression: 'local' });
  const scope = post('Runtime.getProperties', { objectId: top.scopeChain[0].object.objectId });
  if (earlierFrameId !== null) {
    assert.throws(() => post('Debugger.evaluateOnCallFrame',
                             { callFrameId: earlierFrameId, expression: 'local' }),
                  { code: -32000, message: 'Could not find call frame with given id' });
  }
  earlierFrameId = top.callFrameId;
  pauses.push({
    reason: params.reason,
    where: `${top.functionName}:${top.location.lineNumber}`,
    hit: params.hitBreakpoints.length,
    local: result.value,
    scope: scope.result.filter((p) => p.name === 'local').map((p) => p.value.value),
  });
  post('Debugger.resume');
});

function expectPause(expected) {
  assert.deepStrictEqual(pauses, [expected, 'as inspectorNotification']);
  pauses.length = 0;
}

// A debugger statement in vm code.
assert.strictEqual(
  vm.runInThisContext('(function stops() { const local = 1; debugger; return local + 1; })()',
                      { filename: 'statement.js' }),
  2);
expectPause({ reason: 'other', where: 'stops:0', hit: 0, local: 1, scope: [1] });

// A breakpoint, set before its script is compiled.
post('Debugger.setBreakpointByUrl', { url: 'breakpoint.js', lineNumber: 2 });
assert.strictEqual(vm.runInThisContext('function twice(a) {\n  const local = a * 2;\n' +
                                       '  return local;\n}\ntwice(21);',
                                       { filename: 'breakpoint.js' }),
                   42);
expectPause({ reason: 'other', where: 'twice:2', hit: 1, local: 42, scope: [42] });

// Deactivated breakpoints: neither they nor debugger statements stop, until reactivated.
post('Debugger.setBreakpointsActive', { active: false });
vm.runInThisContext('function twice(a) {\n  const local = a * 2;\n  return local; debugger;\n}\n' +
                    'twice(1);', { filename: 'breakpoint.js' });
assert.deepStrictEqual(pauses, []);
post('Debugger.setBreakpointsActive', { active: true });

// Debugger.pause: the next statement that runs, here in the delivery of its own answer.
post('Debugger.pause');
assert.strictEqual(pauses.length, 2);
assert.strictEqual(pauses[0].reason, 'other');
pauses.length = 0;

// Exceptions: every one, then only those nobody catches.
post('Debugger.setPauseOnExceptions', { state: 'all' });
assert.throws(() => vm.runInThisContext(
  '(function throws() { const local = "thrown"; throw new Error("caught"); })()'), /caught/);
expectPause({ reason: 'exception', where: 'throws:0', hit: 0, local: 'thrown',
              scope: ['thrown'] });
post('Debugger.setPauseOnExceptions', { state: 'uncaught' });
try {
  vm.runInThisContext('(function () { const local = 1; throw new Error("caught again"); })()');
} catch (e) {
  // caught: no pause
}
assert.deepStrictEqual(pauses, []);
process.once('uncaughtException', (err) => {
  assert.strictEqual(err.message, 'uncaught');
  expectPause({ reason: 'exception', where: 'late:0', hit: 0, local: 'late', scope: ['late'] });
  post('Debugger.disable');
  session.disconnect();
});
setTimeout(vm.runInThisContext(
  '(function late() { const local = "late"; throw new Error("uncaught"); })'), 1);
