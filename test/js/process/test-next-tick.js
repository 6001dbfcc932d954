// process.nextTick and the tick callback, over stand-ins of the native set-up functions.
'use strict';
const { check, throws } = require('../common/check');
const { createHook } = require('async_hooks');

const tickInfo = new Uint8Array(3);
let registered;
require('internal/process/next_tick').setup((cb) => {
  registered = cb;
  return [tickInfo, drainJobQueue];
}, () => {});
check(registered, process._tickCallback, 'the tick callback is registered natively');

{
  const order = [];
  process.nextTick(function() {
    check(this, undefined, 'this is undefined');
    check(arguments.length, 0, 'no arguments');
    order.push('a');
    Promise.resolve().then(() => order.push('promise'));
    process.nextTick(() => order.push('queued by a'));
  });
  check(tickInfo[0], 1, 'kHasScheduled set for an empty queue');
  process.nextTick((...args) => order.push(args.join('')), 1, 2, 3, 4, 5);
  for (const n of [1, 2, 3]) process.nextTick((...args) => order.push(`n${args.length}`), ...new Array(n).fill(0));
  tickInfo[1] = 1;
  process._tickCallback();
  check(order.join(), 'a,12345,n1,n2,n3,queued by a,promise', 'ticks then microtasks');
  check(tickInfo[0] + tickInfo[1], 0, 'flags cleared');
}

for (const bad of ['x', undefined, {}]) {
  const e = throws(() => process.nextTick(bad), 'non-function');
  check(e.code, 'ERR_INVALID_CALLBACK', `nextTick(${String(bad)})`);
  check(e instanceof TypeError && e.message === 'Callback must be a function', true, 'message');
}

{
  const ran = [];
  process.nextTick(() => ran.push(1));
  process.nextTick(() => { throw new Error('tick failed'); });
  process.nextTick(() => ran.push(3));
  check(throws(() => process._tickCallback(), 'throwing tick').message, 'tick failed', 'propagates');
  check(ran.join(), '1', 'later ticks wait');
  check(tickInfo[0], 1, 'kHasScheduled unchanged');
  process._tickCallback();
  check(ran.join(), '1,3', 'the next drain runs them');
}

{
  // Tick objects are async resources.
  const events = [];
  const hook = createHook({
    init(id, type, trigger, resource) { events.push(`init:${type}:${typeof resource.callback}`); },
    before() { events.push('before'); },
    after() { events.push('after'); },
    destroy() { events.push('destroy'); },
  }).enable();
  process.nextTick(() => events.push('callback'));
  process._tickCallback();
  check(events.join(), 'init:TickObject:function,before,callback,after', 'hook events');
  setImmediate(() => {
    check(events[events.length - 1], 'destroy', 'destroy delivered');
    hook.disable();
  });
}

{
  process._exiting = true;
  let ran = false;
  process.nextTick(() => { ran = true; });
  process._exiting = false;
  process._tickCallback();
  check(ran, false, 'nothing is queued while exiting');
}
