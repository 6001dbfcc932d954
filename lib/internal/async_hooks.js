'use strict';

// The script side of async hooks: the list of enabled hooks, the dispatchers that native code
// and scripts call for every event, the counters that let native code skip work, and the
// embedder functions that timers, next tick, sockets and the fatal-exception handler use.

const { ERR_ASYNC_TYPE, ERR_INVALID_ASYNC_ID } = require('internal/errors').codes;
const async_wrap = process.binding('async_wrap');

// Counts of enabled hooks per event, kTotals, kCheck and kStackLength, shared with native code.
const { async_hook_fields } = async_wrap;
// The execution, trigger, counter and default trigger ids, shared with native code.
const { async_id_fields } = async_wrap;
// Used when the shared id stack must grow, or when a pop finds it corrupt.
const { pushAsyncIds: pushAsyncIds_, popAsyncIds: popAsyncIds_ } = async_wrap;
const { enablePromiseHook, disablePromiseHook, registerDestroyHook } = async_wrap;

const {
  kInit, kBefore, kAfter, kDestroy, kTotals, kPromiseResolve, kCheck, kExecutionAsyncId,
  kAsyncIdCounter, kTriggerAsyncId, kDefaultTriggerAsyncId, kStackLength,
} = async_wrap.constants;

// The enabled hooks. While a dispatcher runs, enabling and disabling work on copies, which
// replace the live list and counts once the outermost dispatch ends.
const active_hooks = {
  array: [],
  call_depth: 0,
  tmp_array: null,
  tmp_fields: null,
};

const async_id_symbol = Symbol('asyncId');
const trigger_async_id_symbol = Symbol('triggerAsyncId');
const init_symbol = Symbol('init');
const before_symbol = Symbol('before');
const after_symbol = Symbol('after');
const destroy_symbol = Symbol('destroy');
const promise_resolve_symbol = Symbol('promiseResolve');
const { owner_symbol } = async_wrap;

// The counts a temporary copy carries; kTotals travels with them so that the first enabled and
// the last disabled hook switch the checks and the promise hook from inside a dispatch too.
const kCopiedFields = [kInit, kBefore, kAfter, kDestroy, kPromiseResolve, kTotals];

function emitInitNative(asyncId, type, triggerAsyncId, resource) {
  active_hooks.call_depth += 1;
  try {
    for (let i = 0; i < active_hooks.array.length; i++) {
      const hook = active_hooks.array[i];
      if (typeof hook[init_symbol] === 'function') {
        hook[init_symbol](asyncId, type, triggerAsyncId, resource);
      }
    }
  } catch (e) {
    fatalError(e);
  } finally {
    active_hooks.call_depth -= 1;
  }
  if (active_hooks.call_depth === 0 && active_hooks.tmp_array !== null) restoreActiveHooks();
}

function emitHookFactory(symbol, name) {
  const fn = function(asyncId) {
    active_hooks.call_depth += 1;
    try {
      for (let i = 0; i < active_hooks.array.length; i++) {
        const hook = active_hooks.array[i];
        if (typeof hook[symbol] === 'function') hook[symbol](asyncId);
      }
    } catch (e) {
      fatalError(e);
    } finally {
      active_hooks.call_depth -= 1;
    }
    if (active_hooks.call_depth === 0 && active_hooks.tmp_array !== null) restoreActiveHooks();
  };
  Object.defineProperty(fn, 'name', { value: name });
  return fn;
}

const emitBeforeNative = emitHookFactory(before_symbol, 'emitBeforeNative');
const emitAfterNative = emitHookFactory(after_symbol, 'emitAfterNative');
const emitDestroyNative = emitHookFactory(destroy_symbol, 'emitDestroyNative');
const emitPromiseResolveNative = emitHookFactory(promise_resolve_symbol,
                                                 'emitPromiseResolveNative');

async_wrap.setupHooks({
  init: emitInitNative,
  before: emitBeforeNative,
  after: emitAfterNative,
  destroy: emitDestroyNative,
  promise_resolve: emitPromiseResolveNative,
});

function restoreActiveHooks() {
  active_hooks.array = active_hooks.tmp_array;
  for (const field of kCopiedFields) async_hook_fields[field] = active_hooks.tmp_fields[field];
  active_hooks.tmp_array = null;
  active_hooks.tmp_fields = null;
}

// A hook callback that throws, or an invalid id, ends the process.
function fatalError(e) {
  if (typeof e.stack === 'string') {
    process._rawDebug(e.stack);
  } else {
    const o = { message: e };
    Error.captureStackTrace(o, fatalError);
    process._rawDebug(o.stack);
  }
  if (process.binding('config').shouldAbortOnUncaughtException) process.abort();
  process.exit(1);
}

function validateAsyncId(asyncId, type) {
  if (async_hook_fields[kCheck] <= 0) return;
  if (!Number.isSafeInteger(asyncId) || asyncId < -1) {
    fatalError(new ERR_INVALID_ASYNC_ID(type, asyncId));
  }
}

function getHookArrays() {
  if (active_hooks.call_depth === 0) return [active_hooks.array, async_hook_fields];
  if (active_hooks.tmp_array === null) storeActiveHooks();
  return [active_hooks.tmp_array, active_hooks.tmp_fields];
}

function storeActiveHooks() {
  active_hooks.tmp_array = active_hooks.array.slice();
  active_hooks.tmp_fields = [];
  for (const field of kCopiedFields) active_hooks.tmp_fields[field] = async_hook_fields[field];
}

function enableHooks() {
  enablePromiseHook();
  async_hook_fields[kCheck] += 1;
}

function disableHooks() {
  disablePromiseHook();
  async_hook_fields[kCheck] -= 1;
}

function newAsyncId() {
  return ++async_id_fields[kAsyncIdCounter];
}

function getOrSetAsyncId(object) {
  if (Object.prototype.hasOwnProperty.call(object, async_id_symbol)) {
    return object[async_id_symbol];
  }
  return object[async_id_symbol] = newAsyncId();
}

function getDefaultTriggerAsyncId() {
  const defaultTriggerAsyncId = async_id_fields[kDefaultTriggerAsyncId];
  if (defaultTriggerAsyncId < 0) return async_id_fields[kExecutionAsyncId];
  return defaultTriggerAsyncId;
}

function clearDefaultTriggerAsyncId() {
  async_id_fields[kDefaultTriggerAsyncId] = -1;
}

function defaultTriggerAsyncIdScope(triggerAsyncId, block, ...args) {
  if (triggerAsyncId === undefined) return Reflect.apply(block, null, args);
  const oldDefaultTriggerAsyncId = async_id_fields[kDefaultTriggerAsyncId];
  async_id_fields[kDefaultTriggerAsyncId] = triggerAsyncId;
  try {
    return Reflect.apply(block, null, args);
  } finally {
    async_id_fields[kDefaultTriggerAsyncId] = oldDefaultTriggerAsyncId;
  }
}

function initHooksExist() {
  return async_hook_fields[kInit] > 0;
}

function afterHooksExist() {
  return async_hook_fields[kAfter] > 0;
}

function destroyHooksExist() {
  return async_hook_fields[kDestroy] > 0;
}

// Whether any hook of any event is enabled.
function hooksExist() {
  return async_hook_fields[kTotals] > 0;
}

function emitInitScript(asyncId, type, triggerAsyncId, resource) {
  validateAsyncId(asyncId, 'asyncId');
  if (triggerAsyncId !== null) validateAsyncId(triggerAsyncId, 'triggerAsyncId');
  if (async_hook_fields[kCheck] > 0 && (typeof type !== 'string' || type.length <= 0)) {
    throw new ERR_ASYNC_TYPE(type);
  }
  if (async_hook_fields[kInit] === 0) return;
  if (triggerAsyncId === null) triggerAsyncId = getDefaultTriggerAsyncId();
  emitInitNative(asyncId, type, triggerAsyncId, resource);
}

function emitBeforeScript(asyncId, triggerAsyncId) {
  validateAsyncId(asyncId, 'asyncId');
  validateAsyncId(triggerAsyncId, 'triggerAsyncId');
  pushAsyncIds(asyncId, triggerAsyncId);
  if (async_hook_fields[kBefore] > 0) emitBeforeNative(asyncId);
}

function emitAfterScript(asyncId) {
  validateAsyncId(asyncId, 'asyncId');
  if (async_hook_fields[kAfter] > 0) emitAfterNative(asyncId);
  popAsyncIds(asyncId);
}

function emitDestroyScript(asyncId) {
  validateAsyncId(asyncId, 'asyncId');
  if (async_hook_fields[kDestroy] === 0 || asyncId <= 0) return;
  async_wrap.queueDestroyAsyncId(asyncId);
}

function clearAsyncIdStack() {
  async_id_fields[kExecutionAsyncId] = 0;
  async_id_fields[kTriggerAsyncId] = 0;
  async_hook_fields[kStackLength] = 0;
}

function hasAsyncIdStack() {
  return async_hook_fields[kStackLength] > 0;
}

// The twin of the native push, writing the shared stack directly while it has room.
function pushAsyncIds(asyncId, triggerAsyncId) {
  const offset = async_hook_fields[kStackLength];
  if (offset * 2 >= async_wrap.async_ids_stack.length) {
    return pushAsyncIds_(asyncId, triggerAsyncId);
  }
  async_wrap.async_ids_stack[offset * 2] = async_id_fields[kExecutionAsyncId];
  async_wrap.async_ids_stack[offset * 2 + 1] = async_id_fields[kTriggerAsyncId];
  async_hook_fields[kStackLength]++;
  async_id_fields[kExecutionAsyncId] = asyncId;
  async_id_fields[kTriggerAsyncId] = triggerAsyncId;
}

// The twin of the native pop; a mismatch goes to native code, which reports the corruption.
function popAsyncIds(asyncId) {
  const stackLength = async_hook_fields[kStackLength];
  if (stackLength === 0) return false;
  if (async_hook_fields[kCheck] > 0 && async_id_fields[kExecutionAsyncId] !== asyncId) {
    return popAsyncIds_(asyncId);
  }
  const offset = stackLength - 1;
  async_id_fields[kExecutionAsyncId] = async_wrap.async_ids_stack[2 * offset];
  async_id_fields[kTriggerAsyncId] = async_wrap.async_ids_stack[2 * offset + 1];
  async_hook_fields[kStackLength] = offset;
  return offset > 0;
}

function executionAsyncId() {
  return async_id_fields[kExecutionAsyncId];
}

function triggerAsyncId() {
  return async_id_fields[kTriggerAsyncId];
}

module.exports = {
  executionAsyncId,
  triggerAsyncId,
  getHookArrays,
  symbols: {
    async_id_symbol, trigger_async_id_symbol,
    init_symbol, before_symbol, after_symbol, destroy_symbol,
    promise_resolve_symbol, owner_symbol,
  },
  constants: {
    kInit, kBefore, kAfter, kDestroy, kTotals, kPromiseResolve,
  },
  enableHooks,
  disableHooks,
  clearDefaultTriggerAsyncId,
  clearAsyncIdStack,
  hasAsyncIdStack,
  newAsyncId,
  getOrSetAsyncId,
  getDefaultTriggerAsyncId,
  defaultTriggerAsyncIdScope,
  initHooksExist,
  afterHooksExist,
  destroyHooksExist,
  hooksExist,
  emitInit: emitInitScript,
  emitBefore: emitBeforeScript,
  emitAfter: emitAfterScript,
  emitDestroy: emitDestroyScript,
  registerDestroyHook,
};
