'use strict';

// Hooks into the life of asynchronous resources, and resources that scripts define themselves.

const { ERR_ASYNC_CALLBACK, ERR_INVALID_ASYNC_ID } = require('internal/errors').codes;
const { validateString } = require('internal/validators');
const internal_async_hooks = require('internal/async_hooks');

const {
  executionAsyncId,
  triggerAsyncId,
  getHookArrays,
  enableHooks,
  disableHooks,
  newAsyncId,
  getDefaultTriggerAsyncId,
  emitInit,
  emitBefore,
  emitAfter,
  emitDestroy,
  registerDestroyHook,
} = internal_async_hooks;

const {
  async_id_symbol, trigger_async_id_symbol,
  init_symbol, before_symbol, after_symbol, destroy_symbol, promise_resolve_symbol,
} = internal_async_hooks.symbols;

const {
  kInit, kBefore, kAfter, kDestroy, kTotals, kPromiseResolve,
} = internal_async_hooks.constants;

// The bag's property name is read by the native weak callback.
const destroyedSymbol = Symbol('destroyed');

let emitBeforeAfterWarning = true;

const kEventFields = [
  [kInit, init_symbol],
  [kBefore, before_symbol],
  [kAfter, after_symbol],
  [kDestroy, destroy_symbol],
  [kPromiseResolve, promise_resolve_symbol],
];

class AsyncHook {
  constructor({ init, before, after, destroy, promiseResolve }) {
    for (const [name, fn] of [['init', init], ['before', before], ['after', after],
                              ['destroy', destroy], ['promiseResolve', promiseResolve]]) {
      if (fn !== undefined && typeof fn !== 'function') {
        throw new ERR_ASYNC_CALLBACK(`hook.${name}`);
      }
    }
    this[init_symbol] = init;
    this[before_symbol] = before;
    this[after_symbol] = after;
    this[destroy_symbol] = destroy;
    this[promise_resolve_symbol] = promiseResolve;
  }

  enable() {
    const [hooks_array, hook_fields] = getHookArrays();
    if (hooks_array.includes(this)) return this;

    const prev_kTotals = hook_fields[kTotals];
    hook_fields[kTotals] = 0;
    for (const [field, symbol] of kEventFields) {
      hook_fields[field] += +!!this[symbol];
      hook_fields[kTotals] += hook_fields[field];
    }
    hooks_array.push(this);

    if (prev_kTotals === 0 && hook_fields[kTotals] > 0) enableHooks();
    return this;
  }

  disable() {
    const [hooks_array, hook_fields] = getHookArrays();
    const index = hooks_array.indexOf(this);
    if (index === -1) return this;

    const prev_kTotals = hook_fields[kTotals];
    hook_fields[kTotals] = 0;
    for (const [field, symbol] of kEventFields) {
      hook_fields[field] -= +!!this[symbol];
      hook_fields[kTotals] += hook_fields[field];
    }
    hooks_array.splice(index, 1);

    if (prev_kTotals > 0 && hook_fields[kTotals] === 0) disableHooks();
    return this;
  }
}

function createHook(fns) {
  return new AsyncHook(fns);
}

function warnEmitBeforeAfter() {
  if (!emitBeforeAfterWarning) return;
  emitBeforeAfterWarning = false;
  process.emitWarning(
    'asyncResource.emitBefore and emitAfter are deprecated. Please use ' +
    'asyncResource.runInAsyncScope instead',
    'DeprecationWarning', 'DEP0098');
}

class AsyncResource {
  constructor(type, opts = {}) {
    validateString(type, 'type');

    if (typeof opts === 'number') {
      opts = { triggerAsyncId: opts, requireManualDestroy: false };
    } else if (opts.triggerAsyncId === undefined) {
      opts.triggerAsyncId = getDefaultTriggerAsyncId();
    }

    const triggerAsyncId = opts.triggerAsyncId;
    if (!Number.isSafeInteger(triggerAsyncId) || triggerAsyncId < -1) {
      throw new ERR_INVALID_ASYNC_ID('triggerAsyncId', triggerAsyncId);
    }

    const asyncId = newAsyncId();
    this[async_id_symbol] = asyncId;
    this[trigger_async_id_symbol] = triggerAsyncId;
    this[destroyedSymbol] = { destroyed: false };

    emitInit(asyncId, type, triggerAsyncId, this);

    if (!opts.requireManualDestroy) {
      registerDestroyHook(this, asyncId, this[destroyedSymbol]);
    }
  }

  emitBefore() {
    warnEmitBeforeAfter();
    emitBefore(this[async_id_symbol], this[trigger_async_id_symbol]);
    return this;
  }

  emitAfter() {
    warnEmitBeforeAfter();
    emitAfter(this[async_id_symbol]);
    return this;
  }

  runInAsyncScope(fn, thisArg, ...args) {
    emitBefore(this[async_id_symbol], this[trigger_async_id_symbol]);
    try {
      return Reflect.apply(fn, thisArg, args);
    } finally {
      emitAfter(this[async_id_symbol]);
    }
  }

  emitDestroy() {
    this[destroyedSymbol].destroyed = true;
    emitDestroy(this[async_id_symbol]);
    return this;
  }

  asyncId() {
    return this[async_id_symbol];
  }

  triggerAsyncId() {
    return this[trigger_async_id_symbol];
  }
}

module.exports = {
  createHook,
  executionAsyncId,
  triggerAsyncId,
  AsyncResource,
};
