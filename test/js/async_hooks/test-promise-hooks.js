// Promises as async resources: init with the parent as trigger, silent wrappers for promises
// first seen late, the ids current between before and after, and the promise hook switch.
'use strict';
const { check } = require('../common/check');
const async_hooks = require('async_hooks');

const events = [];
const resources = new Map();
const hook = async_hooks.createHook({
  init(id, type, trigger, resource) {
    if (type !== 'PROMISE') return;
    events.push(`init:${id}`);
    resources.set(id, { trigger, resource });
  },
  before(id) {
    if (resources.has(id)) {
      events.push(`before:${id}:${async_hooks.executionAsyncId()}:` +
                  `${async_hooks.triggerAsyncId()}`);
    }
  },
  after(id) { if (resources.has(id)) events.push(`after:${id}`); },
  promiseResolve(id) { events.push(`resolve:${id}`); },
});

// A promise made before any hook: its wrapper comes silently at its first event.
const early = new Promise((resolve) => setImmediate(resolve));

hook.enable();
const parent = new Promise((resolve) => resolve(1));
const child = parent.then(() => 'done');
const idOf = (promise) => [...resources].find(([, r]) => r.resource.promise === promise)[0];
const parentId = idOf(parent);
const childId = idOf(child);
check(resources.get(childId).trigger, parentId, 'a chained promise is triggered by its parent');
check(resources.get(childId).resource.isChainedPromise, true, 'chained');
check(resources.get(parentId).resource.isChainedPromise, false, 'not chained');
check(resources.get(parentId).resource.promise, parent, 'the resource holds its promise');
check(resources.get(parentId).trigger, async_hooks.executionAsyncId(),
      'an unchained promise is triggered by the current resource');

// Disabling and enabling in the same turn keeps the promise hook.
hook.disable();
hook.enable();

const fromEarly = early.then(() => 'late');
const earlyChildId = idOf(fromEarly);
check(resources.get(earlyChildId).trigger > 0, true, 'the early parent got a silent id');
check(events.includes(`init:${resources.get(earlyChildId).trigger}`), false,
      'no init for the early parent');

Promise.all([child, fromEarly]).then(([a, b]) => {
  check(a + b, 'donelate', 'reactions ran');
  check(events.includes(`before:${childId}:${childId}:${parentId}`), true,
        'the reaction runs with the promise\'s own ids current');
  check(events.indexOf(`after:${childId}`) > events.indexOf(`before:${childId}:${childId}:` +
                                                           `${parentId}`), true, 'after follows');
  check(events.includes(`resolve:${parentId}`), true, 'resolve event');
  hook.disable();
});
