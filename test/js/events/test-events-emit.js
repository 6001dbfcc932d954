// Emitting: listener order, the 'error' event and the leak warning.
'use strict';
const { check, throws } = require('../common/check');
const EventEmitter = require('events');
const { kExpandStackSymbol } = require('internal/util');

{
  const e = new EventEmitter();
  check(e.emit('x'), false, 'no listeners');
  const order = [];
  const later = () => order.push('later');
  e.on('x', function(a, b) {
    check(this, e, 'this is the emitter');
    order.push(`first:${a}:${b}`);
    e.removeListener('x', later);
    e.on('x', () => order.push('added'));
  });
  e.on('x', later);
  check(e.emit('x', 1, 2), true, 'listeners: true');
  check(order.join(), 'first:1:2,later', 'changes during emit do not affect it');
}

// A single listener gets the emitter as `this` and exactly the arguments given, however many;
// a `call` or `apply` property of its own is never consulted.
{
  const e = new EventEmitter();
  let seen;
  function listener(...args) { seen = [this, args.length, ...args]; }
  listener.call = listener.apply = () => { throw new Error('own property used'); };
  e.on('x', listener);
  for (const args of [[], [1], [1, undefined], [1, 2, 3], [1, 2, 3, 4, 5]]) {
    check(e.emit('x', ...args), true, `emit with ${args.length}`);
    check(JSON.stringify(seen.slice(1)), JSON.stringify([args.length, ...args]),
          `arguments of ${args.length}`);
    check(seen[0], e, `this with ${args.length}`);
  }
}

{
  const e = new EventEmitter();
  const calls = [];
  e.on('x', () => { throw new Error('stop'); });
  e.on('x', () => calls.push('second'));
  check(throws(() => e.emit('x'), 'listener throws').message, 'stop', 'exception propagates');
  check(calls.length, 0, 'remaining listeners not called');
}

{
  const e = new EventEmitter();
  const noArg = throws(() => e.emit('error'), 'error without listener');
  check(noArg.code, 'ERR_UNHANDLED_ERROR', 'code');
  check(noArg.message, 'Unhandled error.', 'message');
  const str = throws(() => e.emit('error', 'boom'), 'error with a string');
  check(str.message, 'Unhandled error. (boom)', 'string message');
  check(str.context, 'boom', 'context');
  const er = new Error('x');
  check(throws(() => e.emit('error', er), 'error object'), er, 'the same error is thrown');
  check(typeof er[kExpandStackSymbol], 'function', 'emit site recorded');
  check(Object.getOwnPropertyDescriptor(er, kExpandStackSymbol).enumerable, false, 'hidden');
  const bare = Object.create(EventEmitter.prototype);
  check(throws(() => bare.emit('error', er), 'no _events'), er, 'without _events too');
  let got;
  e.on('error', (v) => { got = v; });
  check(e.emit('error', er), true, 'handled error');
  check(got, er, 'listener gets it');
}

{
  // The emit stack's lines shared with the error's own stack collapse into one marker line.
  const er = new Error('x');
  er.stack = 'Error: x\n    at a\n    at b\n    at c\n    at d';
  const defineStack = Error.captureStackTrace;
  Error.captureStackTrace = (obj) => { obj.stack = 'Error\n    at emit site\n    at b\n    at c\n    at d'; };
  try {
    throws(() => new EventEmitter().emit('error', er), 'throws');
  } finally {
    Error.captureStackTrace = defineStack;
  }
  er[kExpandStackSymbol]();
  check(er.stack, 'Error: x\n    at a\n    at b\n    at c\n    at d\n' +
        "Emitted 'error' event at:\n    at emit site\n    at b\n" +
        '    [... lines matching original stack trace ...]', 'expanded stack');
}

{
  const warnings = [];
  const emitWarning = process.emitWarning;
  process.emitWarning = (warning) => warnings.push({ warning });
  const e = new EventEmitter();
  for (let i = 0; i < 12; i++) e.on('leak', () => {});
  check(warnings.length, 1, 'one warning for the 11th, none for the 12th');
  const w = warnings[0].warning;
  check(w.name, 'MaxListenersExceededWarning', 'warning name');
  check(w.message, 'Possible EventEmitter memory leak detected. 11 leak listeners added. ' +
        'Use emitter.setMaxListeners() to increase limit', 'warning message');
  check(w.emitter === e && w.type === 'leak' && w.count === 11, true, 'warning members');
  const quiet = new EventEmitter().setMaxListeners(0);
  for (let i = 0; i < 20; i++) quiet.on('x', () => {});
  const two = new EventEmitter().setMaxListeners(2);
  check(two.getMaxListeners(), 2, 'own limit');
  two.on('x', () => {}).on('x', () => {}).prependListener('x', () => {});
  check(warnings.length, 2, 'limit 0 is unlimited; prepend checks too');
  check(new EventEmitter().getMaxListeners(), 10, 'default limit');
  process.emitWarning = emitWarning;
}

{
  for (const bad of [-1, NaN, '5']) {
    check(throws(() => new EventEmitter().setMaxListeners(bad), `setMaxListeners(${bad})`).code,
          'ERR_OUT_OF_RANGE', `setMaxListeners(${String(bad)})`);
    check(throws(() => { EventEmitter.defaultMaxListeners = bad; }, 'default').code,
          'ERR_OUT_OF_RANGE', `defaultMaxListeners = ${String(bad)}`);
  }
  EventEmitter.defaultMaxListeners = 1;
  const e = new EventEmitter();
  check(e.getMaxListeners(), 1, 'default changes for emitters without a limit');
  EventEmitter.defaultMaxListeners = 10;
  check(Object.getOwnPropertyDescriptor(EventEmitter, 'defaultMaxListeners').enumerable, true,
        'enumerable accessor');
  check(EventEmitter.EventEmitter, EventEmitter, 'EventEmitter.EventEmitter');
  check(EventEmitter.usingDomains, false, 'usingDomains');
}
