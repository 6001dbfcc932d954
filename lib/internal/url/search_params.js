'use strict';

// URLSearchParams: the list of name-value pairs of a query, its form encoding and decoding,
// and its iterators. A URL's own search parameters write every change back to the URL's
// query (through the URL's context object, under `context`).

const { hexTable } = require('internal/querystring');
const { customInspectSymbol, removeColors } = require('internal/util');
const { inspect } = require('internal/util/inspect');
const {
  ERR_ARG_NOT_ITERABLE,
  ERR_INVALID_CALLBACK,
  ERR_INVALID_THIS,
  ERR_INVALID_TUPLE,
  ERR_MISSING_ARGS,
} = require('internal/errors').codes;
const { toUSVString: _toUSVString, URL_FLAGS_HAS_QUERY } = process.binding('url');

let querystring;
function qsUnescape(text) {
  if (querystring === undefined) querystring = require('querystring');
  return querystring.unescape(text);
}

// A URL's parsed state, and a search parameters object's link to its URL.
const context = Symbol('context');
// A search parameters object's list (or a URL's search parameters object).
const searchParams = Symbol('query');

const IteratorPrototype = Object.getPrototypeOf(Object.getPrototypeOf([][Symbol.iterator]()));

// A low surrogate without a high one before it, or a high one without a low one after it.
const unpairedSurrogateRe =
    /(?:[^\uD800-\uDBFF]|^)[\uDC00-\uDFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])/;
function toUSVString(value) {
  const str = `${value}`;
  const match = unpairedSurrogateRe.exec(str);
  if (!match) return str;
  return _toUSVString(str, match.index);
}

// Left unescaped in form serialisation: letters, digits and * - . _
const noEscape = new Int8Array(128);
for (let code = 0; code < 128; ++code) {
  if (/[A-Za-z0-9*\-._]/.test(String.fromCharCode(code))) noEscape[code] = 1;
}
// The percent-escapes with space as "+".
const paramHexTable = hexTable.slice();
paramHexTable[0x20] = '+';

// Escapes a string: characters of `noEscapeTable` stay, other ASCII comes from `table`, and
// everything else is written as the table entries of its UTF-8 bytes.
function encodeStr(str, noEscapeTable, table) {
  const len = str.length;
  if (len === 0) return '';
  let out = '';
  let lastPos = 0;
  for (let i = 0; i < len; i++) {
    let c = str.charCodeAt(i);
    if (c < 0x80) {
      if (noEscapeTable[c] === 1) continue;
      if (lastPos < i) out += str.slice(lastPos, i);
      lastPos = i + 1;
      out += table[c];
      continue;
    }
    if (lastPos < i) out += str.slice(lastPos, i);
    if (c < 0x800) {
      out += table[0xC0 | (c >> 6)] + table[0x80 | (c & 0x3F)];
    } else if (c < 0xD800 || c >= 0xE000) {
      out += table[0xE0 | (c >> 12)] + table[0x80 | ((c >> 6) & 0x3F)] +
             table[0x80 | (c & 0x3F)];
    } else {
      // A surrogate pair; a high surrogate at the very end pairs with a zero low part.
      ++i;
      const low = i < len ? str.charCodeAt(i) & 0x3FF : 0;
      c = 0x10000 + (((c & 0x3FF) << 10) | low);
      out += table[0xF0 | (c >> 18)] + table[0x80 | ((c >> 12) & 0x3F)] +
             table[0x80 | ((c >> 6) & 0x3F)] + table[0x80 | (c & 0x3F)];
    }
    lastPos = i + 1;
  }
  if (lastPos === 0) return str;
  if (lastPos < len) return out + str.slice(lastPos);
  return out;
}

function serializeParams(list) {
  const len = list.length;
  if (len === 0) return '';
  let output = `${encodeStr(list[0], noEscape, paramHexTable)}=` +
               `${encodeStr(list[1], noEscape, paramHexTable)}`;
  for (let i = 2; i < len; i += 2) {
    output += `&${encodeStr(list[i], noEscape, paramHexTable)}=` +
              `${encodeStr(list[i + 1], noEscape, paramHexTable)}`;
  }
  return output;
}

const escapeRe = /%[0-9A-Fa-f]{2}/;

// "+" is a space; percent-escapes are decoded only where a complete one occurs (looked for in
// the raw text, where a "+" does not interrupt one).
function decodeParam(text) {
  const hasPlus = text.indexOf('+') !== -1;
  const escaped = escapeRe.test(hasPlus ? text.replace(/\+/g, '') : text);
  if (hasPlus) text = text.replace(/\+/g, ' ');
  return escaped ? qsUnescape(text) : text;
}

function parseParams(qs) {
  const out = [];
  const len = qs.length;
  let start = 0;
  while (start < len) {
    let end = qs.indexOf('&', start);
    if (end === -1) end = len;
    if (end > start) {
      const eq = qs.indexOf('=', start);
      if (eq === -1 || eq >= end) {
        out.push(decodeParam(qs.slice(start, end)), '');
      } else {
        out.push(decodeParam(qs.slice(start, eq)), decodeParam(qs.slice(eq + 1, end)));
      }
    }
    start = end + 1;
  }
  return out;
}

function initSearchParams(params, init) {
  params[searchParams] = init ? parseParams(init) : [];
}

// The list of a URL's query is parsed when first used: most URLs never read theirs. Until
// then the list slot holds the query text.
function linkQuery(params, query) {
  params[searchParams] = query ? query : [];
}

function listOf(params) {
  const list = params[searchParams];
  if (typeof list !== 'string') return list;
  return (params[searchParams] = parseParams(list));
}

// Writes a list back to its URL's query.
function update(url, params) {
  if (!url) return;
  const ctx = url[context];
  const serialized = serializeParams(listOf(params));
  if (serialized) {
    ctx.query = serialized;
    ctx.flags |= URL_FLAGS_HAS_QUERY;
  } else {
    ctx.query = null;
    ctx.flags &= ~URL_FLAGS_HAS_QUERY;
  }
}

function isURLSearchParams(self) {
  if (self === null || typeof self !== 'object') return false;
  const list = self[searchParams];
  return list !== undefined && list !== null && !list[searchParams];
}

function checkThis(self) {
  if (!isURLSearchParams(self)) throw new ERR_INVALID_THIS('URLSearchParams');
}

function isObjectLike(value) {
  return (typeof value === 'object' && value !== null) || typeof value === 'function';
}

class URLSearchParams {
  constructor(init = undefined) {
    if (init === null || init === undefined) {
      this[searchParams] = [];
    } else if (isObjectLike(init)) {
      const method = init[Symbol.iterator];
      if (method === this[Symbol.iterator]) {
        this[searchParams] = listOf(init).slice();
      } else if (method !== null && method !== undefined) {
        if (typeof method !== 'function') throw new ERR_ARG_NOT_ITERABLE('Query pairs');
        const pairs = [];
        for (const pair of init) {
          if (!isObjectLike(pair) || typeof pair[Symbol.iterator] !== 'function') {
            throw new ERR_INVALID_TUPLE('Each query pair', '[name, value]');
          }
          const converted = [];
          for (const element of pair) converted.push(toUSVString(element));
          pairs.push(converted);
        }
        const list = [];
        for (const pair of pairs) {
          if (pair.length !== 2) throw new ERR_INVALID_TUPLE('Each query pair', '[name, value]');
          list.push(pair[0], pair[1]);
        }
        this[searchParams] = list;
      } else {
        const list = [];
        for (const key of Reflect.ownKeys(init)) {
          const desc = Reflect.getOwnPropertyDescriptor(init, key);
          if (desc !== undefined && desc.enumerable) {
            list.push(toUSVString(key), toUSVString(init[key]));
          }
        }
        this[searchParams] = list;
      }
    } else {
      init = toUSVString(init);
      if (init[0] === '?') init = init.slice(1);
      initSearchParams(this, init);
    }
    this[context] = null;
  }

  [customInspectSymbol](recurseTimes, ctx) {
    checkThis(this);
    if (typeof recurseTimes === 'number' && recurseTimes < 0) {
      return ctx.stylize('[Object]', 'special');
    }
    const innerOpts = Object.assign({}, ctx);
    if (recurseTimes !== null) innerOpts.depth = recurseTimes - 1;
    const list = listOf(this);
    const output = [];
    for (let i = 0; i < list.length; i += 2) {
      output.push(`${inspect(list[i], innerOpts)} => ${inspect(list[i + 1], innerOpts)}`);
    }
    const separator = ', ';
    let length = -separator.length;
    for (const entry of output) length += removeColors(entry).length + separator.length;
    const name = this.constructor.name;
    if (length > ctx.breakLength) return `${name} {\n  ${output.join(',\n  ')} }`;
    if (output.length) return `${name} { ${output.join(separator)} }`;
    return `${name} {}`;
  }
}

// Stable: insertion for short lists, bottom-up merging of runs for long ones.
function sortPairs(a) {
  const len = a.length;
  if (len <= 2) return;
  if (len < 100) {
    for (let i = 2; i < len; i += 2) {
      const name = a[i];
      const value = a[i + 1];
      let j = i - 2;
      for (; j >= 0 && a[j] > name; j -= 2) {
        a[j + 2] = a[j];
        a[j + 3] = a[j + 1];
      }
      a[j + 2] = name;
      a[j + 3] = value;
    }
    return;
  }
  let from = a;
  let to = new Array(len);
  for (let width = 2; width < len; width *= 2) {
    for (let lo = 0; lo < len; lo += 2 * width) {
      const mid = Math.min(lo + width, len);
      const hi = Math.min(lo + 2 * width, len);
      let l = lo;
      let r = mid;
      let k = lo;
      while (l < mid && r < hi) {
        if (from[l] <= from[r]) {
          to[k++] = from[l++];
          to[k++] = from[l++];
        } else {
          to[k++] = from[r++];
          to[k++] = from[r++];
        }
      }
      while (l < mid) to[k++] = from[l++];
      while (r < hi) to[k++] = from[r++];
    }
    [from, to] = [to, from];
  }
  if (from !== a) {
    for (let i = 0; i < len; i++) a[i] = from[i];
  }
}

function createSearchParamsIterator(target, kind) {
  const iterator = Object.create(URLSearchParamsIteratorPrototype);
  iterator[context] = { target, kind, index: 0 };
  return iterator;
}

const methods = {
  append(name, value) {
    checkThis(this);
    if (arguments.length < 2) throw new ERR_MISSING_ARGS('name', 'value');
    name = toUSVString(name);
    value = toUSVString(value);
    listOf(this).push(name, value);
    update(this[context], this);
  },

  delete(name) {
    checkThis(this);
    if (arguments.length < 1) throw new ERR_MISSING_ARGS('name');
    const list = listOf(this);
    name = toUSVString(name);
    let kept = 0;
    for (let i = 0; i < list.length; i += 2) {
      if (list[i] === name) continue;
      list[kept++] = list[i];
      list[kept++] = list[i + 1];
    }
    list.length = kept;
    update(this[context], this);
  },

  get(name) {
    checkThis(this);
    if (arguments.length < 1) throw new ERR_MISSING_ARGS('name');
    const list = listOf(this);
    name = toUSVString(name);
    for (let i = 0; i < list.length; i += 2) {
      if (list[i] === name) return list[i + 1];
    }
    return null;
  },

  getAll(name) {
    checkThis(this);
    if (arguments.length < 1) throw new ERR_MISSING_ARGS('name');
    const list = listOf(this);
    const values = [];
    name = toUSVString(name);
    for (let i = 0; i < list.length; i += 2) {
      if (list[i] === name) values.push(list[i + 1]);
    }
    return values;
  },

  has(name) {
    checkThis(this);
    if (arguments.length < 1) throw new ERR_MISSING_ARGS('name');
    const list = listOf(this);
    name = toUSVString(name);
    for (let i = 0; i < list.length; i += 2) {
      if (list[i] === name) return true;
    }
    return false;
  },

  set(name, value) {
    checkThis(this);
    if (arguments.length < 2) throw new ERR_MISSING_ARGS('name', 'value');
    const list = listOf(this);
    name = toUSVString(name);
    value = toUSVString(value);
    let found = false;
    let kept = 0;
    for (let i = 0; i < list.length; i += 2) {
      if (list[i] === name) {
        if (found) continue;
        found = true;
        list[kept++] = name;
        list[kept++] = value;
      } else {
        list[kept++] = list[i];
        list[kept++] = list[i + 1];
      }
    }
    list.length = kept;
    if (!found) list.push(name, value);
    update(this[context], this);
  },

  sort() {
    sortPairs(listOf(this));
    update(this[context], this);
  },

  entries() {
    checkThis(this);
    return createSearchParamsIterator(this, 'key+value');
  },

  forEach(callback, thisArg = undefined) {
    checkThis(this);
    if (typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();
    // The list is read again after each call, so the callback's changes are seen.
    for (let i = 0; i < listOf(this).length; i += 2) {
      const list = listOf(this);
      callback.call(thisArg, list[i + 1], list[i], this);
    }
  },

  keys() {
    checkThis(this);
    return createSearchParamsIterator(this, 'key');
  },

  values() {
    checkThis(this);
    return createSearchParamsIterator(this, 'value');
  },

  toString() {
    checkThis(this);
    return serializeParams(listOf(this));
  },
};

for (const name of Object.keys(methods)) {
  Object.defineProperty(URLSearchParams.prototype, name, {
    writable: true,
    enumerable: true,
    configurable: true,
    value: methods[name],
  });
}
Object.defineProperties(URLSearchParams.prototype, {
  [Symbol.iterator]: {
    writable: true,
    enumerable: false,
    configurable: true,
    value: methods.entries,
  },
  [Symbol.toStringTag]: {
    configurable: true,
    value: 'URLSearchParams',
  },
});

const URLSearchParamsIteratorPrototype = Object.create(IteratorPrototype);
Object.defineProperties(URLSearchParamsIteratorPrototype, {
  next: {
    writable: true,
    enumerable: true,
    configurable: true,
    value: function next() {
      if (this === null || typeof this !== 'object' ||
          Object.getPrototypeOf(this) !== URLSearchParamsIteratorPrototype) {
        throw new ERR_INVALID_THIS('URLSearchParamsIterator');
      }
      const state = this[context];
      const list = listOf(state.target);
      const index = state.index;
      if (index >= list.length) return { value: undefined, done: true };
      const name = list[index];
      const value = list[index + 1];
      state.index = index + 2;
      let result;
      if (state.kind === 'key') {
        result = name;
      } else if (state.kind === 'value') {
        result = value;
      } else {
        result = [name, value];
      }
      return { value: result, done: false };
    },
  },
  [customInspectSymbol]: {
    writable: true,
    enumerable: false,
    configurable: true,
    value: function inspectIterator(recurseTimes, ctx) {
      const state = this === null || this === undefined ? undefined : this[context];
      if (state === undefined || state === null || !state.target) {
        throw new ERR_INVALID_THIS('URLSearchParamsIterator');
      }
      if (typeof recurseTimes === 'number' && recurseTimes < 0) {
        return ctx.stylize('[Object]', 'special');
      }
      const innerOpts = Object.assign({}, ctx);
      if (recurseTimes !== null) innerOpts.depth = recurseTimes - 1;
      const list = listOf(state.target);
      const items = [];
      for (let i = state.index; i < list.length; i += 2) {
        if (state.kind === 'key') items.push(list[i]);
        else if (state.kind === 'value') items.push(list[i + 1]);
        else items.push([list[i], list[i + 1]]);
      }
      const multiline = inspect(items, innerOpts).includes('\n');
      const texts = items.map((item) => inspect(item, innerOpts));
      const tag = this[Symbol.toStringTag];
      if (multiline) return `${tag} {\n  ${texts.join(',\n  ')} }`;
      return `${tag} { ${texts.join(', ')} }`;
    },
  },
  [Symbol.toStringTag]: {
    configurable: true,
    value: 'URLSearchParams Iterator',
  },
});

module.exports = {
  context,
  encodeStr,
  linkQuery,
  searchParams,
  toUSVString,
  URLSearchParams,
};
