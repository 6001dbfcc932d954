// AsyncResource: ids, scopes, events and argument checks.
// Flags: --expose-internals --expose-gc
'use strict';
const { check, throws } = require('../common/check');
const { AsyncResource, createHook, executionAsyncId, triggerAsyncId } = require('async_hooks');
const internal = require('internal/async_hooks');
const binding = process.binding('async_wrap');
const top = executionAsyncId();
const warnings = [];
process.on('warning', (w) => warnings.push(w.message));

const events = [];
let keepResources = true;
const hook = createHook({
  init(id, type, trigger, resource) {
    events.push(['init', id, type, trigger, keepResources ? resource : null]);
  },
  before(id) { events.push(['before', id]); },
  after(id) { events.push(['after', id]); },
  destroy(id) { events.push(['destroy', id]); },
}).enable();

{
  const r = new AsyncResource('X', 5);
  check(r.triggerAsyncId(), 5, 'numeric trigger id');
  check(events[0][0] + events[0][2] + events[0][3], 'initX5', 'init event');
  check(events[0][4], r, 'init resource');
  const opts = {};
  const inner = r.runInAsyncScope(function(a, b) {
    check(this, 'self', 'thisArg');
    check(executionAsyncId(), r.asyncId(), 'execution id in scope');
    check(triggerAsyncId(), 5, 'trigger id in scope');
    return [new AsyncResource('Y', opts), a + b];
  }, 'self', 1, 2);
  check(inner[1], 3, 'result');
  check(inner[0].triggerAsyncId(), r.asyncId(), 'default trigger is the current resource');
  check(opts.triggerAsyncId, r.asyncId(), "the caller's options object is filled in");
  check(executionAsyncId(), top, 'scope left');
}

{
  events.length = 0;
  const r = new AsyncResource('X');
  const e = throws(() => r.runInAsyncScope(() => { throw new Error('inner'); }), 'throws');
  check(e.message, 'inner', 'exception propagates');
  check(events.map((ev) => ev[0]).join(), 'init,before,after', 'after emitted before it leaves');
  check(executionAsyncId(), top, 'stack restored');
  check(r.emitDestroy(), r, 'emitDestroy returns the resource');
}

for (const [what, fn, code] of [
  ['type not a string', () => new AsyncResource(1), 'ERR_INVALID_ARG_TYPE'],
  ['empty type', () => new AsyncResource(''), 'ERR_ASYNC_TYPE'],
  ['trigger below -1', () => new AsyncResource('X', { triggerAsyncId: -2 }), 'ERR_INVALID_ASYNC_ID'],
  ['trigger not an integer', () => new AsyncResource('X', 1.5), 'ERR_INVALID_ASYNC_ID'],
  ['trigger null', () => new AsyncResource('X', { triggerAsyncId: null }), 'ERR_INVALID_ASYNC_ID'],
]) {
  check(throws(fn, what).code, code, what);
}
check(throws(() => new AsyncResource('X', -2), 'range').message, 'Invalid triggerAsyncId value: -2',
      'message');

{
  const a = new AsyncResource('A');
  const b = new AsyncResource('B');
  check(a.emitBefore(), a, 'emitBefore returns the resource');
  b.emitBefore();
  b.emitAfter();
  a.emitAfter();
  setImmediate(() => {
    const deprecations = warnings.filter((w) => w === 'asyncResource.emitBefore ' +
      'and emitAfter are deprecated. Please use asyncResource.runInAsyncScope instead');
    check(deprecations.length, 1, 'DEP0098 once');
  });
}

{
  // The script push grows the shared stack through the native push when it is full.
  const start = binding.async_ids_stack;
  for (let i = 0; i < 20; i++) internal.emitBefore(200 + i, 1);
  check(binding.async_ids_stack !== start && binding.async_ids_stack.length > 32, true, 'grown');
  for (let i = 19; i >= 0; i--) {
    check(executionAsyncId(), 200 + i, `pop ${i}`);
    internal.emitAfter(200 + i);
  }
  check(executionAsyncId(), top, 'back where it started');
}

{
  events.length = 0;
  internal.emitDestroy(0);
  internal.emitDestroy(-1);
  const r = new AsyncResource('D');
  r.emitDestroy();
  // Collected resources get their destroy event, once: not again after a manual one, and
  // never when they asked for manual destruction only.
  keepResources = false;
  let collectedId;
  let manualId;
  let destroyedId;
  (function() {
    collectedId = new AsyncResource('C').asyncId();
    manualId = new AsyncResource('M', { requireManualDestroy: true }).asyncId();
    const destroyed = new AsyncResource('E');
    destroyedId = destroyed.asyncId();
    destroyed.emitDestroy();
  })();
  setImmediate(() => {
    gc();
    setImmediate(() => {
      const destroyed = events.filter((e) => e[0] === 'destroy').map((e) => e[1]);
      check(destroyed.includes(r.asyncId()), true, 'destroy delivered');
      check(destroyed.some((id) => id <= 0), false, 'ids 0 and -1 are not queued');
      check(destroyed.includes(collectedId), true, 'a collected resource is destroyed');
      check(destroyed.includes(manualId), false, 'manual destruction only');
      check(destroyed.filter((id) => id === destroyedId).length, 1, 'destroyed once');
      hook.disable();
    });
  });
}

{
  const r = internal.defaultTriggerAsyncIdScope(42, (a) => new AsyncResource('T').triggerAsyncId() + a, 1);
  check(r, 43, 'default trigger scope');
  check(internal.getDefaultTriggerAsyncId(), executionAsyncId(), 'restored after the scope');
  const obj = {};
  const id = internal.getOrSetAsyncId(obj);
  check(internal.getOrSetAsyncId(obj), id, 'getOrSetAsyncId keeps the id');
}
