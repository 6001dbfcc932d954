// process.emitWarning and the default printer.
'use strict';
const { check, throws } = require('../common/check');
const { makeProcessEmitter } = require('../common/emitter-process');

process.release = { name: 'zelk' };
process.pid = 4242;
const restore = makeProcessEmitter();
const printed = [];
const savedConsole = globalThis.console;
globalThis.console = { error: (s) => printed.push(s) };
const emitted = [];
process.on('warning', (w) => emitted.push(w));
require('internal/process/warning').setup();

function drain() {
  harness.runLoop();
  const out = printed.splice(0);
  emitted.length = 0;
  return out;
}

const cases = [
  [['x'], '(zelk:4242) Warning: x'],
  [['x', 'CustomWarning', 'C1'], '(zelk:4242) [C1] CustomWarning: x'],
  [['x', { type: 'T', detail: 'more' }], '(zelk:4242) T: x\nmore'],
  [['x', { code: 'K' }], '(zelk:4242) [K] Warning: x'],
  [['x', function ctor() {}], '(zelk:4242) Warning: x'],
  [[Object.assign(new Error('e'), { name: 'OwnWarning' })], '(zelk:4242) OwnWarning: e'],
];
for (const [args, text] of cases) {
  check(process.emitWarning(...args), undefined, 'returns undefined');
  check(printed.length, 0, 'printed on the next tick, not at once');
  check(drain().join('|'), text, JSON.stringify(args));
}

{
  process.emitWarning('now', 'Warning', undefined, undefined, true);
  check(printed.length, 1, 'a truthy fifth argument emits at once');
  drain();
  process.emitWarning('w', 'X', 'C9');
  harness.runLoop();
  const w = emitted[0];
  check(w instanceof Error && w.name === 'X' && w.code === 'C9', true, 'warning event gets the error');
  drain();
}

for (const [args, message] of [
  [[5], 'The "warning" argument must be one of type Error or string. Received type number'],
  [['x', 'T', 5], 'The "code" argument must be of type string. Received type number'],
  [['x', 5], 'The "type" argument must be of type string. Received type number'],
]) {
  const e = throws(() => process.emitWarning(...args), JSON.stringify(args));
  check(e.code + ': ' + e.message, `ERR_INVALID_ARG_TYPE: ${message}`, JSON.stringify(args));
}

{
  process.traceProcessWarnings = true;
  const w = new Error('traced');
  w.stack = 'STACK';
  process.emitWarning(w);
  check(drain().join(), '(zelk:4242) STACK', 'trace prints the stack');
  process.traceProcessWarnings = false;

  process.noDeprecation = true;
  process.emitWarning('old', 'DeprecationWarning');
  harness.runLoop();
  check(printed.length + emitted.length, 0, 'no-deprecation: neither printed nor emitted');
  process.noDeprecation = false;
  process.throwDeprecation = true;
  const thrown = throws(() => process.emitWarning('old', 'DeprecationWarning', 'DEP1'), 'thrown');
  check(thrown.name + thrown.code, 'DeprecationWarningDEP1', 'throw-deprecation throws it');
  process.throwDeprecation = false;
  process.traceDeprecation = true;
  const d = new Error('dep');
  d.name = 'DeprecationWarning';
  d.stack = 'DEPSTACK';
  process.emitWarning(d);
  check(drain().join(), '(zelk:4242) DEPSTACK', 'trace-deprecation');
  process.traceDeprecation = false;
  process.emit('warning', 'not an error');
  check(printed.length, 0, 'non-errors are ignored');
}

globalThis.console = savedConsole;
restore();
