// Evaluation without side effects (throwOnSideEffect), which frontends use for previews and
// completion while the user types. The expression runs under the hooks of a Debugger of its own
// (one per session, beside the session's, with the same debuggees): entering a script function
// other than the evaluation's own code, calling a native outside the global's list of built-ins
// that change nothing, calling a setter, or reaching an instruction of the evaluation's own code
// that writes outside its locals ends the evaluation, which is then answered with the EvalError
// V8 gives. The list holds the global's own built-ins, found where the global keeps them.
'use strict';

// The built-ins that change nothing they are called on, by where they live in a global:
// functions, and the getters of accessors, of each holder's own properties. Whatever runs a
// regular expression is left out (it writes the expression's lastIndex), and so is every
// method that changes its receiver, an iterator's next among them: the expression cannot tell
// an iterator it made from one the application holds.
const kSideEffectFreeSource = `(function () {
  'use strict';
  const proto = Object.getPrototypeOf;
  const typedArray = proto(Int8Array);
  const holders = [
    [globalThis, ['decodeURI', 'decodeURIComponent', 'encodeURI', 'encodeURIComponent', 'escape',
      'unescape', 'isFinite', 'isNaN', 'parseFloat', 'parseInt', 'Array', 'ArrayBuffer', 'BigInt',
      'BigInt64Array', 'BigUint64Array', 'Boolean', 'DataView', 'Date', 'Error', 'EvalError',
      'Float32Array', 'Float64Array', 'Int8Array', 'Int16Array', 'Int32Array', 'Map', 'Number',
      'Object', 'RangeError', 'ReferenceError', 'RegExp', 'Set', 'String', 'Symbol',
      'SyntaxError', 'TypeError', 'Uint8Array', 'Uint8ClampedArray', 'Uint16Array',
      'Uint32Array', 'URIError', 'WeakMap', 'WeakSet']],
    [Object, ['create', 'entries', 'fromEntries', 'getOwnPropertyDescriptor',
      'getOwnPropertyDescriptors', 'getOwnPropertyNames', 'getOwnPropertySymbols',
      'getPrototypeOf', 'is', 'isExtensible', 'isFrozen', 'isSealed', 'keys', 'values']],
    [Object.prototype, ['hasOwnProperty', 'isPrototypeOf', 'propertyIsEnumerable',
      'toLocaleString', 'toString', 'valueOf', '__lookupGetter__', '__lookupSetter__',
      '__proto__']],
    [Function.prototype, ['apply', 'bind', 'call', 'toString', Symbol.hasInstance]],
    [Array, ['from', 'isArray', 'of']],
    [Array.prototype, ['at', 'concat', 'entries', 'every', 'filter', 'find', 'findIndex',
      'findLast', 'findLastIndex', 'flat', 'flatMap', 'forEach', 'includes', 'indexOf', 'join',
      'keys', 'lastIndexOf', 'map', 'reduce', 'reduceRight', 'slice', 'some', 'toLocaleString',
      'toString', 'values', Symbol.iterator]],
    [String, ['fromCharCode', 'fromCodePoint', 'raw']],
    [String.prototype, ['at', 'charAt', 'charCodeAt', 'codePointAt', 'concat', 'endsWith',
      'includes', 'indexOf', 'lastIndexOf', 'localeCompare', 'normalize', 'padEnd', 'padStart',
      'repeat', 'slice', 'startsWith', 'substr', 'substring', 'toLocaleLowerCase',
      'toLocaleUpperCase', 'toLowerCase', 'toString', 'toUpperCase', 'trim', 'trimEnd',
      'trimStart', 'trimLeft', 'trimRight', 'valueOf', Symbol.iterator]],
    [Number, ['isFinite', 'isInteger', 'isNaN', 'isSafeInteger', 'parseFloat', 'parseInt']],
    [Number.prototype, ['toExponential', 'toFixed', 'toLocaleString', 'toPrecision', 'toString',
      'valueOf']],
    [Boolean.prototype, ['toString', 'valueOf']],
    [Symbol, ['keyFor']],
    [Symbol.prototype, ['description', 'toString', 'valueOf', Symbol.toPrimitive]],
    [BigInt, ['asIntN', 'asUintN']],
    [BigInt.prototype, ['toLocaleString', 'toString', 'valueOf']],
    [Math, Object.getOwnPropertyNames(Math).filter((name) => name !== 'random')],
    [JSON, ['parse', 'stringify']],
    [Date, ['now', 'parse', 'UTC']],
    [Date.prototype, Object.getOwnPropertyNames(Date.prototype)
      .filter((name) => /^(get|to|valueOf$)/.test(name)).concat([Symbol.toPrimitive])],
    [RegExp.prototype, ['dotAll', 'flags', 'global', 'hasIndices', 'ignoreCase', 'multiline',
      'source', 'sticky', 'toString', 'unicode']],
    [Map.prototype, ['entries', 'forEach', 'get', 'has', 'keys', 'size', 'values',
      Symbol.iterator]],
    [Set.prototype, ['entries', 'forEach', 'has', 'keys', 'size', 'values', Symbol.iterator]],
    [WeakMap.prototype, ['get', 'has']],
    [WeakSet.prototype, ['has']],
    [ArrayBuffer, ['isView']],
    [ArrayBuffer.prototype, ['byteLength', 'slice']],
    [typedArray, ['from', 'of']],
    [typedArray.prototype, ['at', 'buffer', 'byteLength', 'byteOffset', 'entries', 'every',
      'filter', 'find', 'findIndex', 'findLast', 'findLastIndex', 'forEach', 'includes',
      'indexOf', 'join', 'keys', 'lastIndexOf', 'length', 'map', 'reduce', 'reduceRight',
      'slice', 'some', 'subarray', 'toLocaleString', 'toString', 'values', Symbol.iterator,
      Symbol.toStringTag]],
    [DataView.prototype, Object.getOwnPropertyNames(DataView.prototype)
      .filter((name) => /^(get|buffer$|byte)/.test(name))],
    [Error.prototype, ['stack', 'toString']],
    // The runtime gives each error its own stack accessor, the same for all.
    [new Error(), ['stack']],
    [Reflect, ['apply', 'construct', 'get', 'getOwnPropertyDescriptor', 'getPrototypeOf', 'has',
      'isExtensible', 'ownKeys']],
  ];
  const out = [];
  for (const [holder, keys] of holders) {
    for (const key of keys) {
      const descriptor = Object.getOwnPropertyDescriptor(holder, key);
      if (!descriptor) continue;
      if (typeof descriptor.value === 'function') out.push(descriptor.value);
      if (descriptor.get) out.push(descriptor.get);
    }
  }
  return out;
})()`;

const kSideEffectMessage = 'Possible side-effect in debug-evaluate';

Object.assign(Session.prototype, {
  // The Debugger of evaluations without side effects, with the session Debugger's debuggees.
  // They are removed again after each evaluation, so that it keeps no global in debug mode
  // once the session's Debugger lets it go.
  sideEffectDebugger() {
    if (!this.sideDbg) {
      this.sideDbg = new Debugger();
      this.sideAllowed = new WeakMap();
    }
    for (const gw of this.debugger().getDebuggees()) {
      this.sideDbg.addDebuggee(gw.unsafeDereference());
    }
    return this.sideDbg;
  },

  // The side Debugger's objects of the built-ins of `gw`'s global that change nothing.
  sideEffectFree(gw, sideGw) {
    let allowed = this.sideAllowed.get(gw);
    if (allowed) return allowed;
    allowed = new Set();
    const made = this.runDebuggee(() => gw.executeInGlobal(kSideEffectFreeSource,
      { url: `${kInternalURLPrefix}side-effect-free` }));
    const list = made && made.return instanceof Debugger.Object ? made.return : null;
    for (let i = 0, length = list ? arrayLength(list) : 0; i < length; i++) {
      const fn = ownDataValue(list, String(i));
      if (fn instanceof Debugger.Object) {
        allowed.add(sideGw.makeDebuggeeValue(fn.unsafeDereference()));
      }
    }
    for (const fn of host.engineErrorConstructors(gw.unsafeDereference()) || []) {
      allowed.add(sideGw.makeDebuggeeValue(fn));
    }
    this.sideAllowed.set(gw, allowed);
    return allowed;
  },

  // Runs `run(target, view, call)` for an evaluation in `gw`'s global and returns
  // {completion, refused}, the completion in the session's values. Without `noSideEffects`
  // target is gw; with it, target is the side Debugger's view of gw, view() turns the
  // session's values, frames and bindings into the side Debugger's, and a side effect ends
  // the evaluation with refused set (its completion then null). call(fn, receiver, args)
  // calls a function of target's: the engine watches native calls only in evaluations, not
  // in Debugger.Object calls, so under the hooks it is one.
  evaluateIn(gw, noSideEffects, run) {
    if (!noSideEffects) {
      const apply = (fn, receiver, args) => fn.apply(receiver, args);
      return { completion: run(gw, (value) => value, apply), refused: false };
    }
    const side = this.sideEffectDebugger();
    const sideGw = side.addDebuggee(gw.unsafeDereference());
    const allowed = this.sideEffectFree(gw, sideGw);
    const view = (value) => this.sideView(side, sideGw, value);
    const call = (fn, receiver, args) => {
      const bindings = { f: fn, r: receiver };
      args.forEach((arg, i) => { bindings[`a${i}`] = arg; });
      const list = args.map((arg, i) => `, a${i}`).join('');
      return sideGw.executeInGlobalWithBindings(`f.call(r${list})`, bindings,
        { url: `${kInternalURLPrefix}call` });
    };
    // The evaluation's own code: global and eval frames can only be its (what could run
    // another script is refused first), and the functions it made share their sources.
    const own = new Set();
    let refused = false;
    const refuse = () => {
      refused = true;
      return null;
    };
    // A hook that fails refuses: the engine would otherwise go on as if it had allowed.
    const guarded = (fn) => function (...args) {
      try {
        return fn.apply(this, args);
      } catch (e) {
        return refuse();
      }
    };
    side.onEnterFrame = guarded((frame) => {
      const source = frame.script.source;
      if (frame.type === 'global' || frame.type === 'eval') own.add(source);
      else if (!own.has(source)) return refuse();
      const effectful = frame.script.getEffectfulOffsets();
      if (effectful.length) {
        const offsets = new Set(effectful);
        frame.onStep = guarded(function () {
          return offsets.has(this.offset) ? refuse() : undefined;
        });
      }
      return undefined;
    });
    side.onNativeCall = guarded((callee, reason) =>
      (reason !== 'set' && allowed.has(callee) ? undefined : refuse()));
    let completion;
    this.quietScripts++;
    try {
      completion = this.runDebuggee(() => run(sideGw, view, call));
    } finally {
      this.quietScripts--;
      side.onEnterFrame = undefined;
      side.onNativeCall = undefined;
      side.removeAllDebuggees();
    }
    if (refused || completion === null) return { completion: null, refused };
    const back = (value) => (value instanceof Debugger.Object
      ? gw.makeDebuggeeValue(value.unsafeDereference())
      : value);
    return {
      completion: 'return' in completion ? { return: back(completion.return) }
        : { throw: back(completion.throw) },
      refused: false,
    };
  },

  // The side Debugger's object, frame or bindings for the session's.
  sideView(side, sideGw, value) {
    if (value instanceof Debugger.Object) {
      return sideGw.makeDebuggeeValue(value.unsafeDereference());
    }
    if (value instanceof Debugger.Frame) {
      // Both Debuggers see the same frames, in the same order from the newest.
      let depth = 0;
      for (let f = this.dbg.getNewestFrame(); f && f !== value; f = f.older) depth++;
      let frame = side.getNewestFrame();
      for (let i = 0; frame && i < depth; i++) frame = frame.older;
      if (!frame || frame.offset !== value.offset) throw serverError('Could not find call frame');
      return frame;
    }
    if (value !== null && typeof value === 'object') {
      const out = {};
      for (const name of Object.keys(value)) out[name] = this.sideView(side, sideGw, value[name]);
      return out;
    }
    return value;
  },

  // The V8 answer of an evaluation refused for a side effect.
  sideEffectResult(gw, contextId, group) {
    const error = callHelper(this, gw, 'error', ['EvalError', kSideEffectMessage], undefined);
    let result;
    if (error instanceof Debugger.Object) {
      result = remoteObject(this, error, { group, contextId });
    } else {
      result = { type: 'object', subtype: 'error', className: 'EvalError' };
    }
    result.description = `EvalError: ${kSideEffectMessage}`;
    return { result, exceptionDetails: this.exceptionDetails(error, result, contextId) };
  },
});
