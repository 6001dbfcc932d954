// Hooks enabled while promises made before them are pending: the reaction jobs that settle
// those promises keep the async id stack balanced.
'use strict';
const { check } = require('../common/check');
const async_hooks = require('async_hooks');

let resolveEarly;
const early = new Promise((resolve) => { resolveEarly = resolve; });
const all = Promise.all([early]);
const order = [];
(async () => {
  await all;
  order.push('continued');
})();

const stack = [];
setTimeout(() => {
  async_hooks.createHook({
    init() {},
    before(id) { stack.push(id); },
    after(id) {
      // The timer running now had its before event while the hook was off.
      if (stack.length === 0) return;
      const top = stack.pop();
      if (top !== id) order.push(`after ${id} closed ${top}`);
    },
    destroy() {},
  }).enable();
  setTimeout(() => {
    resolveEarly(1);
    setImmediate(() => order.push('immediate'));
  }, 1);
}, 1);

process.on('exit', () => {
  check(order.join(), 'continued,immediate', 'events');
  check(stack.length, 0, 'unclosed before events');
});
