'use strict';

// util.inspect and util.format: the text of any value, as the console, assertion messages and
// the error registry show it. Kept apart from the util module so that the error registry can
// format its messages without loading util (which itself needs the error registry).

const errors = require('internal/errors');
const { ERR_INVALID_ARG_TYPE } = errors.codes;
const { internalBinding } = require('internal/bootstrap/loaders');
const {
  getPromiseDetails,
  getProxyDetails,
  isSandboxMirrorGetter,
  kPending,
  kRejected,
  previewEntries,
} = process.binding('util');
const types = internalBinding('types');
Object.assign(types, require('internal/util/types'));
const {
  isAnyArrayBuffer,
  isArgumentsObject,
  isArrayBuffer,
  isBigIntObject,
  isBooleanObject,
  isBoxedPrimitive,
  isDataView,
  isDate,
  isExternal,
  isMap,
  isMapIterator,
  isModuleNamespaceObject,
  isNumberObject,
  isPromise,
  isRegExp,
  isSet,
  isSetIterator,
  isStringObject,
  isTypedArray,
  isWeakMap,
  isWeakSet,
} = types;
const {
  customInspectSymbol,
  deprecate,
  isError,
  join,
  removeColors,
} = require('internal/util');

// Intrinsics captured at load: later changes to the prototypes do not change inspection.
const uncurryThis = (fn) => Function.prototype.call.bind(fn);
const propertyIsEnumerable = uncurryThis(Object.prototype.propertyIsEnumerable);
const regExpToString = uncurryThis(RegExp.prototype.toString);
const dateToISOString = uncurryThis(Date.prototype.toISOString);
const errorToString = uncurryThis(Error.prototype.toString);
const bigIntValueOf = uncurryThis(BigInt.prototype.valueOf);
const booleanValueOf = uncurryThis(Boolean.prototype.valueOf);
const numberValueOf = uncurryThis(Number.prototype.valueOf);
const symbolValueOf = uncurryThis(Symbol.prototype.valueOf);
const stringValueOf = uncurryThis(String.prototype.valueOf);
const setValues = uncurryThis(Set.prototype.values);
const mapEntries = uncurryThis(Map.prototype.entries);
const dateGetTime = uncurryThis(Date.prototype.getTime);

const inspectDefaultOptions = Object.seal({
  showHidden: false,
  depth: 2,
  colors: false,
  customInspect: true,
  showProxy: false,
  maxArrayLength: 100,
  breakLength: 60,
  compact: true,
});

const kObjectType = 0;
const kArrayType = 1;
const kArrayExtrasType = 2;

const kWeak = 0;
const kIterator = 1;
const kMapEntries = 2;

const strEscapeSequencesRegExp = /[\x00-\x1f\x27\x5c]/;
const strEscapeSequencesReplacer = /[\x00-\x1f\x27\x5c]/g;
const keyStrRegExp = /^[a-zA-Z_][a-zA-Z_0-9]*$/;
const numberRegExp = /^(0|[1-9][0-9]*)$/;

// Line-splitting expressions for long strings, one per line length.
const readableRegExps = {};

const MIN_LINE_LENGTH = 16;

// Escapes for quoted strings, indexed by character code.
const meta = [];
for (let code = 0; code < 32; code++) meta[code] = `\\u${code.toString(16).padStart(4, '0')}`;
meta[8] = '\\b';
meta[9] = '\\t';
meta[10] = '\\n';
meta[12] = '\\f';
meta[13] = '\\r';
meta[39] = "\\'";
meta[92] = '\\\\';

const escapeFn = (str) => meta[str.charCodeAt(0)];

function strEscape(str) {
  // The common case: short and nothing to escape.
  if (str.length < 5000 && !strEscapeSequencesRegExp.test(str)) return `'${str}'`;
  if (str.length > 100) return `'${str.replace(strEscapeSequencesReplacer, escapeFn)}'`;
  let result = '';
  let last = 0;
  for (let i = 0; i < str.length; i++) {
    const point = str.charCodeAt(i);
    if (point === 39 || point === 92 || point < 32) {
      result += last === i ? meta[point] : `${str.slice(last, i)}${meta[point]}`;
      last = i + 1;
    }
  }
  if (last === 0) result = str;
  else if (last !== str.length) result += str.slice(last);
  return `'${result}'`;
}

// The escape table applied without quotes, for bracketed key names.
function escapeBare(str) {
  return str.replace(strEscapeSequencesReplacer, escapeFn);
}

function stylizeWithColor(str, styleType) {
  const style = inspect.styles[styleType];
  if (style !== undefined) {
    const color = inspect.colors[style];
    return `\u001b[${color[0]}m${str}\u001b[${color[1]}m`;
  }
  return str;
}

function stylizeNoColor(str) {
  return str;
}

function inspect(value, opts) {
  const ctx = {
    seen: [],
    stylize: stylizeNoColor,
    showHidden: inspectDefaultOptions.showHidden,
    depth: inspectDefaultOptions.depth,
    colors: inspectDefaultOptions.colors,
    customInspect: inspectDefaultOptions.customInspect,
    showProxy: inspectDefaultOptions.showProxy,
    maxArrayLength: inspectDefaultOptions.maxArrayLength,
    breakLength: inspectDefaultOptions.breakLength,
    compact: inspectDefaultOptions.compact,
    indentationLvl: 0,
  };
  // Old callers pass depth and colors positionally after showHidden.
  if (arguments.length > 2) {
    if (arguments[2] !== undefined) ctx.depth = arguments[2];
    if (arguments.length > 3 && arguments[3] !== undefined) ctx.colors = arguments[3];
  }
  if (typeof opts === 'boolean') {
    ctx.showHidden = opts;
  } else if (opts) {
    const optKeys = Object.keys(opts);
    for (let i = 0; i < optKeys.length; i++) ctx[optKeys[i]] = opts[optKeys[i]];
  }
  if (ctx.colors) ctx.stylize = stylizeWithColor;
  if (ctx.maxArrayLength === null) ctx.maxArrayLength = Infinity;
  return formatValue(ctx, value, ctx.depth);
}
inspect.custom = customInspectSymbol;

Object.defineProperty(inspect, 'defaultOptions', {
  get() {
    return inspectDefaultOptions;
  },
  set(options) {
    if (options === null || typeof options !== 'object')
      throw new ERR_INVALID_ARG_TYPE('options', 'Object', options);
    const optKeys = Object.keys(options);
    for (let i = optKeys.length - 1; i >= 0; i--)
      inspectDefaultOptions[optKeys[i]] = options[optKeys[i]];
  },
});

inspect.colors = Object.assign(Object.create(null), {
  bold: [1, 22],
  italic: [3, 23],
  underline: [4, 24],
  inverse: [7, 27],
  white: [37, 39],
  grey: [90, 39],
  black: [30, 39],
  blue: [34, 39],
  cyan: [36, 39],
  green: [32, 39],
  magenta: [35, 39],
  red: [31, 39],
  yellow: [33, 39],
});

// Colours by style type. Plain property keys stay uncoloured, so `name` has no entry.
inspect.styles = Object.assign(Object.create(null), {
  special: 'cyan',
  number: 'yellow',
  bigint: 'yellow',
  boolean: 'yellow',
  undefined: 'grey',
  null: 'bold',
  string: 'green',
  symbol: 'green',
  date: 'magenta',
  regexp: 'red',
});

// What scripts see as util.inspect (an application may have replaced it): an object whose
// legacy `inspect` method is that function is not asked to inspect itself.
function currentInspect() {
  return require('util').inspect;
}

let legacyInspectWarning;
function legacyInspect(fn) {
  // One code, so the warning appears once whichever object triggers it.
  legacyInspectWarning = deprecate(function(...args) { return Reflect.apply(fn, this, args); },
                                   'Custom inspection function on Objects via .inspect() ' +
                                   'is deprecated', 'DEP0079');
  return legacyInspectWarning;
}

function formatValue(ctx, value, recurseTimes) {
  if (typeof value !== 'object' && typeof value !== 'function')
    return formatPrimitive(ctx.stylize, value, ctx);
  if (value === null) return ctx.stylize('null', 'null');

  if (ctx.showProxy) {
    const proxy = getProxyDetails(value);
    if (proxy !== undefined) {
      if (recurseTimes != null) {
        if (recurseTimes < 0) return ctx.stylize('Proxy [Array]', 'special');
        recurseTimes -= 1;
      }
      ctx.indentationLvl += 2;
      const res = [formatValue(ctx, proxy[0], recurseTimes), formatValue(ctx, proxy[1], recurseTimes)];
      ctx.indentationLvl -= 2;
      return `Proxy ${reduceToSingleString(ctx, res, '', ['[', ']'])}`;
    }
  }

  if (ctx.customInspect) {
    const inspectExport = currentInspect();
    let maybeCustom = value[customInspectSymbol];
    if (!maybeCustom && typeof value.inspect === 'function' && value.inspect !== inspectExport)
      maybeCustom = legacyInspect(value.inspect);
    if (typeof maybeCustom === 'function' && maybeCustom !== inspectExport &&
        !(value.constructor && value.constructor.prototype === value)) {
      const ret = maybeCustom.call(value, recurseTimes, ctx);
      if (ret !== value) {
        if (typeof ret !== 'string') return formatValue(ctx, ret, recurseTimes);
        return ret;
      }
    }
  }

  if (ctx.seen.includes(value)) return ctx.stylize('[Circular]', 'special');

  return formatRaw(ctx, value, recurseTimes);
}

function getConstructorName(obj) {
  while (obj) {
    const descriptor = Object.getOwnPropertyDescriptor(obj, 'constructor');
    if (descriptor !== undefined && typeof descriptor.value === 'function' &&
        descriptor.value.name !== '') {
      return descriptor.value.name;
    }
    obj = Object.getPrototypeOf(obj);
  }
  return '';
}

function getPrefix(constructor, tag, fallback) {
  if (constructor !== '') {
    if (tag !== '' && constructor !== tag) return `${constructor} [${tag}] `;
    return `${constructor} `;
  }
  if (tag !== '') return `[${tag}] `;
  if (fallback !== undefined) return `${fallback} `;
  return '';
}

function getKeys(ctx, value) {
  let keys;
  let symbols = Object.getOwnPropertySymbols(value);
  if (ctx.showHidden) {
    keys = Object.getOwnPropertyNames(value);
  } else {
    try {
      keys = Object.keys(value);
    } catch (err) {
      // A namespace with uninitialised bindings cannot be listed the usual way.
      if (!(err instanceof ReferenceError && isModuleNamespaceObject(value))) throw err;
      keys = Object.getOwnPropertyNames(value);
    }
    if (symbols.length !== 0) symbols = symbols.filter((key) => propertyIsEnumerable(value, key));
  }
  return { keys, symbols };
}

const typedArrayKinds = [
  ['isUint8Array', Uint8Array], ['isUint8ClampedArray', Uint8ClampedArray],
  ['isUint16Array', Uint16Array], ['isUint32Array', Uint32Array], ['isInt8Array', Int8Array],
  ['isInt16Array', Int16Array], ['isInt32Array', Int32Array], ['isFloat32Array', Float32Array],
  ['isFloat64Array', Float64Array], ['isBigInt64Array', BigInt64Array],
  ['isBigUint64Array', BigUint64Array],
];

// A collection whose iterator is gone (its prototype was replaced or removed) is rebuilt as an
// ordinary one holding the same entries and own properties, and that is shown instead.
function rebuildWithoutIterator(value) {
  let rebuilt;
  if (isTypedArray(value)) {
    let Kind = Uint8Array;
    for (const [check, ctor] of typedArrayKinds) {
      if (types[check](value)) {
        Kind = ctor;
        break;
      }
    }
    rebuilt = new Kind(value);
  } else if (isSet(value)) {
    rebuilt = new Set(setValues(value));
  } else if (isMap(value)) {
    rebuilt = new Map(mapEntries(value));
  } else if (Array.isArray(value)) {
    rebuilt = new Array(value.length);
  } else {
    return undefined;
  }
  Object.defineProperties(rebuilt, Object.getOwnPropertyDescriptors(value));
  return rebuilt;
}

function formatRaw(ctx, value, recurseTimes) {
  let { keys, symbols } = getKeys(ctx, value);
  const keyLength = keys.length + symbols.length;

  const constructor = getConstructorName(value);
  let tag = value[Symbol.toStringTag];
  if (typeof tag !== 'string') tag = '';

  let base = '';
  let formatter = formatObject;
  let braces;
  let noIterator = true;
  let extra;
  let extrasType = kObjectType;

  if (value[Symbol.iterator]) {
    noIterator = false;
    if (Array.isArray(value)) {
      const prefix = getPrefix(constructor, tag);
      braces = [`${prefix === 'Array ' ? '' : prefix}[`, ']'];
      if (value.length === 0 && keyLength === 0) return `${braces[0]}]`;
      extrasType = kArrayExtrasType;
      formatter = formatArray;
    } else if (isSet(value)) {
      const prefix = getPrefix(constructor, tag);
      if (value.size === 0 && keyLength === 0) return `${prefix}{}`;
      braces = [`${prefix}{`, '}'];
      formatter = formatSet;
    } else if (isMap(value)) {
      const prefix = getPrefix(constructor, tag);
      if (value.size === 0 && keyLength === 0) return `${prefix}{}`;
      braces = [`${prefix}{`, '}'];
      formatter = formatMap;
    } else if (isTypedArray(value)) {
      braces = [`${getPrefix(constructor, tag)}[`, ']'];
      if (value.length === 0 && keyLength === 0 && !ctx.showHidden) return `${braces[0]}]`;
      formatter = formatTypedArray;
      extrasType = kArrayExtrasType;
    } else if (isMapIterator(value)) {
      braces = [`[${tag}] {`, '}'];
      formatter = formatMapIterator;
    } else if (isSetIterator(value)) {
      braces = [`[${tag}] {`, '}'];
      formatter = formatSetIterator;
    } else {
      noIterator = true;
    }
  }

  if (noIterator) {
    braces = ['{', '}'];
    if (constructor === 'Object') {
      if (isArgumentsObject(value)) {
        if (keyLength === 0) return '[Arguments] {}';
        braces[0] = '[Arguments] {';
      } else if (tag !== '') {
        braces[0] = `${getPrefix(constructor, tag)}{`;
        if (keyLength === 0) return `${braces[0]}}`;
      } else if (keyLength === 0) {
        return '{}';
      }
    } else if (typeof value === 'function') {
      const type = constructor || tag || 'Function';
      base = `[${type}${value.name !== '' ? `: ${value.name}` : ''}]`;
      if (keyLength === 0) return ctx.stylize(base, 'special');
    } else if (isRegExp(value)) {
      base = regExpToString(value);
      if (keyLength === 0 || (recurseTimes != null && recurseTimes < 0))
        return ctx.stylize(base, 'regexp');
    } else if (isDate(value)) {
      // An invalid date has no ISO text: it shows as its string form in both cases.
      const text = Number.isNaN(dateGetTime(value)) ? String(value) : dateToISOString(value);
      if (keyLength === 0) return ctx.stylize(text, 'date');
      base = text;
    } else if (isError(value)) {
      base = formatError(value);
      if (!base.includes('\n    at')) base = `[${base}]`;
      if (ctx.indentationLvl !== 0) {
        const indentation = ' '.repeat(ctx.indentationLvl);
        base = formatError(value).replace(/\n/g, `\n${indentation}`);
      }
      if (keyLength === 0) return base;
      const stackStart = base.indexOf('\n    at');
      if (ctx.compact === false && stackStart !== -1) {
        braces[0] += base.slice(stackStart);
        base = `[${base.slice(0, stackStart)}]`;
      }
    } else if (isAnyArrayBuffer(value)) {
      let prefix = getPrefix(constructor, tag);
      if (prefix === '') prefix = isArrayBuffer(value) ? 'ArrayBuffer ' : 'SharedArrayBuffer ';
      if (keyLength === 0)
        return `${prefix}{ byteLength: ${formatNumber(ctx.stylize, value.byteLength)} }`;
      braces[0] = `${prefix}{`;
      keys.unshift('byteLength');
    } else if (isDataView(value)) {
      braces[0] = `${getPrefix(constructor, tag, 'DataView')}{`;
      keys.unshift('byteLength', 'byteOffset', 'buffer');
    } else if (isPromise(value)) {
      braces[0] = `${getPrefix(constructor, tag, 'Promise')}{`;
      formatter = formatPromise;
    } else if (isWeakSet(value)) {
      braces[0] = `${getPrefix(constructor, tag, 'WeakSet')}{`;
      if (ctx.showHidden) formatter = formatWeakSet;
      else extra = ctx.stylize('[items unknown]', 'special');
    } else if (isWeakMap(value)) {
      braces[0] = `${getPrefix(constructor, tag, 'WeakMap')}{`;
      if (ctx.showHidden) formatter = formatWeakMap;
      else extra = ctx.stylize('[items unknown]', 'special');
    } else if (isModuleNamespaceObject(value)) {
      braces[0] = `[${tag}] {`;
      formatter = formatNamespaceObject;
    } else if (isBoxedPrimitive(value)) {
      let type;
      if (isNumberObject(value)) {
        base = `[Number: ${formatNumber(stylizeNoColor, numberValueOf(value))}]`;
        type = 'number';
      } else if (isStringObject(value)) {
        const raw = stringValueOf(value);
        base = `[String: ${formatPrimitive(stylizeNoColor, raw, ctx)}]`;
        type = 'string';
        if (keyLength === raw.length) return ctx.stylize(base, 'string');
        // The index keys are the string itself.
        keys = keys.slice(raw.length);
      } else if (isBooleanObject(value)) {
        base = `[Boolean: ${booleanValueOf(value)}]`;
        type = 'boolean';
      } else if (isBigIntObject(value)) {
        base = `[BigInt: ${bigIntValueOf(value)}n]`;
        type = 'bigint';
      } else {
        base = `[Symbol: ${Symbol.prototype.toString.call(symbolValueOf(value))}]`;
        type = 'symbol';
      }
      if (keyLength === 0) return ctx.stylize(base, type);
    } else {
      const rebuilt = rebuildWithoutIterator(value);
      if (rebuilt !== undefined) return formatValue(ctx, rebuilt, recurseTimes);
      if (isMapIterator(value)) {
        braces = [`[${tag || 'Map Iterator'}] {`, '}'];
        formatter = formatMapIterator;
      } else if (isSetIterator(value)) {
        braces = [`[${tag || 'Set Iterator'}] {`, '}'];
        formatter = formatSetIterator;
      } else {
        if (keyLength === 0) {
          if (isExternal(value)) return ctx.stylize('[External]', 'special');
          return `${getPrefix(constructor, tag)}{}`;
        }
        braces[0] = `${getPrefix(constructor, tag)}{`;
      }
    }
  }

  if (recurseTimes != null) {
    if (recurseTimes < 0) return ctx.stylize(`[${constructor || tag || 'Object'}]`, 'special');
    recurseTimes -= 1;
  }

  ctx.seen.push(value);
  let output;
  if (ctx.indentationLvl < 1000) {
    output = formatter(ctx, value, recurseTimes, keys, extrasType);
  } else {
    // Only this deep is the guard worth its cost.
    try {
      output = formatter(ctx, value, recurseTimes, keys, extrasType);
    } catch (err) {
      if (errors.isStackOverflowError(err)) {
        ctx.seen.pop();
        return ctx.stylize(`[${constructor || tag || 'Object'}: Inspection interrupted ` +
                           'prematurely. Maximum call stack size exceeded.]', 'special');
      }
      throw err;
    }
  }
  if (extra !== undefined) output.unshift(extra);
  for (let i = 0; i < symbols.length; i++)
    output.push(formatProperty(ctx, value, recurseTimes, symbols[i], kObjectType));
  ctx.seen.pop();

  return reduceToSingleString(ctx, output, base, braces);
}

function formatError(err) {
  return err.stack || errorToString(err);
}

function formatNumber(fn, value) {
  if (Object.is(value, -0)) return fn('-0', 'number');
  return fn(`${value}`, 'number');
}

function formatPrimitive(fn, value, ctx) {
  if (typeof value === 'string') {
    if (ctx.compact === false && ctx.indentationLvl + value.length > ctx.breakLength &&
        value.length > MIN_LINE_LENGTH) {
      const minLineWidth = Math.max(ctx.breakLength - ctx.indentationLvl, MIN_LINE_LENGTH);
      const averageLineLength = Math.ceil(value.length / Math.ceil(value.length / minLineWidth));
      const divisor = Math.max(averageLineLength, MIN_LINE_LENGTH);
      if (readableRegExps[divisor] === undefined) {
        readableRegExps[divisor] =
          new RegExp(`(.|\\n){1,${divisor}}(\\s|$)|(\\n|.)+?(\\s|$)`, 'gm');
      }
      const matches = value.match(readableRegExps[divisor]);
      if (matches.length > 1) {
        const indent = ' '.repeat(ctx.indentationLvl);
        let res = `${fn(strEscape(matches[0]), 'string')} +\n`;
        for (let i = 1; i < matches.length - 1; i++)
          res += `${indent}  ${fn(strEscape(matches[i]), 'string')} +\n`;
        res += `${indent}  ${fn(strEscape(matches[matches.length - 1]), 'string')}`;
        return res;
      }
    }
    return fn(strEscape(value), 'string');
  }
  if (typeof value === 'number') return formatNumber(fn, value);
  if (typeof value === 'bigint') return fn(`${value}n`, 'bigint');
  if (typeof value === 'boolean') return fn(`${value}`, 'boolean');
  if (typeof value === 'undefined') return fn('undefined', 'undefined');
  return fn(Symbol.prototype.toString.call(value), 'symbol');
}

function moreItems(count) {
  return `... ${count} more item${count > 1 ? 's' : ''}`;
}

function formatObject(ctx, value, recurseTimes, keys) {
  const output = new Array(keys.length);
  for (let i = 0; i < keys.length; i++)
    output[i] = formatProperty(ctx, value, recurseTimes, keys[i], kObjectType);
  return output;
}

function formatNamespaceObject(ctx, value, recurseTimes, keys) {
  const output = new Array(keys.length);
  for (let i = 0; i < keys.length; i++) {
    try {
      output[i] = formatProperty(ctx, value, recurseTimes, keys[i], kObjectType);
    } catch (err) {
      if (!(err instanceof ReferenceError)) throw err;
      // A binding not yet initialised: show its name only.
      const key = keys[i];
      const name = keyStrRegExp.test(key) ? ctx.stylize(key, 'name') : ctx.stylize(strEscape(key), 'string');
      output[i] = `${name}: ${ctx.stylize('<uninitialized>', 'special')}`;
    }
  }
  return output;
}

function isArrayIndexKey(key) {
  return typeof key === 'string' && numberRegExp.test(key) && Number(key) < 4294967295;
}

// Arrays with holes or extra keys: walk the keys in order.
function formatSpecialArray(ctx, value, recurseTimes, keys, maxLength) {
  const output = [];
  const keyLen = keys.length;
  const length = value.length;
  let i = 0;
  for (let k = 0; k < keyLen; k++) {
    if (output.length >= maxLength) break;
    const key = keys[k];
    if (!numberRegExp.test(key)) break;
    const index = Number(key);
    if (index > 4294967294) break;
    if (index !== i) {
      const emptyItems = index - i;
      output.push(ctx.stylize(`<${emptyItems} empty item${emptyItems > 1 ? 's' : ''}>`, 'undefined'));
      i = index;
      if (output.length >= maxLength) break;
    }
    output.push(formatProperty(ctx, value, recurseTimes, key, kArrayType));
    i++;
  }
  if (i < length && output.length < maxLength) {
    const emptyItems = length - i;
    output.push(ctx.stylize(`<${emptyItems} empty item${emptyItems > 1 ? 's' : ''}>`, 'undefined'));
    i = length;
    if (keyLen === 0) return output;
  }
  const remaining = length - i;
  if (remaining > 0) output.push(moreItems(remaining));
  if (ctx.showHidden && keys[keyLen - 1] === 'length') {
    output.push(formatProperty(ctx, value, recurseTimes, 'length', kArrayExtrasType));
  } else if (length === 0 || (keyLen > length && keys[length - 1] === `${length - 1}`)) {
    for (let k = length; k < keyLen; k++)
      output.push(formatProperty(ctx, value, recurseTimes, keys[k], kArrayExtrasType));
  } else if (keys[keyLen - 1] !== `${length - 1}`) {
    let start = keyLen;
    while (start > 0 && !isArrayIndexKey(keys[start - 1])) start--;
    for (let k = start; k < keyLen; k++)
      output.push(formatProperty(ctx, value, recurseTimes, keys[k], kArrayExtrasType));
  }
  return output;
}

function formatArray(ctx, value, recurseTimes, keys) {
  const length = value.length;
  const counted = keys.length - (ctx.showHidden ? 1 : 0);
  const maxLength = Math.max(0, ctx.maxArrayLength);
  if (counted !== length || keys[length - 1] !== `${length - 1}`)
    return formatSpecialArray(ctx, value, recurseTimes, keys, maxLength);
  const shown = Math.min(maxLength, length);
  const output = new Array(shown);
  for (let i = 0; i < shown; i++) output[i] = formatProperty(ctx, value, recurseTimes, `${i}`, kArrayType);
  if (length > shown) output.push(moreItems(length - shown));
  if (ctx.showHidden === true)
    output.push(formatProperty(ctx, value, recurseTimes, 'length', kArrayExtrasType));
  return output;
}

const typedArrayHiddenKeys = ['BYTES_PER_ELEMENT', 'length', 'byteLength', 'byteOffset', 'buffer'];

function formatTypedArray(ctx, value, recurseTimes, keys) {
  const length = value.length;
  const shown = Math.min(Math.max(0, ctx.maxArrayLength), length);
  const output = new Array(shown);
  for (let i = 0; i < shown; i++) output[i] = formatNumber(ctx.stylize, value[i]);
  if (length > shown) output.push(moreItems(length - shown));
  if (ctx.showHidden) {
    ctx.indentationLvl += 2;
    for (const key of typedArrayHiddenKeys)
      output.push(`[${key}]: ${formatValue(ctx, value[key], recurseTimes)}`);
    ctx.indentationLvl -= 2;
  }
  for (let i = length; i < keys.length; i++)
    output.push(formatProperty(ctx, value, recurseTimes, keys[i], kArrayExtrasType));
  return output;
}

function formatSet(ctx, value, recurseTimes, keys) {
  const output = [];
  ctx.indentationLvl += 2;
  for (const v of setValues(value)) output.push(formatValue(ctx, v, recurseTimes));
  ctx.indentationLvl -= 2;
  if (ctx.showHidden) output.push(`[size]: ${ctx.stylize(`${value.size}`, 'number')}`);
  for (let i = 0; i < keys.length; i++)
    output.push(formatProperty(ctx, value, recurseTimes, keys[i], kObjectType));
  return output;
}

function formatMap(ctx, value, recurseTimes, keys) {
  const output = [];
  ctx.indentationLvl += 2;
  for (const [k, v] of mapEntries(value))
    output.push(`${formatValue(ctx, k, recurseTimes)} => ${formatValue(ctx, v, recurseTimes)}`);
  ctx.indentationLvl -= 2;
  if (ctx.showHidden) output.push(`[size]: ${ctx.stylize(`${value.size}`, 'number')}`);
  for (let i = 0; i < keys.length; i++)
    output.push(formatProperty(ctx, value, recurseTimes, keys[i], kObjectType));
  return output;
}

function formatSetIterInner(ctx, recurseTimes, entries, kind) {
  const maxLength = Math.min(Math.max(ctx.maxArrayLength, 0), entries.length);
  let output = new Array(maxLength);
  ctx.indentationLvl += 2;
  for (let i = 0; i < maxLength; i++) output[i] = formatValue(ctx, entries[i], recurseTimes);
  ctx.indentationLvl -= 2;
  if (kind === kWeak) output = output.sort();
  const remaining = entries.length - maxLength;
  if (remaining > 0) output.push(moreItems(remaining));
  return output;
}

function formatMapIterInner(ctx, recurseTimes, entries, kind) {
  const pairs = entries.length / 2;
  const maxLength = Math.min(Math.max(ctx.maxArrayLength, 0), pairs);
  let output = new Array(maxLength);
  ctx.indentationLvl += 2;
  for (let i = 0; i < maxLength; i++) {
    const key = formatValue(ctx, entries[i * 2], recurseTimes);
    const value = formatValue(ctx, entries[i * 2 + 1], recurseTimes);
    output[i] = kind === kWeak ? `${key} => ${value}` : `[ ${key}, ${value} ]`;
  }
  ctx.indentationLvl -= 2;
  if (kind === kWeak) output = output.sort();
  const remaining = pairs - maxLength;
  if (remaining > 0) output.push(moreItems(remaining));
  return output;
}

function appendKeys(ctx, value, recurseTimes, keys, output) {
  for (let i = 0; i < keys.length; i++)
    output.push(formatProperty(ctx, value, recurseTimes, keys[i], kObjectType));
  return output;
}

function formatWeakSet(ctx, value, recurseTimes, keys) {
  const entries = previewEntries(value);
  return appendKeys(ctx, value, recurseTimes, keys, formatSetIterInner(ctx, recurseTimes, entries, kWeak));
}

function formatWeakMap(ctx, value, recurseTimes, keys) {
  const entries = previewEntries(value);
  return appendKeys(ctx, value, recurseTimes, keys, formatMapIterInner(ctx, recurseTimes, entries, kWeak));
}

function formatSetIterator(ctx, value, recurseTimes, keys) {
  const entries = previewEntries(value);
  return appendKeys(ctx, value, recurseTimes, keys,
                    formatSetIterInner(ctx, recurseTimes, entries, kIterator));
}

function formatMapIterator(ctx, value, recurseTimes, keys) {
  const [entries, isKeyValue] = previewEntries(value, true);
  const output = isKeyValue
    ? formatMapIterInner(ctx, recurseTimes, entries, kMapEntries)
    : formatSetIterInner(ctx, recurseTimes, entries, kIterator);
  return appendKeys(ctx, value, recurseTimes, keys, output);
}

function formatPromise(ctx, value, recurseTimes, keys) {
  let output;
  const [state, result] = getPromiseDetails(value);
  if (state === kPending) {
    output = [ctx.stylize('<pending>', 'special')];
  } else {
    ctx.indentationLvl += 2;
    const str = formatValue(ctx, result, recurseTimes);
    ctx.indentationLvl -= 2;
    output = [state === kRejected ? `${ctx.stylize('<rejected>', 'special')} ${str}` : str];
  }
  return appendKeys(ctx, value, recurseTimes, keys, output);
}

function formatProperty(ctx, value, recurseTimes, key, type) {
  let name;
  let str;
  let separator = ' ';
  let desc = Object.getOwnPropertyDescriptor(value, key) ||
             { value: value[key], enumerable: true };
  // A vm context's sandbox reaches what its code uses through accessors: they stand for values.
  if (desc.get !== undefined && isSandboxMirrorGetter(desc.get))
    desc = { value: value[key], enumerable: desc.enumerable };
  if (desc.value !== undefined) {
    const diff = (type !== kObjectType || ctx.compact === false) ? 2 : 3;
    ctx.indentationLvl += diff;
    str = formatValue(ctx, desc.value, recurseTimes);
    // Colour codes only lengthen a text: one within the line length needs no count.
    if (diff === 3 && ctx.breakLength < str.length &&
        ctx.breakLength < visibleLength(ctx, str, ctx.breakLength))
      separator = `\n${' '.repeat(ctx.indentationLvl)}`;
    ctx.indentationLvl -= diff;
  } else if (desc.get !== undefined) {
    str = ctx.stylize(desc.set !== undefined ? '[Getter/Setter]' : '[Getter]', 'special');
  } else if (desc.set !== undefined) {
    str = ctx.stylize('[Setter]', 'special');
  } else {
    str = ctx.stylize('undefined', 'undefined');
  }
  if (type === kArrayType) return str;
  if (typeof key === 'symbol') {
    name = `[${ctx.stylize(escapeBare(key.toString()), 'symbol')}]`;
  } else if (desc.enumerable === false) {
    name = `[${escapeBare(key)}]`;
  } else if (keyStrRegExp.test(key)) {
    name = ctx.stylize(key, 'name');
  } else {
    name = ctx.stylize(strEscape(key), 'string');
  }
  return `${name}:${separator}${str}`;
}

// The length of `str` without colour codes (ESC "[", one or two digits, "m"). The callers
// compare it with the line length, so a long text (a nested value's) is counted only until it
// exceeds `limit`.
function visibleLength(ctx, str, limit) {
  if (!ctx.colors) return str.length;
  if (str.length < 200) return removeColors(str).length;
  let length = 0;
  for (let i = 0; i < str.length && length <= limit; i++) {
    if (str.charCodeAt(i) === 27 && str.charCodeAt(i + 1) === 91) {
      let end = i + 2;
      while (end < i + 4 && str.charCodeAt(end) >= 48 && str.charCodeAt(end) <= 57) end++;
      if (end > i + 2 && str.charCodeAt(end) === 109) {
        i = end;
        continue;
      }
    }
    length++;
  }
  return length;
}

function reduceToSingleString(ctx, output, base, braces) {
  const breakLength = ctx.breakLength;
  if (ctx.compact === false) {
    const indentation = ' '.repeat(ctx.indentationLvl);
    return `${base ? `${base} ` : ''}${braces[0]}\n${indentation}  ` +
           `${join(output, `,\n${indentation}  `)}\n${indentation}${braces[1]}`;
  }
  // Entries fit on one line when, with a separator each, they stay within the line length;
  // braces, base and indentation are not counted.
  if (output.length * 2 <= breakLength) {
    let totalLength = 0;
    for (let i = 0; i < output.length && totalLength <= breakLength; i++) {
      totalLength += visibleLength(ctx, output[i], breakLength - totalLength) + 1;
    }
    if (totalLength <= breakLength)
      return `${braces[0]}${base ? ` ${base}` : ''} ${join(output, ', ')} ${braces[1]}`;
  }
  const indentation = ' '.repeat(ctx.indentationLvl);
  const start = base === '' && braces[0].length === 1
    ? ' ' : `${base ? ` ${base}` : ''}\n${indentation}  `;
  return `${braces[0]}${start}${join(output, `,\n${indentation}  `)} ${braces[1]}`;
}

let circularErrorMessage;
function tryStringify(arg) {
  try {
    return JSON.stringify(arg);
  } catch (err) {
    if (circularErrorMessage === undefined) {
      try {
        const a = {};
        a.a = a;
        JSON.stringify(a);
      } catch (e) {
        circularErrorMessage = e.message;
      }
    }
    if (err instanceof TypeError && err.message === circularErrorMessage) return '[Circular]';
    throw err;
  }
}

const emptyOptions = {};

function format(...args) {
  return formatWithOptions(emptyOptions, ...args);
}

function formatWithOptions(inspectOptions, f) {
  const argc = arguments.length;
  if (typeof f !== 'string') {
    if (argc === 1) return '';
    let res = inspect(arguments[1], inspectOptions);
    for (let i = 2; i < argc; i++) res += ` ${inspect(arguments[i], inspectOptions)}`;
    return res;
  }
  if (argc === 2) return f;

  let str = '';
  let a = 2;
  let lastPos = 0;
  let tempStr;
  for (let i = 0; i < f.length - 1; i++) {
    if (f.charCodeAt(i) !== 37) continue; // '%'
    const nextChar = f.charCodeAt(++i);
    if (a < argc) {
      switch (nextChar) {
        case 115: // 's'
          tempStr = String(arguments[a++]);
          break;
        case 106: // 'j'
          tempStr = `${tryStringify(arguments[a++])}`;
          break;
        case 100: // 'd'
          tempStr = `${Number(arguments[a++])}`;
          break;
        case 79: // 'O'
          tempStr = inspect(arguments[a++], inspectOptions);
          break;
        case 111: // 'o'
          tempStr = inspect(arguments[a++], Object.assign({}, inspectOptions, {
            showHidden: true, showProxy: true, depth: 4,
          }));
          break;
        case 105: // 'i'
          tempStr = `${parseInt(arguments[a++])}`;
          break;
        case 102: // 'f'
          tempStr = `${parseFloat(arguments[a++])}`;
          break;
        case 37: // '%'
          str += f.slice(lastPos, i);
          lastPos = i + 1;
          continue;
        default:
          continue;
      }
      if (lastPos !== i - 1) str += f.slice(lastPos, i - 1);
      str += tempStr;
      lastPos = i + 1;
    } else if (nextChar === 37) {
      str += f.slice(lastPos, i);
      lastPos = i + 1;
    }
  }
  if (lastPos === 0) str = f;
  else if (lastPos < f.length) str += f.slice(lastPos);
  for (; a < argc; a++) {
    const x = arguments[a];
    if ((typeof x !== 'object' && typeof x !== 'symbol') || x === null) str += ` ${x}`;
    else str += ` ${inspect(x, inspectOptions)}`;
  }
  return str;
}

module.exports = {
  format,
  formatWithOptions,
  inspect,
  inspectDefaultOptions,
};
