// The shell harness runs ticks before promise jobs' successors, immediates before timers, and
// timers by due time, then order of creation.
'use strict';
const order = [];
setTimeout(() => order.push('t10'), 10);
setTimeout(() => order.push('t1'), 1);
setTimeout(() => order.push('t1b'), 1);
setImmediate(() => order.push('immediate'));
Promise.resolve().then(() => order.push('promise'));
process.nextTick(() => order.push('tick'));
const unrefd = setTimeout(() => order.push('never'), 5);
unrefd.unref();
clearTimeout(unrefd);
process.on('exit', () => {
  const expected = 'tick,promise,immediate,t1,t1b,t10';
  if (order.join() !== expected) throw new Error(`order ${order.join()} != ${expected}`);
});
let threw = false;
try { require('no/such/module'); } catch (e) { threw = e.code === 'ERR_UNKNOWN_BUILTIN_MODULE'; }
if (!threw) throw new Error('unknown built-in module did not throw');
