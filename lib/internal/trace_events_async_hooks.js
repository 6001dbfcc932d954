'use strict';

// Script-level async resources as trace events: nestable async spans for each resource and
// each of its callbacks. Native resources are left out; their wrappers record themselves.

const async_wrap = process.binding('async_wrap');
const async_hooks = require('async_hooks');

const BEFORE_EVENT = 'b'.charCodeAt(0);
const END_EVENT = 'e'.charCodeAt(0);

exports.setup = function(traceEvents, traceEventCategory) {
  const { emit } = traceEvents;
  const nativeProviders = new Set(Object.keys(async_wrap.Providers));
  const typeMemory = new Map();

  const hook = async_hooks.createHook({
    init(asyncId, type, triggerAsyncId, resource) {
      if (nativeProviders.has(type)) return;
      typeMemory.set(asyncId, type);
      emit(BEFORE_EVENT, traceEventCategory, type, asyncId,
           'triggerAsyncId', triggerAsyncId,
           'executionAsyncId', async_hooks.executionAsyncId());
    },

    before(asyncId) {
      const type = typeMemory.get(asyncId);
      if (type === undefined) return;
      emit(BEFORE_EVENT, traceEventCategory, `${type}_CALLBACK`, asyncId);
    },

    after(asyncId) {
      const type = typeMemory.get(asyncId);
      if (type === undefined) return;
      emit(END_EVENT, traceEventCategory, `${type}_CALLBACK`, asyncId);
    },

    destroy(asyncId) {
      const type = typeMemory.get(asyncId);
      if (type === undefined) return;
      emit(END_EVENT, traceEventCategory, type, asyncId);
      typeMemory.delete(asyncId);
    },
  });

  hook.enable();
};
