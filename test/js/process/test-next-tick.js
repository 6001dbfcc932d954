// process.nextTick on the real tick queue: order against microtasks, arguments, failures and
// the tick objects as async resources.
'use strict';
const { check, throws } = require('../common/check');
const { createHook } = require('async_hooks');

const order = [];
process.nextTick(function() {
  check(this, undefined, 'this is undefined');
  check(arguments.length, 0, 'no arguments');
  order.push('a');
  Promise.resolve().then(() => order.push('promise'));
  process.nextTick(() => order.push('queued by a'));
});
process.nextTick((...args) => order.push(args.join('')), 1, 2, 3, 4, 5);
for (const n of [1, 2, 3]) {
  process.nextTick(function(...args) {
    check(this, undefined, `this with ${n} arguments`);
    order.push(`n${args.length}${args.join('')}`);
  }, ...['x', 'y', 'z'].slice(0, n));
}
Promise.resolve().then(() => order.push('early promise'));

for (const bad of ['x', undefined, {}]) {
  const e = throws(() => process.nextTick(bad), 'non-function');
  check(e.code, 'ERR_INVALID_CALLBACK', `nextTick(${String(bad)})`);
  check(e instanceof TypeError && e.message === 'Callback must be a function', true, 'message');
}

setImmediate(() => {
  check(order.join(), 'a,12345,n1x,n2xy,n3xyz,queued by a,early promise,promise',
        'ticks first, then microtasks');

  // A throwing tick is an uncaught exception; the ticks after it still run.
  const ran = [];
  const failure = new Error('tick failed');
  process.once('uncaughtException', (e) => ran.push(e === failure ? 'caught' : 'other'));
  process.nextTick(() => ran.push(1));
  process.nextTick(() => { throw failure; });
  process.nextTick(() => ran.push(3));
  // They wait for the next loop turn.
  setImmediate(() => setImmediate(() => {
    check(ran.join(), '1,caught,3', 'later ticks run after the failure');
    hooks();
  }));
});

// Tick objects are async resources.
function hooks() {
  const events = [];
  const ticks = new Set();
  const hook = createHook({
    init(id, type, trigger, resource) {
      if (type !== 'TickObject') return;
      ticks.add(id);
      events.push(`init:${typeof resource.callback}`);
    },
    before(id) { if (ticks.has(id)) events.push('before'); },
    after(id) { if (ticks.has(id)) events.push('after'); },
    destroy(id) { if (ticks.has(id)) events.push('destroy'); },
  }).enable();
  process.nextTick(() => events.push('callback'));
  setImmediate(() => {
    check(events.slice(0, 4).join(), 'init:function,before,callback,after', 'hook events');
    check(events.includes('destroy'), true, 'destroy delivered');
    hook.disable();
    exiting();
  });
}

function exiting() {
  let ran = false;
  process.on('exit', () => {
    process.nextTick(() => { ran = true; });
    setTimeout(() => check(ran, false, 'nothing runs once exiting'), 0);
  });
}
