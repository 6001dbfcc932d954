// process.emitWarning and the default printer.
'use strict';
const { check, throws } = require('../common/check');

const prefix = `(zelk:${process.pid})`;
const printed = [];
console.error = (s) => printed.push(s);
const emitted = [];
process.on('warning', (w) => emitted.push(w));
const turn = () => new Promise((resolve) => setImmediate(resolve));

async function drain() {
  await turn();
  const out = printed.splice(0);
  emitted.length = 0;
  return out;
}

const cases = [
  [['x'], `${prefix} Warning: x`],
  [['x', 'CustomWarning', 'C1'], `${prefix} [C1] CustomWarning: x`],
  [['x', { type: 'T', detail: 'more' }], `${prefix} T: x\nmore`],
  [['x', { code: 'K' }], `${prefix} [K] Warning: x`],
  [['x', function ctor() {}], `${prefix} Warning: x`],
  [[Object.assign(new Error('e'), { name: 'OwnWarning' })], `${prefix} OwnWarning: e`],
];

(async function() {
  for (const [args, text] of cases) {
    check(process.emitWarning(...args), undefined, 'returns undefined');
    check(printed.length, 0, 'printed on the next tick, not at once');
    check((await drain()).join('|'), text, JSON.stringify(args));
  }

  process.emitWarning('now', 'Warning', undefined, undefined, true);
  check(printed.length, 1, 'a truthy fifth argument emits at once');
  await drain();
  process.emitWarning('w', 'X', 'C9');
  await turn();
  const w = emitted[0];
  check(w instanceof Error && w.name === 'X' && w.code === 'C9', true,
        'the warning event gets the error');
  await drain();

  for (const [args, message] of [
    [[5], 'The "warning" argument must be one of type Error or string. Received type number'],
    [['x', 'T', 5], 'The "code" argument must be of type string. Received type number'],
    [['x', 5], 'The "type" argument must be of type string. Received type number'],
  ]) {
    const e = throws(() => process.emitWarning(...args), JSON.stringify(args));
    check(e.code + ': ' + e.message, `ERR_INVALID_ARG_TYPE: ${message}`, JSON.stringify(args));
  }

  process.traceProcessWarnings = true;
  const traced = new Error('traced');
  traced.stack = 'STACK';
  process.emitWarning(traced);
  check((await drain()).join(), `${prefix} STACK`, 'trace prints the stack');
  process.traceProcessWarnings = false;

  process.noDeprecation = true;
  process.emitWarning('old', 'DeprecationWarning');
  await turn();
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
  check((await drain()).join(), `${prefix} DEPSTACK`, 'trace-deprecation');
  process.traceDeprecation = false;
  process.emit('warning', 'not an error');
  check(printed.length, 0, 'non-errors are ignored');
})().catch((e) => process.nextTick(() => { throw e; }));
