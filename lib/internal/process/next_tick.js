'use strict';

// The queue of callbacks that run after the current native-to-script call returns, before the
// event loop continues, and the tick callback that drains it, runs the microtasks and reports
// promise rejections.

exports.setup = setupNextTick;

function setupNextTick(_setupNextTick, _setupPromises) {
  const {
    getDefaultTriggerAsyncId,
    newAsyncId,
    initHooksExist,
    destroyHooksExist,
    emitInit,
    emitBefore,
    emitAfter,
    emitDestroy,
    symbols: { async_id_symbol, trigger_async_id_symbol },
  } = require('internal/async_hooks');
  const emitPromiseRejectionWarnings = require('internal/process/promises').setup(_setupPromises);
  const { ERR_INVALID_CALLBACK } = require('internal/errors').codes;
  const FixedQueue = require('internal/fixed_queue');

  // The tick information shared with native code; the indices match its definition.
  const [tickInfo, runMicrotasks] = _setupNextTick(_tickCallback);
  const kHasScheduled = 0;
  const kHasPromiseRejections = 1;

  const queue = new FixedQueue();

  process.nextTick = nextTick;
  // Native code calls this with the process object as the receiver.
  process._tickCallback = _tickCallback;

  function _tickCallback() {
    let tock;
    do {
      while (tock = queue.shift()) {
        const asyncId = tock[async_id_symbol];
        emitBefore(asyncId, tock[trigger_async_id_symbol]);
        // A throwing callback never gets past this line, so its destroy event is sent first.
        if (destroyHooksExist()) emitDestroy(asyncId);

        const callback = tock.callback;
        const args = tock.args;
        // Spelled-out calls for the lengths nextTick builds most: cheaper than Reflect.apply.
        if (args === undefined) {
          callback();
        } else {
          switch (args.length) {
            case 1: callback(args[0]); break;
            case 2: callback(args[0], args[1]); break;
            case 3: callback(args[0], args[1], args[2]); break;
            case 4: callback(args[0], args[1], args[2], args[3]); break;
            default: Reflect.apply(callback, undefined, args);
          }
        }

        emitAfter(asyncId);
      }
      tickInfo[kHasScheduled] = 0;
      runMicrotasks();
    } while (!queue.isEmpty() || emitPromiseRejectionWarnings());
    tickInfo[kHasPromiseRejections] = 0;
  }

  class TickObject {
    constructor(callback, args, triggerAsyncId) {
      this.callback = callback;
      this.args = args;

      const asyncId = newAsyncId();
      this[async_id_symbol] = asyncId;
      this[trigger_async_id_symbol] = triggerAsyncId;

      if (initHooksExist()) {
        emitInit(asyncId, 'TickObject', triggerAsyncId, this);
      }
    }
  }

  // The argument list is built without a rest parameter, with cases for the common lengths.
  function nextTick(callback) {
    if (typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();

    // Once 'exit' is under way the queue is never drained again; drop the callback.
    if (process._exiting) return;

    let args;
    switch (arguments.length) {
      case 1: break;
      case 2: args = [arguments[1]]; break;
      case 3: args = [arguments[1], arguments[2]]; break;
      case 4: args = [arguments[1], arguments[2], arguments[3]]; break;
      case 5: args = [arguments[1], arguments[2], arguments[3], arguments[4]]; break;
      default:
        args = new Array(arguments.length - 1);
        for (let i = 1; i < arguments.length; i++) args[i - 1] = arguments[i];
    }

    if (queue.isEmpty()) tickInfo[kHasScheduled] = 1;
    queue.push(new TickObject(callback, args, getDefaultTriggerAsyncId()));
  }
}
