// Every promise gets its init event when it is made, while a hook is on, and its resolve event
// when it settles: none gets a silent wrapper.
'use strict';
const { check } = require('../common/check');
const async_hooks = require('async_hooks');

const events = [];
const promises = new Map();
async_hooks.createHook({
  init(id, type, trigger, resource) {
    if (type !== 'PROMISE') return;
    events.push(`init:${id}`);
    promises.set(resource.promise, id);
  },
  promiseResolve(id) { events.push(`resolve:${id}`); },
}).enable();

// Each way of making a promise, and whether it is settled at once.
const makers = [
  ['new Promise', () => new Promise((resolve) => resolve(1)), true],
  ['Promise.resolve', () => Promise.resolve(2), true],
  ['Promise.reject', () => { const p = Promise.reject(3); p.catch(() => {}); return p; }, true],
  ['pending', () => new Promise(() => {}), false],
  ['async function', () => (async () => 4)(), true],
];
for (const [what, make, settles] of makers) {
  const from = events.length;
  const promise = make();
  const id = promises.get(promise);
  check(typeof id, 'number', `${what}: init at creation`);
  const seen = events.slice(from);
  check(seen.includes(`init:${id}`), true, `${what}: init before the next statement`);
  check(seen.indexOf(`resolve:${id}`) > seen.indexOf(`init:${id}`), settles,
        `${what}: resolve after init`);
}
