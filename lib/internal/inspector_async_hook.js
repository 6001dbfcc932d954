'use strict';

// Reports asynchronous tasks to the inspector, so that the debugger can show stacks across
// them. The hook exists only while a debugger asks for async stack traces.

const inspector = process.binding('inspector');

let hook;
let config;

function lazyHookCreation() {
  const { createHook } = require('async_hooks');
  config = process.binding('config');

  // Promises are reported by the engine itself; their ids are only remembered.
  const promiseIds = new Set();
  hook = createHook({
    init(asyncId, type, triggerAsyncId, resource) {
      if (type === 'PROMISE') {
        promiseIds.add(asyncId);
        return;
      }
      // Marked recurring because an interval and a one-shot look alike at init; destroy
      // tells the inspector when a task is gone for good.
      inspector.asyncTaskScheduled(type, asyncId, true);
    },

    before(asyncId) {
      if (promiseIds.has(asyncId)) return;
      inspector.asyncTaskStarted(asyncId);
    },

    after(asyncId) {
      if (promiseIds.has(asyncId)) return;
      inspector.asyncTaskFinished(asyncId);
    },

    destroy(asyncId) {
      if (promiseIds.has(asyncId)) {
        promiseIds.delete(asyncId);
        return;
      }
      inspector.asyncTaskCanceled(asyncId);
    },
  });
}

function enable() {
  if (hook === undefined) lazyHookCreation();
  if (config.bits < 64) {
    process.emitWarning('Warning: Async stack traces in debugger are not available ' +
      `on ${config.bits}bit platforms. The feature is disabled.`,
                        { code: 'INSPECTOR_ASYNC_STACK_TRACES_NOT_AVAILABLE' });
  } else {
    hook.enable();
  }
}

function disable() {
  if (hook === undefined) lazyHookCreation();
  hook.disable();
}

function setup() {
  // Without the task reporting methods there is no one to report to.
  if (typeof inspector.asyncTaskScheduled !== 'function') return;
  inspector.registerAsyncHook(enable, disable);
}

module.exports = { setup };
