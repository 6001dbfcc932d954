'use strict';
// inspector.Session: answers within post, errors in the protocol's words, the isolate's id and
// heap, releases, notifications under their name and as inspectorNotification, the checks of
// connect and post, callbacks left over at disconnect, and ZelkTracing from script (its data
// before its completion, before the answer to stop).
const assert = require('assert');
const inspector = require('inspector');
const { performance } = require('perf_hooks');
const { captureWarnings } = require('../common/warnings');
const binding = process.binding('inspector');

assert.strictEqual(inspector.url(), undefined);
assert.strictEqual(binding.isEnabled(), false);
assert.strictEqual(typeof inspector.console.log, 'function');

const session = new inspector.Session();
assert.throws(() => session.post('Runtime.enable'),
              { code: 'ERR_INSPECTOR_NOT_CONNECTED', message: 'Session is not connected' });
session.connect();
assert.throws(() => session.connect(),
              { code: 'ERR_INSPECTOR_ALREADY_CONNECTED',
                message: 'The inspector session is already connected' });
assert.strictEqual(binding.isEnabled(), true);

for (const [args, code] of [
  [[1], 'ERR_INVALID_ARG_TYPE'],
  [['Runtime.enable', 'params'], 'ERR_INVALID_ARG_TYPE'],
  [['Runtime.enable', {}, 'callback'], 'ERR_INVALID_CALLBACK'],
]) {
  assert.throws(() => session.post(...args), { code }, JSON.stringify(args));
}

// Answered before post returns.
const answers = [];
session.post('Runtime.enable', (err, result) => answers.push([err, result]));
session.post('Schema.getDomains', {}, (err, result) => answers.push([err, result]));
session.post('Runtime.evaluate', { expression: '6 * 7' },
             (err, result) => answers.push([err, result]));
session.post('Debugger.setInstrumentationBreakpoint', null,
             (err, result) => answers.push([err, result]));
session.post('ZelkTracing.start', (err, result) => answers.push([err, result]));
assert.deepStrictEqual(answers, [
  [null, {}],
  [null, { domains: ['Console', 'Debugger', 'HeapProfiler', 'Profiler', 'Runtime', 'Schema']
    .map((name) => ({ name, version: '1.3' })) }],
  [null, { result: { type: 'number', value: 42, description: '42' } }],
  [{ code: -32601, message: "'Debugger.setInstrumentationBreakpoint' wasn't found" }, null],
  [{ code: -32602, message: 'Invalid parameters', data: 'traceConfig: object expected' }, null],
]);

// The isolate's id, its heap, and handles released twice.
{
  const results = [];
  const post = (method, params) => session.post(method, params, (err, result) => {
    results.push(err || result);
  });
  post('Runtime.getIsolateId');
  post('Runtime.getIsolateId');
  post('Runtime.getHeapUsage');
  post('Runtime.evaluate', { expression: '({})' });
  const { objectId } = results[3].result;
  for (const id of [objectId, objectId, '{"injectedScriptId":1,"id":999999}', 'nonsense']) {
    post('Runtime.releaseObject', { objectId: id });
  }
  const [first, second, heap, , ...released] = results;
  assert.ok(/^\d+\.\d+$/.test(first.id), first.id);
  assert.deepStrictEqual(second, first);
  assert.ok(heap.usedSize > 0 && heap.usedSize <= heap.totalSize, JSON.stringify(heap));
  assert.deepStrictEqual(released, [{}, {}, {},
                                    { code: -32000, message: 'Invalid remote object id' }]);
}

// A vm context is a context of its own: evaluated in its global, not the main one.
{
  const vm = require('vm');
  let contextId;
  const onContext = ({ params }) => {
    if (params.context.name === 'session-vm') contextId = params.context.id;
  };
  session.on('Runtime.executionContextCreated', onContext);
  const context = vm.createContext({}, { name: 'session-vm' });
  vm.runInContext('globalThis.inVm = 6 * 7', context);
  session.removeListener('Runtime.executionContextCreated', onContext);
  assert.ok(contextId > 1, 'the vm context is announced');
  const values = [];
  for (const id of [contextId, undefined]) {
    session.post('Runtime.evaluate', { expression: 'typeof inVm === "number" ? inVm : "none"',
                                       contextId: id },
                 (err, { result }) => values.push(err || result.value));
  }
  assert.deepStrictEqual(values, [42, 'none']);
}

// Trace events of this script, as notifications: data, completion, then the answer.
const log = [];
let marks = 0;
session.on('ZelkTracing.dataCollected', ({ params }) => {
  log.push('data');
  marks += params.value.filter((e) => e.name.startsWith('session-mark')).length;
});
session.on('ZelkTracing.tracingComplete', (message) => {
  assert.deepStrictEqual(message, { method: 'ZelkTracing.tracingComplete', params: {} });
  log.push('complete');
});
session.on('inspectorNotification', ({ method }) => log.push(`notification ${method}`));
session.post('ZelkTracing.start',
             { traceConfig: { includedCategories: ['zelk.perf.usertiming'] } },
             (err) => assert.ifError(err));
for (let i = 0; i < 5000; i++) performance.mark(`session-mark-${i}`);
session.post('ZelkTracing.stop', (err, result) => {
  assert.ifError(err);
  log.push('answer');
});
assert.strictEqual(marks, 5000);
const last = log.lastIndexOf('data');
assert.deepStrictEqual(log.slice(last),
                       ['data', 'notification ZelkTracing.dataCollected', 'complete',
                        'notification ZelkTracing.tracingComplete', 'answer']);
assert.ok(log.slice(0, last).every((e) => /data/.test(e)), log);

// A callback that throws becomes a warning; the session goes on.
const warnings = captureWarnings();
session.post('Runtime.enable', () => { throw new Error('in a callback'); });
assert.deepStrictEqual(warnings.map((w) => w.message), ['in a callback']);
session.post('Runtime.enable', (err, result) => answers.push(result));
assert.deepStrictEqual(answers[answers.length - 1], {});

// Disconnecting inside a callback: the rest of that answer's messages go nowhere, and callbacks
// still waiting get ERR_INSPECTOR_CLOSED on the next tick.
session.post('ZelkTracing.start', { traceConfig: { includedCategories: ['zelk.perf.usertiming'] } });
performance.mark('session-mark-last');
let closed = null;
session.once('ZelkTracing.dataCollected', () => session.disconnect());
session.post('ZelkTracing.stop', (err) => { closed = err; });
assert.strictEqual(closed, null);
assert.strictEqual(binding.isEnabled(), false);
assert.throws(() => session.post('Runtime.enable'), { code: 'ERR_INSPECTOR_NOT_CONNECTED' });
session.disconnect();
process.nextTick(() => {
  assert.strictEqual(closed.code, 'ERR_INSPECTOR_CLOSED');
  assert.strictEqual(closed.message, 'Session was closed');

  // Ids start at 1 again for a new connection; a second session is independent.
  session.connect();
  const other = new inspector.Session();
  other.connect();
  const seen = [];
  session.on('inspectorNotification', (m) => seen.push(m));
  other.post('ZelkTracing.stop', () => {});
  assert.deepStrictEqual(seen, []);
  other.disconnect();
  session.disconnect();
});
