// Stand-ins, for the engine shell, of native bindings that several areas' script modules read.
// The brand checks go through the shell's Debugger (a second compartment looking at this one),
// which sees an object's internal class, a promise's state and a proxy's target like the
// runtime's native bindings do.
'use strict';

const debugGlobal = newGlobal({ newCompartment: true });
debugGlobal.parent = globalThis;
debugGlobal.eval(`
  var dbg = new Debugger(parent);
  var gw = dbg.getDebuggees()[0];
  function look(v) { return gw.makeDebuggeeValue(v); }
`);
const look = (v) => debugGlobal.look(v);
const isObjectLike = (v) => (typeof v === 'object' && v !== null) || typeof v === 'function';
const classOf = (v) => (isObjectLike(v) ? look(v).class : undefined);

// Adds to a stand-in binding, creating it when no other stand-in made it first.
function extendBinding(name, props) {
  let binding;
  try {
    binding = process.binding(name);
  } catch (e) {
    binding = {};
    harness.addBinding(name, binding);
  }
  return Object.assign(binding, props);
}

// ---- types ----
const brand = (name) => (v) => classOf(v) === name;
const types = {
  isExternal: () => false,
  isDate: brand('Date'),
  isArgumentsObject: brand('Arguments'),
  isBigIntObject: brand('BigInt'),
  isBooleanObject: brand('Boolean'),
  isNumberObject: brand('Number'),
  isStringObject: brand('String'),
  isSymbolObject: brand('Symbol'),
  isNativeError: (v) => isObjectLike(v) && look(v).isError === true,
  isRegExp: brand('RegExp'),
  isAsyncFunction: (v) => typeof v === 'function' && look(v).isAsyncFunction === true,
  isGeneratorFunction: (v) => typeof v === 'function' && look(v).isGeneratorFunction === true,
  isGeneratorObject: (v) => brand('Generator')(v) || brand('AsyncGenerator')(v),
  isPromise: (v) => isObjectLike(v) && look(v).isPromise === true,
  isMap: brand('Map'),
  isSet: brand('Set'),
  isMapIterator: brand('Map Iterator'),
  isSetIterator: brand('Set Iterator'),
  isWeakMap: brand('WeakMap'),
  isWeakSet: brand('WeakSet'),
  isArrayBuffer: brand('ArrayBuffer'),
  isDataView: brand('DataView'),
  isSharedArrayBuffer: brand('SharedArrayBuffer'),
  isProxy: (v) => isObjectLike(v) && look(v).isProxy === true,
  isWebAssemblyCompiledModule: brand('WebAssembly.Module'),
  isModuleNamespaceObject: brand('ModuleNamespace'),
  isAnyArrayBuffer: (v) => brand('ArrayBuffer')(v) || brand('SharedArrayBuffer')(v),
  isBoxedPrimitive: (v) => ['Number', 'String', 'Boolean', 'BigInt', 'Symbol'].includes(classOf(v)),
};
extendBinding('types', types);

// ---- util ----
// Iterators are previewed from the collection they came from, less the entries already taken.
const iteratorSources = new WeakMap();
const weakSetMembers = new WeakMap();
function trackIterators(Collection, methods) {
  for (const [name, kind] of methods) {
    const original = Collection.prototype[name];
    Object.defineProperty(Collection.prototype, name, {
      value: function(...args) {
        const it = original.apply(this, args);
        iteratorSources.set(it, { source: this, kind, taken: 0 });
        return it;
      },
      writable: true, configurable: true,
    });
  }
  const iterProto = Object.getPrototypeOf(new Collection().entries());
  const next = iterProto.next;
  Object.defineProperty(iterProto, 'next', {
    value: function() {
      const rec = iteratorSources.get(this);
      if (rec) rec.taken++;
      return next.call(this);
    },
    writable: true, configurable: true,
  });
}
trackIterators(Map, [['entries', 'entries'], ['keys', 'keys'], ['values', 'values']]);
trackIterators(Set, [['entries', 'entries'], ['keys', 'values'], ['values', 'values']]);
Object.defineProperty(Map.prototype, Symbol.iterator, { value: Map.prototype.entries });
Object.defineProperty(Set.prototype, Symbol.iterator, { value: Set.prototype.values });
{
  const add = WeakSet.prototype.add;
  Object.defineProperty(WeakSet.prototype, 'add', {
    value: function(v) {
      const r = add.call(this, v);
      const list = weakSetMembers.get(this) || [];
      if (!list.includes(v)) list.push(v);
      weakSetMembers.set(this, list);
      return r;
    },
    writable: true, configurable: true,
  });
  const del = WeakSet.prototype.delete;
  Object.defineProperty(WeakSet.prototype, 'delete', {
    value: function(v) {
      const list = weakSetMembers.get(this);
      if (list && list.includes(v)) list.splice(list.indexOf(v), 1);
      return del.call(this, v);
    },
    writable: true, configurable: true,
  });
}

function previewEntries(value, isIterator) {
  if (!isObjectLike(value)) return undefined;
  let entries;
  let keyValue = false;
  const cls = classOf(value);
  if (cls === 'Map' || cls === 'Set') {
    entries = [];
    const mapLike = cls === 'Map';
    for (const e of (mapLike ? Map : Set).prototype.entries.call(value)) {
      if (mapLike) entries.push(e[0], e[1]);
      else entries.push(e[0]);
    }
    keyValue = mapLike;
  } else if (cls === 'WeakMap') {
    entries = [];
    for (const k of nondeterministicGetWeakMapKeys(value)) entries.push(k, value.get(k));
    keyValue = true;
  } else if (cls === 'WeakSet') {
    entries = (weakSetMembers.get(value) || []).filter((v) => value.has(v));
  } else if (cls === 'Map Iterator' || cls === 'Set Iterator') {
    const rec = iteratorSources.get(value);
    if (!rec) return undefined;
    entries = [];
    const all = [...(cls === 'Map Iterator' ? Map : Set).prototype.entries.call(rec.source)]
      .slice(rec.taken);
    for (const [k, v] of all) {
      if (rec.kind === 'entries' && cls === 'Map Iterator') entries.push(k, v);
      else if (rec.kind === 'values' && cls === 'Map Iterator') entries.push(v);
      else if (rec.kind === 'entries') entries.push(k, v);
      else entries.push(k);
    }
    keyValue = rec.kind === 'entries';
  } else {
    return undefined;
  }
  return arguments.length > 1 ? [entries, keyValue] : entries;
}

const hidden = new WeakMap();
const isIndex = (key) => typeof key === 'string' && /^(0|[1-9][0-9]*)$/.test(key) &&
                         Number(key) < 4294967295;
const propertyFilter = {
  ALL_PROPERTIES: 0, ONLY_WRITABLE: 1, ONLY_ENUMERABLE: 2, ONLY_CONFIGURABLE: 4,
  SKIP_STRINGS: 8, SKIP_SYMBOLS: 16,
};
extendBinding('util', {
  alpn_buffer_private_symbol: 0,
  arrow_message_private_symbol: 1,
  contextify_context_private_symbol: 2,
  contextify_global_private_symbol: 3,
  decorated_private_symbol: 4,
  zapi_env: 5,
  zapi_wrapper: 6,
  sab_lifetimepartner_symbol: 7,
  pushValToArrayMax: 8,
  kPending: 0,
  kFulfilled: 1,
  kRejected: 2,
  getHiddenValue(object, index) {
    const slots = hidden.get(object);
    return slots ? slots[index] : undefined;
  },
  setHiddenValue(object, index, value) {
    const slots = hidden.get(object) || [];
    slots[index] = value;
    hidden.set(object, slots);
    return true;
  },
  getPromiseDetails(value) {
    if (!types.isPromise(value)) return undefined;
    const d = look(value);
    if (d.promiseState === 'pending') return [0, , ];
    const result = d.promiseState === 'fulfilled' ? d.promiseValue : d.promiseReason;
    const raw = isObjectLike(result) || (result && typeof result.unsafeDereference === 'function')
      ? result.unsafeDereference() : result;
    return [d.promiseState === 'fulfilled' ? 1 : 2, raw];
  },
  getProxyDetails(value) {
    if (!types.isProxy(value)) return undefined;
    const d = look(value);
    return [d.proxyTarget.unsafeDereference(), d.proxyHandler.unsafeDereference()];
  },
  safeToString: (value) => String(value),
  previewEntries,
  getOwnNonIndexProperties(object, filter) {
    return Reflect.ownKeys(object).filter((key) => {
      if (isIndex(key)) return false;
      if ((filter & propertyFilter.SKIP_STRINGS) && typeof key === 'string') return false;
      if ((filter & propertyFilter.SKIP_SYMBOLS) && typeof key === 'symbol') return false;
      const desc = Object.getOwnPropertyDescriptor(object, key);
      if ((filter & propertyFilter.ONLY_ENUMERABLE) && !desc.enumerable) return false;
      if ((filter & propertyFilter.ONLY_WRITABLE) && desc.writable === false) return false;
      if ((filter & propertyFilter.ONLY_CONFIGURABLE) && !desc.configurable) return false;
      return true;
    });
  },
  propertyFilter,
  safeGetenv: (name) => process.env[name],
  startSigintWatchdog: () => true,
  stopSigintWatchdog: () => false,
  watchdogHasPendingSigint: () => false,
});

// ---- constants: the signal table of this host ----
extendBinding('constants', {
  os: {
    signals: {
      SIGHUP: 1, SIGINT: 2, SIGQUIT: 3, SIGILL: 4, SIGTRAP: 5, SIGABRT: 6, SIGIOT: 6, SIGBUS: 7,
      SIGFPE: 8, SIGKILL: 9, SIGUSR1: 10, SIGSEGV: 11, SIGUSR2: 12, SIGPIPE: 13, SIGALRM: 14,
      SIGTERM: 15, SIGCHLD: 17, SIGSTKFLT: 16, SIGCONT: 18, SIGSTOP: 19, SIGTSTP: 20,
      SIGTTIN: 21, SIGTTOU: 22, SIGURG: 23, SIGXCPU: 24, SIGXFSZ: 25, SIGVTALRM: 26,
      SIGPROF: 27, SIGWINCH: 28, SIGIO: 29, SIGPOLL: 29, SIGPWR: 30, SIGSYS: 31,
    },
  },
});

// ---- uv: a few names of the error map ----
extendBinding('uv', {
  errmap: new Map([
    [-2, ['ENOENT', 'no such file or directory']],
    [-3, ['ESRCH', 'no such process']],
    [-13, ['EACCES', 'permission denied']],
    [-17, ['EEXIST', 'file already exists']],
    [-22, ['EINVAL', 'invalid argument']],
    [-98, ['EADDRINUSE', 'address already in use']],
    [-111, ['ECONNREFUSED', 'connection refused']],
    [-3008, ['ENOTFOUND', 'getaddrinfo ENOTFOUND']],
  ]),
  UV_EAI_MEMORY: -3006,
  UV_EAI_NODATA: -3007,
  UV_EAI_NONAME: -3008,
});

// ---- buffer: the native half of Buffer ----
const bufferText = require('./buffer-binding');

// ---- the engine layer's V8-style stack capture, which the shell lacks ----
if (typeof Error.captureStackTrace !== 'function') {
  Error.captureStackTrace = function captureStackTrace(obj) {
    const stack = new Error().stack.split('\n').slice(1).join('\n');
    Object.defineProperty(obj, 'stack', { configurable: true, writable: true, value: stack });
  };
}

// ---- internal/errors, until lib/ holds it: coded errors with the registry's common messages ----
{
  const oneOf = (expected, thing) => {
    if (Array.isArray(expected)) {
      const list = expected.map(String);
      if (list.length > 2) return `one of ${thing} ${list.slice(0, -1).join(', ')}, or ${list[list.length - 1]}`;
      if (list.length === 2) return `one of ${thing} ${list[0]} or ${list[1]}`;
      return `of ${thing} ${list[0]}`;
    }
    return `of ${thing} ${String(expected)}`;
  };
  const inspect = (v) => {
    try { return harness.requireBuiltin('util').inspect(v); } catch (e) { return String(v); }
  };
  const messages = {
    ERR_INVALID_ARG_TYPE(name, expected, actual) {
      let determiner = 'must be';
      if (typeof expected === 'string' && expected.startsWith('not ')) {
        determiner = 'must not be';
        expected = expected.slice(4);
      }
      const msg = name.endsWith(' argument')
        ? `The ${name} ${determiner} ${oneOf(expected, 'type')}`
        : `The "${name}" ${name.includes('.') ? 'property' : 'argument'} ${determiner} ${oneOf(expected, 'type')}`;
      return `${msg}. Received type ${typeof actual}`;
    },
    ERR_INVALID_ARG_VALUE(name, value, reason = 'is invalid') {
      let text = inspect(value);
      if (text.length > 128) text = `${text.slice(0, 128)}...`;
      return `The argument '${name}' ${reason}. Received ${text}`;
    },
    ERR_OUT_OF_RANGE(name, range, value) {
      let msg = `The value of "${name}" is out of range.`;
      if (range !== undefined) msg += ` It must be ${range}.`;
      return `${msg} Received ${value}`;
    },
    ERR_INVALID_RETURN_VALUE(input, name, value) {
      const type = value && value.constructor && value.constructor.name
        ? `instance of ${value.constructor.name}` : `type ${typeof value}`;
      return `Expected ${input} to be returned from the "${name}" function but got ${type}.`;
    },
    ERR_ASSERTION: (msg) => msg,
    ERR_AMBIGUOUS_ARGUMENT: (a, b) => `The "${a}" argument is ambiguous. ${b}`,
    ERR_CONSOLE_WRITABLE_STREAM: (name) => `Console expects a writable stream instance for ${name}`,
    ERR_FALSY_VALUE_REJECTION: () => 'Promise was rejected with falsy value',
    ERR_NO_CRYPTO: () => 'Node.js is not compiled with OpenSSL crypto support',
    ERR_UNKNOWN_SIGNAL: (s) => `Unknown signal: ${s}`,
    ERR_MISSING_ARGS: (...names) => `The ${names.map((n) => `"${n}"`).join(', ')} argument must be specified`,
  };
  const bases = {
    ERR_INVALID_ARG_TYPE: TypeError, ERR_INVALID_ARG_VALUE: TypeError, ERR_OUT_OF_RANGE: RangeError,
    ERR_INVALID_RETURN_VALUE: TypeError, ERR_AMBIGUOUS_ARGUMENT: TypeError,
    ERR_CONSOLE_WRITABLE_STREAM: TypeError, ERR_UNKNOWN_SIGNAL: TypeError, ERR_MISSING_ARGS: TypeError,
  };
  const make = (key) => {
    const Base = bases[key] || Error;
    const message = messages[key] || ((...args) => args.join(' '));
    return class extends Base {
      constructor(...args) {
        super(message(...args));
        Object.defineProperty(this, 'code', { value: key, writable: true, configurable: true });
      }
      get name() { return `${Base.name} [${key}]`; }
      set name(v) { Object.defineProperty(this, 'name', { value: v, writable: true, enumerable: true, configurable: true }); }
    };
  };
  const made = Object.create(null);
  const codes = new Proxy({}, {
    get: (t, key) => (typeof key === 'string' && key.startsWith('ERR_')
      ? (made[key] || (made[key] = make(key))) : undefined),
  });
  harness.addModule('internal/errors', {
    codes,
    isStackOverflowError: (e) => e instanceof InternalError && /too much recursion/.test(e.message),
  });
}

// ---- V8-format error stacks, as the runtime's engine layer produces them ----
// "Name: message" then one "    at fn (file:line:col)" line per frame, with
// Error.captureStackTrace, Error.stackTraceLimit and Error.prepareStackTrace.
{
  const nativeStack = Object.getOwnPropertyDescriptor(Error.prototype, 'stack').get;
  const parseFrames = (text) => {
    const frames = [];
    for (const line of String(text).split('\n')) {
      const m = /^(.*)@(.*):(\d+):(\d+)$/.exec(line);
      if (!m) continue;
      const fn = m[1].replace(/[</]+$/, '').replace(/^.*[/<]/, '');
      frames.push({ fn, file: m[2], line: +m[3], column: +m[4] });
    }
    return frames;
  };
  const callSite = (f) => ({
    getFileName: () => f.file,
    getLineNumber: () => f.line,
    getColumnNumber: () => f.column,
    getFunctionName: () => f.fn || null,
    isNative: () => false,
    isEval: () => false,
    toString: () => (f.fn ? `${f.fn} (${f.file}:${f.line}:${f.column})` : `${f.file}:${f.line}:${f.column}`),
  });
  const render = (err, frames) => {
    const limit = Error.stackTraceLimit;
    if (typeof limit === 'number') frames = frames.slice(0, Math.max(0, limit));
    else frames = [];
    if (typeof Error.prepareStackTrace === 'function')
      return Error.prepareStackTrace(err, frames.map(callSite));
    let header;
    try { header = Error.prototype.toString.call(err); } catch (e) { header = '<error>'; }
    return header + frames.map((f) => `\n    at ${callSite(f).toString()}`).join('');
  };
  const define = (obj, value) => Object.defineProperty(obj, 'stack', {
    value, writable: true, configurable: true, enumerable: false,
  });
  Error.stackTraceLimit = 10;
  Object.defineProperty(Error.prototype, 'stack', {
    get() {
      let frames;
      try { frames = parseFrames(nativeStack.call(this)); } catch (e) { return undefined; }
      // Like V8, the frames of the constructors that made the error are not shown.
      const ctorNames = [];
      for (let p = Object.getPrototypeOf(this); p && p !== Object.prototype; p = Object.getPrototypeOf(p)) {
        if (typeof p.constructor === 'function') ctorNames.push(p.constructor.name);
      }
      while (frames.length && ctorNames.includes(frames[0].fn)) frames.shift();
      const text = render(this, frames);
      define(this, text);
      return text;
    },
    set(value) { define(this, value); },
    configurable: true,
  });
  Error.captureStackTrace = function captureStackTrace(obj, fn) {
    let frames = parseFrames(nativeStack.call(new Error()));
    frames.shift();
    if (typeof fn === 'function' && fn.name) {
      const at = frames.findIndex((f) => f.fn === fn.name);
      frames = at === -1 ? [] : frames.slice(at + 1);
    }
    define(obj, render(obj, frames));
  };
}

// ---- script modules that other helpers write, until lib/ holds them ----
{
  const tagGetter = Object.getOwnPropertyDescriptor(
    Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
  const kinds = ['Uint8Array', 'Uint8ClampedArray', 'Uint16Array', 'Uint32Array', 'Int8Array',
                 'Int16Array', 'Int32Array', 'Float32Array', 'Float64Array', 'BigInt64Array',
                 'BigUint64Array'];
  const utilTypes = {
    isArrayBufferView: ArrayBuffer.isView,
    isTypedArray: (v) => tagGetter.call(v) !== undefined,
  };
  for (const kind of kinds) utilTypes[`is${kind}`] = (v) => tagGetter.call(v) === kind;
  harness.addModule('internal/util/types', utilTypes);

  // The shell's module wrapper, whose head precedes a module's first line (in place of the
  // loader, which needs far more than these stand-ins; loader tests restore it).
  harness.replaceModule('internal/modules/cjs/loader', {
    wrapper: ['(function (exports, require, module, process) {', '\n});'],
  });
}

// ---- fs: the file-system binding over an in-memory tree (host files read-only) ----
require('./fs-binding');

// ---- async_wrap: the shared async-hook arrays and the native side of dispatch ----
{
  const constants = {
    kInit: 0, kBefore: 1, kAfter: 2, kDestroy: 3, kPromiseResolve: 4, kTotals: 5, kCheck: 6,
    kStackLength: 7, kExecutionAsyncId: 0, kTriggerAsyncId: 1, kAsyncIdCounter: 2,
    kDefaultTriggerAsyncId: 3,
  };
  const fields = new Uint32Array(8);
  const ids = new Float64Array(4);
  fields[constants.kCheck] = 1;
  // The bootstrap runs as resource 1 with (1, 0) pushed; new ids count up from 2.
  ids[constants.kExecutionAsyncId] = 1;
  ids[constants.kAsyncIdCounter] = 1;
  ids[constants.kDefaultTriggerAsyncId] = -1;
  fields[constants.kStackLength] = 1;
  const binding = {
    constants,
    async_hook_fields: fields,
    async_id_fields: ids,
    async_ids_stack: new Float64Array(32),
    owner_symbol: Symbol('owner'),
    hooks: null,
    promiseHookEnabled: 0,
    destroyHooks: [],
    setupHooks(hooks) {
      if (binding.hooks) throw new Error('setupHooks called twice');
      binding.hooks = hooks;
    },
    pushAsyncIds(asyncId, triggerAsyncId) {
      const offset = fields[constants.kStackLength];
      if (offset * 2 >= binding.async_ids_stack.length) {
        const grown = new Float64Array(binding.async_ids_stack.length * 3 / 2);
        grown.set(binding.async_ids_stack);
        binding.async_ids_stack = grown;
      }
      binding.async_ids_stack[2 * offset] = ids[0];
      binding.async_ids_stack[2 * offset + 1] = ids[1];
      fields[constants.kStackLength] = offset + 1;
      ids[0] = asyncId;
      ids[1] = triggerAsyncId;
    },
    popAsyncIds(asyncId) {
      throw new Error(`async hook stack has become corrupted (actual: ${ids[0]}, expected: ` +
                      `${asyncId})`);
    },
    queueDestroyAsyncId(asyncId) {
      setImmediate(() => binding.hooks.destroy(asyncId));
    },
    registerDestroyHook(target, asyncId, bag) {
      binding.destroyHooks.push({ target, asyncId, bag });
    },
    enablePromiseHook() { binding.promiseHookEnabled++; },
    disablePromiseHook() { binding.promiseHookEnabled--; },
  };
  harness.addBinding('async_wrap', binding);
}

// ---- timer_wrap: native timers on the harness's virtual clock ----
require('./timer-binding');

// ---- config: the build configuration, nothing switched on ----
harness.addBinding('config', {
  hasIntl: false,
  shouldAbortOnUncaughtException: false,
  pendingDeprecation: false,
  experimentalModules: false,
  experimentalVMModules: false,
  experimentalWorker: false,
});

// ---- bytes <-> text in the runtime's encodings (numbered as in `kEncodings`) ----
const kEncodings = ['ascii', 'utf8', 'base64', 'utf16le', 'latin1', 'hex', 'buffer'];
const decodeBytes = (b, enc, start = 0, end = b.length) =>
  bufferText.decode(b, start, end, kEncodings.indexOf(enc));

// ---- the string_decoder binding: decode and flush over the 7-byte state ----
const kMissing = 4, kBuffered = 5, kEnc = 6;
function heldString(state, enc) {
  const s = decodeBytes(state, enc, 0, state[kBuffered]);
  state[kBuffered] = 0;
  return s;
}
harness.addBinding('string_decoder', {
  kIncompleteCharactersStart: 0, kIncompleteCharactersEnd: 4, kMissingBytes: kMissing,
  kBufferedBytes: kBuffered, kEncodingField: kEnc, kNumFields: 7, kSize: 7, encodings: kEncodings,
  decode(state, view) {
    let b = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    const enc = kEncodings[state[kEnc]];
    if (enc !== 'utf8' && enc !== 'utf16le' && enc !== 'base64') return decodeBytes(b, enc);
    let prefix = '';
    if (state[kMissing] > 0) {
      if (enc === 'utf8') {
        for (let i = 0; i < Math.min(state[kMissing], b.length); i++) {
          if ((b[i] & 0xc0) !== 0x80) {
            state[kMissing] = 0;
            state[kBuffered] = 1;
            b = b.subarray(i);
            break;
          }
        }
      }
      const take = Math.min(state[kMissing], b.length);
      state.set(b.subarray(0, take), state[kBuffered]);
      state[kMissing] -= take;
      state[kBuffered] += take;
      b = b.subarray(take);
      if (state[kMissing] === 0) prefix = heldString(state, enc);
    }
    if (b.length === 0) return prefix;
    let held = 0, missing = 0;
    if (enc === 'utf16le') {
      if (b.length % 2 === 1) { held = 1; missing = 1; }
      else if ((b[b.length - 1] & 0xfc) === 0xd8) { held = 2; missing = 2; }
    } else if (enc === 'base64') {
      held = b.length % 3;
      if (held) missing = 3 - held;
    } else if (b[b.length - 1] & 0x80) {
      let i = b.length - 1, count = 1;
      while (i > 0 && count < 4 && (b[i] & 0xc0) === 0x80) { i--; count++; }
      const lead = b[i];
      const len = (lead & 0xe0) === 0xc0 ? 2 : (lead & 0xf0) === 0xe0 ? 3 : (lead & 0xf8) === 0xf0 ? 4 : 0;
      if (len > count && (lead & 0xc0) !== 0x80) { held = count; missing = len - count; }
    }
    state.set(b.subarray(b.length - held), 0);
    state[kBuffered] = held;
    state[kMissing] = missing;
    return prefix + decodeBytes(b, enc, 0, b.length - held);
  },
  flush(state) {
    const enc = kEncodings[state[kEnc]];
    if (enc === 'utf16le' && state[kBuffered] % 2 === 1) { state[kBuffered]--; state[kMissing]--; }
    if (state[kBuffered] === 0) return '';
    state[kMissing] = 0;
    return heldString(state, enc);
  },
});

// ---- icu: display width by a few ranges (control and combining 0, East Asian wide 2) ----
{
  const wide = [[0x1100, 0x115f], [0x2e80, 0x303e], [0x3041, 0x33ff], [0x3400, 0x4dbf],
                [0x4e00, 0x9fff], [0xa000, 0xa4cf], [0xac00, 0xd7a3], [0xf900, 0xfaff],
                [0xfe30, 0xfe4f], [0xff00, 0xff60], [0xffe0, 0xffe6], [0x1f300, 0x1f64f],
                [0x1f900, 0x1f9ff], [0x20000, 0x3fffd]];
  const width = (cp) => {
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || (cp >= 0x300 && cp <= 0x36f) || cp === 0x200b) return 0;
    return wide.some(([lo, hi]) => cp >= lo && cp <= hi) ? 2 : 1;
  };
  harness.addBinding('icu', {
    getStringWidth(value) {
      if (typeof value === 'number') return width(value >>> 0);
      let total = 0;
      for (const ch of String(value)) total += width(ch.codePointAt(0));
      return total;
    },
  });
}

// ---- stream_wrap and uv for the native stream glue: request classes, EOF, socket errors ----
{
  class WriteWrap {}
  class ShutdownWrap {}
  extendBinding('stream_wrap', { WriteWrap, ShutdownWrap });
  const uv = process.binding('uv');
  uv.UV_EOF = -4095;
  uv.UV_EBADF = -9;
  uv.UV_EINVAL = -22;
  uv.UV_EADDRINUSE = -98;
  for (const [code, name, text] of [
    [-4095, 'EOF', 'end of file'], [-9, 'EBADF', 'bad file descriptor'],
    [-32, 'EPIPE', 'broken pipe'], [-104, 'ECONNRESET', 'connection reset by peer'],
    [-105, 'ENOBUFS', 'no buffer space available'], [-3007, 'EAI_NODATA', 'no address'],
  ]) uv.errmap.set(code, [name, text]);
}
