// Rejection tracking: events, warnings and ids, with the engine's reports simulated.
'use strict';
const { check } = require('../common/check');
const EventEmitter = require('events');

let unhandled;
let handled;
const tickInfo = new Uint8Array(3);
require('internal/process/next_tick').setup(() => [tickInfo, drainJobQueue], (u, h) => {
  unhandled = u;
  handled = h;
});
const emitter = new EventEmitter();
process.emit = emitter.emit.bind(emitter);
const warnings = harness.warnings;

const reject = (reason) => {
  const p = Promise.reject(reason);
  p.catch(() => {});
  check(unhandled(p, reason), true, 'report returns true');
  return p;
};

{
  // Handled within the same tick: nothing at all.
  const p = reject(new Error('quick'));
  check(handled(p), false, 'not yet warned');
  process._tickCallback();
  check(warnings.length, 0, 'no warning');
}

{
  const err = new Error('lost');
  const p = reject(err);
  reject('plain');
  process._tickCallback();
  const names = warnings.map((w) => w.name);
  check(names.join(), 'UnhandledPromiseRejectionWarning,UnhandledPromiseRejectionWarning,' +
        'DeprecationWarning,UnhandledPromiseRejectionWarning,UnhandledPromiseRejectionWarning',
        'two warnings each, the deprecation once');
  check(warnings[0].message, err.stack, 'first warning: the reason stack');
  check(/\(rejection id: 2\)$/.test(warnings[1].message), true, 'ids count from 1 (one used above)');
  check(warnings[1].warning.stack, err.stack, 'second warning carries the reason stack');
  check(warnings[2].warning, 'Unhandled promise rejections are deprecated. In the future, ' +
        'promise rejections that are not handled will terminate the Zelk.js process with a ' +
        'non-zero exit code.', 'deprecation text');
  check(warnings[3].message, 'plain', 'a non-error reason goes through safeToString');
  warnings.length = 0;

  // A handler added later: the warning, since nothing listens for rejectionHandled.
  check(handled(p), true, 'warned rejection handled later');
  check(tickInfo[1], 0, 'flags are left to native code');
  process._tickCallback();
  check(warnings.length, 1, 'one warning');
  check(warnings[0].name, 'PromiseRejectionHandledWarning', 'handled warning');
  check(warnings[0].warning.id, 2, 'handled warning id');
  check(warnings[0].message, 'Promise rejection was handled asynchronously (rejection id: 2)',
        'handled warning text');
  warnings.length = 0;
}

{
  const seen = [];
  emitter.on('unhandledRejection', (reason, promise) => {
    seen.push(`unhandled:${reason}`);
    process.nextTick(() => seen.push('tick from listener'));
    handledLater = promise;
  });
  emitter.on('rejectionHandled', (promise) => seen.push(`handled:${promise === handledLater}`));
  let handledLater;
  reject('r1');
  process._tickCallback();
  check(seen.join(), 'unhandled:r1,tick from listener', 'listener ticks run in the same drain');
  handled(handledLater);
  process._tickCallback();
  check(seen[seen.length - 1], 'handled:true', 'rejectionHandled event');
  check(warnings.length, 0, 'no warnings with listeners');
}
