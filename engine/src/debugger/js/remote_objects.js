// Values of the debuggee as the protocol describes them (RemoteObject, ObjectPreview and
// property descriptors), the per-session store of the objects handed out by id, and values
// taken from frontends. Debuggee objects are only ever touched through Debugger.Object, which
// reads properties without running getters or proxy traps; what only a built-in can tell (a
// date's text, a map's entries) comes from helpers compiled once into each debuggee global,
// which call the built-ins they saved before any frontend's code ran.
'use strict';

// ----- The object store -----

class ObjectStore {
  constructor() {
    this.nextId = 1;
    this.entries = new Map();
    this.groups = new Map();
  }

  // `kind`: 'value' (a Debugger.Object or a symbol), 'scope' (a Debugger.Environment) or
  // 'entries' (the key/value pairs of a map or set).
  add(value, group, contextId, kind = 'value') {
    const key = `{"injectedScriptId":${contextId || 0},"id":${this.nextId++}}`;
    this.entries.set(key, { value, group, contextId, kind });
    if (group) {
      let members = this.groups.get(group);
      if (!members) this.groups.set(group, (members = new Set()));
      members.add(key);
    }
    return key;
  }

  get(objectId) {
    const entry = this.entries.get(objectId);
    if (entry) return entry;
    this.checkId(objectId);
    throw serverError('Could not find object with given id');
  }

  // Throws unless `objectId` has the form of the ids this store makes.
  checkId(objectId) {
    let parsed;
    try {
      parsed = JSON.parse(objectId);
    } catch (e) {
      parsed = null;
    }
    if (!parsed || typeof parsed !== 'object' || !Number.isInteger(parsed.id)) {
      throw serverError('Invalid remote object id');
    }
  }

  release(objectId) {
    const entry = this.entries.get(objectId);
    if (!entry) return;
    this.entries.delete(objectId);
    const members = entry.group && this.groups.get(entry.group);
    if (members) members.delete(objectId);
  }

  releaseGroup(group) {
    const members = this.groups.get(group);
    if (!members) return;
    for (const key of members) this.entries.delete(key);
    this.groups.delete(group);
  }

  releaseContext(contextId) {
    for (const [key, entry] of this.entries) {
      if (entry.contextId === contextId) this.release(key);
    }
  }

  clear() {
    this.entries.clear();
    this.groups.clear();
  }
}

// ----- Helpers inside debuggee globals -----

const kHelperSource = `(function () {
  'use strict';
  const apply = Reflect.apply;
  const from = Array.from;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const fnText = Function.prototype.toString;
  const dateText = Date.prototype.toString;
  const regexpText = RegExp.prototype.toString;
  const mapEntries = Map.prototype.entries;
  const setValues = Set.prototype.values;
  const size = (proto) => Object.getOwnPropertyDescriptor(proto, 'size').get;
  const mapSize = size(Map.prototype);
  const setSize = size(Set.prototype);
  const bufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const viewLength = Object.getOwnPropertyDescriptor(DataView.prototype, 'byteLength').get;
  const typedLength = Object.getOwnPropertyDescriptor(
    Object.getPrototypeOf(Uint8Array.prototype), 'length').get;
  const valueOf = {
    Number: Number.prototype.valueOf, String: String.prototype.valueOf,
    Boolean: Boolean.prototype.valueOf, Symbol: Symbol.prototype.valueOf,
    BigInt: BigInt.prototype.valueOf,
  };
  const makeError = (name, message) => {
    const Ctor = { EvalError, Error }[name] || Error;
    return new Ctor(message);
  };
  return {
    functionText: (f) => apply(fnText, f, []),
    dateText: (d) => apply(dateText, d, []),
    regexpText: (r) => apply(regexpText, r, []),
    json: (v) => stringify(v),
    parse: (text) => parse(text),
    mapEntries: (m) => from(apply(mapEntries, m, [])),
    setValues: (s) => from(apply(setValues, s, [])),
    mapSize: (m) => apply(mapSize, m, []),
    setSize: (s) => apply(setSize, s, []),
    bufferLength: (b) => apply(bufferLength, b, []),
    viewLength: (v) => apply(viewLength, v, []),
    typedLength: (t) => apply(typedLength, t, []),
    primitive: (o, cls) => apply(valueOf[cls], o, []),
    error: makeError,
    array: (...items) => items,
  };
})()`;

// The helpers of `gw`'s global for this session (Debugger.Objects of the functions).
function helpersOf(session, gw) {
  if (!session.helpers) session.helpers = new WeakMap();
  let helpers = session.helpers.get(gw);
  if (helpers) return helpers;
  helpers = {};
  const made = gw.executeInGlobal(kHelperSource, { url: `${kInternalURLPrefix}helpers` });
  if (made && made.return instanceof Debugger.Object) {
    for (const name of made.return.getOwnPropertyNames()) {
      helpers[name] = made.return.getOwnPropertyDescriptor(name).value;
    }
  }
  session.helpers.set(gw, helpers);
  return helpers;
}

// helper(args...) in the debuggee; `fallback` when it is missing or throws.
function callHelper(session, gw, name, args, fallback) {
  const helper = gw && helpersOf(session, gw)[name];
  if (!helper) return fallback;
  const completion = session.runDebuggee(() => helper.apply(undefined, args));
  return completion && 'return' in completion ? completion.return : fallback;
}

// The global a debuggee object belongs to, for its helpers.
function globalOfObject(session, o, contextId) {
  if (contextId) {
    const gw = session.globalOf(contextId);
    if (gw) return gw;
  }
  try {
    if (o.script && o.script.global) return o.script.global;
  } catch (e) {
    // fall through
  }
  return session.defaultGlobal();
}

// ----- Describing values -----

const kTypedArrayClasses = new Set([
  'Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array',
  'Uint32Array', 'Float32Array', 'Float64Array', 'BigInt64Array', 'BigUint64Array',
]);

const kSubtypes = {
  Array: 'array',
  RegExp: 'regexp',
  Date: 'date',
  Map: 'map',
  Set: 'set',
  WeakMap: 'weakmap',
  WeakSet: 'weakset',
  Promise: 'promise',
  ArrayBuffer: 'arraybuffer',
  SharedArrayBuffer: 'arraybuffer',
  DataView: 'dataview',
  'Map Iterator': 'iterator',
  'Set Iterator': 'iterator',
  'Array Iterator': 'iterator',
  'String Iterator': 'iterator',
  Generator: 'generator',
};

function ownDataValue(o, name) {
  try {
    const descriptor = o.getOwnPropertyDescriptor(name);
    return descriptor && 'value' in descriptor ? descriptor.value : undefined;
  } catch (e) {
    return undefined;
  }
}

// The name of the object's constructor as its prototype chain says, without running code.
function constructorName(o) {
  let proto = o;
  for (let depth = 0; depth < 32 && proto && !proto.isProxy; depth++) {
    const ctor = ownDataValue(proto, 'constructor');
    if (ctor instanceof Debugger.Object && ctor.callable && typeof ctor.name === 'string' &&
        ctor.name) {
      return ctor.name;
    }
    try {
      proto = proto.proto;
    } catch (e) {
      return null;
    }
  }
  return null;
}

function classify(o) {
  if (o.isProxy) return { type: 'object', subtype: 'proxy', className: 'Object' };
  const cls = o.class;
  if (o.callable) return { type: 'function', className: cls === 'Function' ? 'Function' : cls };
  let subtype = kSubtypes[cls];
  if (!subtype && kTypedArrayClasses.has(cls)) subtype = 'typedarray';
  if (!subtype && o.isError) subtype = 'error';
  const className = constructorName(o) || cls;
  const result = { type: 'object', className };
  if (subtype) result.subtype = subtype;
  return result;
}

function numberDescription(n) {
  if (Object.is(n, -0)) return '-0';
  return String(n);
}

function arrayLength(o) {
  const length = ownDataValue(o, 'length');
  return typeof length === 'number' ? length : 0;
}

function errorDescription(session, o) {
  let stack;
  try {
    const completion = session.runDebuggee(() => o.getProperty('stack'));
    stack = completion && completion.return;
  } catch (e) {
    stack = undefined;
  }
  const name = o.errorMessageName ? null : ownDataValue(o, 'name');
  const message = ownDataValue(o, 'message');
  const ctor = constructorName(o) || 'Error';
  const header = typeof message === 'string' && message ? `${ctor}: ${message}` : ctor;
  if (typeof stack === 'string' && stack) return stack;
  return typeof name === 'string' && name ? header.replace(ctor, name) : header;
}

function describeObject(session, o, info, gw) {
  const className = info.className;
  switch (info.subtype) {
    case 'proxy':
      return 'Proxy';
    case 'array':
      return `${className}(${arrayLength(o)})`;
    case 'typedarray':
      return `${className}(${callHelper(session, gw, 'typedLength', [o], 0)})`;
    case 'arraybuffer':
      return `${className}(${callHelper(session, gw, 'bufferLength', [o], 0)})`;
    case 'dataview':
      return `${className}(${callHelper(session, gw, 'viewLength', [o], 0)})`;
    case 'map':
      return `${className}(${callHelper(session, gw, 'mapSize', [o], 0)})`;
    case 'set':
      return `${className}(${callHelper(session, gw, 'setSize', [o], 0)})`;
    case 'date':
      return callHelper(session, gw, 'dateText', [o], className);
    case 'regexp':
      return callHelper(session, gw, 'regexpText', [o], className);
    case 'error':
      return errorDescription(session, o);
    default:
      break;
  }
  if (info.type === 'function') {
    const text = callHelper(session, gw, 'functionText', [o], undefined);
    return typeof text === 'string' ? text : `function ${o.name || ''}() { [native code] }`;
  }
  return className;
}

// The RemoteObject of a debuggee value. options: group, contextId, preview (bool), byValue.
function remoteObject(session, value, options = {}) {
  switch (typeof value) {
    case 'undefined':
      return { type: 'undefined' };
    case 'boolean':
    case 'string':
      return { type: typeof value, value };
    case 'number':
      if (Number.isNaN(value) || !Number.isFinite(value) || Object.is(value, -0)) {
        const text = numberDescription(value);
        return { type: 'number', unserializableValue: text, description: text };
      }
      return { type: 'number', value, description: String(value) };
    case 'bigint':
      return { type: 'bigint', unserializableValue: `${value}n`, description: `${value}n` };
    case 'symbol': {
      const result = { type: 'symbol', description: String(value) };
      if (!options.byValue) {
        result.objectId = session.objects.add(value, options.group, options.contextId);
      }
      return result;
    }
    default:
      break;
  }
  if (value === null) return { type: 'object', subtype: 'null', value: null };
  if (!(value instanceof Debugger.Object)) return { type: 'undefined' };
  const gw = globalOfObject(session, value, options.contextId);
  const info = classify(value);
  if (options.byValue) return valueByJSON(session, value, info, gw);
  const result = { type: info.type };
  if (info.subtype) result.subtype = info.subtype;
  result.className = info.className;
  result.description = describeObject(session, value, info, gw);
  result.objectId = session.objects.add(value, options.group, options.contextId);
  if (options.preview) result.preview = objectPreview(session, value, info, result.description, gw);
  return result;
}

function valueByJSON(session, o, info, gw) {
  const text = callHelper(session, gw, 'json', [o], null);
  if (text === null) throw serverError('Object couldn\'t be returned by value');
  const result = { type: info.type };
  if (info.subtype) result.subtype = info.subtype;
  result.value = typeof text === 'string' ? JSON.parse(text) : undefined;
  return result;
}

// ----- Previews -----

const kPreviewProperties = 5;
const kPreviewIndexes = 100;
const kPreviewEntries = 5;

function isIndex(name) {
  return /^(0|[1-9][0-9]*)$/.test(name) && Number(name) < 4294967295;
}

// The short text a preview shows for a value.
function previewValue(session, value, gw) {
  if (value instanceof Debugger.Object) {
    const info = classify(value);
    const entry = { type: info.type };
    if (info.subtype) entry.subtype = info.subtype;
    if (info.type === 'function') entry.value = '';
    else entry.value = describeObject(session, value, info, gw);
    return entry;
  }
  if (value === null) return { type: 'object', subtype: 'null', value: 'null' };
  const type = typeof value;
  if (type === 'number') return { type, value: numberDescription(value) };
  if (type === 'bigint') return { type, value: `${value}n` };
  return { type, value: String(value) };
}

function primitivePreview(value) {
  const remote = { type: typeof value };
  if (value === null) return { type: 'object', subtype: 'null', description: 'null', overflow: false, properties: [] };
  remote.description = typeof value === 'number' ? numberDescription(value) : String(value);
  remote.overflow = false;
  remote.properties = [];
  return remote;
}

function objectPreview(session, o, info, description, gw, depth = 0) {
  const preview = { type: info.type };
  if (info.subtype) preview.subtype = info.subtype;
  preview.description = description;
  preview.overflow = false;
  preview.properties = [];
  if (info.subtype === 'proxy') return preview;
  let names;
  try {
    names = o.getOwnPropertyNames();
  } catch (e) {
    names = [];
  }
  let indexes = 0;
  let others = 0;
  for (const name of names) {
    const index = isIndex(name);
    if (index ? indexes >= kPreviewIndexes : others >= kPreviewProperties) {
      preview.overflow = true;
      if (indexes >= kPreviewIndexes && others >= kPreviewProperties) break;
      continue;
    }
    let descriptor;
    try {
      descriptor = o.getOwnPropertyDescriptor(name);
    } catch (e) {
      continue;
    }
    if (!descriptor || !descriptor.enumerable) continue;
    if (info.subtype === 'array' && name === 'length') continue;
    let entry;
    if ('value' in descriptor) {
      entry = Object.assign({ name }, previewValue(session, descriptor.value, gw));
    } else {
      entry = { name, type: 'accessor' };
    }
    preview.properties.push(entry);
    if (index) indexes++;
    else others++;
  }
  if ((info.subtype === 'map' || info.subtype === 'set') && depth === 0) {
    preview.entries = previewEntries(session, o, info, gw, preview);
  }
  return preview;
}

function entryPreview(session, value, gw) {
  if (!(value instanceof Debugger.Object)) return primitivePreview(value);
  const info = classify(value);
  return objectPreview(session, value, info, describeObject(session, value, info, gw), gw, 1);
}

// [[key, value], ...] of a map, or [[undefined, value], ...] of a set, as Debugger values.
function collectionEntries(session, o, subtype, gw) {
  const list = callHelper(session, gw, subtype === 'map' ? 'mapEntries' : 'setValues', [o], null);
  if (!(list instanceof Debugger.Object)) return [];
  const entries = [];
  const length = arrayLength(list);
  for (let i = 0; i < length; i++) {
    const item = ownDataValue(list, String(i));
    if (subtype === 'map' && item instanceof Debugger.Object) {
      entries.push([ownDataValue(item, '0'), ownDataValue(item, '1')]);
    } else {
      entries.push([undefined, item]);
    }
  }
  return entries;
}

function previewEntries(session, o, info, gw, preview) {
  const entries = collectionEntries(session, o, info.subtype, gw);
  if (entries.length > kPreviewEntries) preview.overflow = true;
  return entries.slice(0, kPreviewEntries).map(([key, value]) => {
    const entry = {};
    if (info.subtype === 'map') entry.key = entryPreview(session, key, gw);
    entry.value = entryPreview(session, value, gw);
    return entry;
  });
}

// ----- Properties -----

function propertyDescriptor(session, name, descriptor, isOwn, options, symbol) {
  const out = { name };
  if ('value' in descriptor) {
    out.value = remoteObject(session, descriptor.value, options);
    out.writable = !!descriptor.writable;
  } else {
    if (descriptor.get) out.get = remoteObject(session, descriptor.get, options);
    if (descriptor.set) out.set = remoteObject(session, descriptor.set, options);
  }
  out.configurable = !!descriptor.configurable;
  out.enumerable = !!descriptor.enumerable;
  out.isOwn = isOwn;
  if (symbol !== undefined) out.symbol = remoteObject(session, symbol, options);
  return out;
}

function internalProperty(name, value) {
  return { name, value };
}

function functionLocation(session, o) {
  let script;
  try {
    script = o.script;
  } catch (e) {
    script = null;
  }
  if (!script) return null;
  const id = session.scriptIdOfScript(script);
  if (!id) return null;
  return {
    type: 'object',
    subtype: 'internal#location',
    value: { scriptId: id, lineNumber: script.startLine - 1, columnNumber: script.startColumn },
    description: 'Object',
  };
}

function internalProperties(session, o, options, gw) {
  const out = [];
  if (o.isProxy) {
    out.push(internalProperty('[[Handler]]', remoteObject(session, o.proxyHandler, options)));
    out.push(internalProperty('[[Target]]', remoteObject(session, o.proxyTarget, options)));
    out.push(internalProperty('[[IsRevoked]]', { type: 'boolean', value: o.proxyTarget === null }));
    return out;
  }
  if (o.callable) {
    if (o.isBoundFunction) {
      out.push(internalProperty('[[TargetFunction]]',
        remoteObject(session, o.boundTargetFunction, options)));
      out.push(internalProperty('[[BoundThis]]', remoteObject(session, o.boundThis, options)));
      const args = callHelper(session, gw, 'array', o.boundArguments || [], undefined);
      out.push(internalProperty('[[BoundArgs]]', remoteObject(session, args, options)));
    }
    const location = functionLocation(session, o);
    if (location) out.push(internalProperty('[[FunctionLocation]]', location));
    return out;
  }
  const cls = o.class;
  if (cls === 'Number' || cls === 'String' || cls === 'Boolean' || cls === 'Symbol' ||
      cls === 'BigInt') {
    const value = callHelper(session, gw, 'primitive', [o, cls], undefined);
    out.push(internalProperty('[[PrimitiveValue]]', remoteObject(session, value, options)));
  }
  if (o.isPromise) {
    const state = o.promiseState;
    out.push(internalProperty('[[PromiseStatus]]', {
      type: 'string',
      value: state === 'fulfilled' ? 'resolved' : state,
    }));
    let value;
    if (state === 'fulfilled') value = o.promiseValue;
    else if (state === 'rejected') value = o.promiseReason;
    out.push(internalProperty('[[PromiseValue]]', remoteObject(session, value, options)));
  }
  if (cls === 'Map' || cls === 'Set') {
    const subtype = cls === 'Map' ? 'map' : 'set';
    const entries = collectionEntries(session, o, subtype, gw);
    const objectId = session.objects.add({ subtype, entries, gw }, options.group,
      options.contextId, 'entries');
    out.push(internalProperty('[[Entries]]', {
      type: 'object',
      subtype: 'array',
      className: 'Array',
      description: `Array(${entries.length})`,
      objectId,
    }));
  }
  return out;
}

function objectProperties(session, o, params, options, gw) {
  const result = [];
  if (o.isProxy) return result;
  const seen = new Set();
  let holder = o;
  for (let depth = 0; holder && depth < 1000; depth++) {
    const isOwn = depth === 0;
    let names = [];
    let symbols = [];
    try {
      names = holder.getOwnPropertyNames();
      symbols = holder.getOwnPropertySymbols();
    } catch (e) {
      break;
    }
    const keys = names.map((name) => [name, name, undefined])
      .concat(symbols.map((symbol) => [symbol, String(symbol), symbol]));
    for (const [key, name, symbol] of keys) {
      if (seen.has(key)) continue;
      seen.add(key);
      let descriptor;
      try {
        descriptor = holder.getOwnPropertyDescriptor(key);
      } catch (e) {
        continue;
      }
      if (!descriptor) continue;
      const accessor = !('value' in descriptor);
      if (params.accessorPropertiesOnly && !accessor) continue;
      // Inherited data properties are only the object's own business.
      if (!isOwn && !accessor) continue;
      result.push(propertyDescriptor(session, name, descriptor, isOwn, options, symbol));
    }
    if (params.ownProperties || params.accessorPropertiesOnly) {
      if (isOwn && !params.accessorPropertiesOnly) {
        let proto = null;
        try {
          proto = holder.proto;
        } catch (e) {
          proto = null;
        }
        result.push({
          name: '__proto__',
          value: remoteObject(session, proto, options),
          writable: true,
          configurable: true,
          enumerable: false,
          isOwn: true,
        });
      }
      if (params.ownProperties) break;
    }
    try {
      holder = holder.isProxy ? null : holder.proto;
    } catch (e) {
      holder = null;
    }
  }
  return result;
}

function entriesProperties(session, entry, options) {
  const { subtype, entries } = entry.value;
  return entries.map(([key, value], index) => {
    const pair = { type: 'object', subtype: 'internal#entry', className: 'Object' };
    const objectId = session.objects.add({ subtype, entries: [[key, value]], pair: true },
      options.group, options.contextId, 'entries');
    pair.description = subtype === 'map' ? '{…}' : 'Object';
    pair.objectId = objectId;
    return { name: String(index), value: pair, writable: true, configurable: true,
      enumerable: true, isOwn: true };
  });
}

function pairProperties(session, entry, options) {
  const [[key, value]] = entry.value.entries;
  const out = [];
  if (entry.value.subtype === 'map') {
    out.push({ name: 'key', value: remoteObject(session, key, options), writable: true,
      configurable: true, enumerable: true, isOwn: true });
  }
  out.push({ name: 'value', value: remoteObject(session, value, options), writable: true,
    configurable: true, enumerable: true, isOwn: true });
  return out;
}

// ----- Values from frontends -----

// A CallArgument ({value}, {unserializableValue} or {objectId}) as a debuggee value.
function argumentValue(session, argument, gw) {
  if (typeof argument !== 'object' || argument === null) {
    throw serverError('Invalid argument');
  }
  if (argument.objectId !== undefined) {
    const entry = session.objects.get(argument.objectId);
    if (entry.kind === 'scope') return undefined;
    if (entry.kind !== 'value') throw serverError('Could not find object with given id');
    return entry.value;
  }
  if (argument.unserializableValue !== undefined) {
    const text = argument.unserializableValue;
    switch (text) {
      case 'NaN':
        return NaN;
      case 'Infinity':
        return Infinity;
      case '-Infinity':
        return -Infinity;
      case '-0':
        return -0;
      default:
        if (/^-?[0-9]+n$/.test(text)) return BigInt(text.slice(0, -1));
        throw serverError('Couldn\'t parse value object in call argument');
    }
  }
  const value = argument.value;
  if (value === null || typeof value !== 'object') return value;
  // JSON made in the debuggee, so that the value belongs to it.
  return callHelper(session, gw, 'parse', [JSON.stringify(value)], undefined);
}
