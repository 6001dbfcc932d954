'use strict';

// The WHATWG URL and URLSearchParams classes. Parsing is native (the url binding); this module
// keeps each URL's parsed state in a plain context object, runs setters as parses from a given
// state over that context, and formats the URL back to text.

const { hexTable } = require('internal/querystring');
const {
  customInspectSymbol,
  getConstructorOf,
  removeColors,
} = require('internal/util');
const {
  ERR_ARG_NOT_ITERABLE,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_CALLBACK,
  ERR_INVALID_FILE_URL_HOST,
  ERR_INVALID_FILE_URL_PATH,
  ERR_INVALID_THIS,
  ERR_INVALID_TUPLE,
  ERR_INVALID_URL,
  ERR_INVALID_URL_SCHEME,
  ERR_MISSING_ARGS,
} = require('internal/errors').codes;

const {
  domainToASCII: _domainToASCII,
  domainToUnicode: _domainToUnicode,
  encodeAuth,
  toUSVString: _toUSVString,
  parse: _parse,
  setURLConstructor,
  URL_FLAGS_CANNOT_BE_BASE,
  URL_FLAGS_HAS_FRAGMENT,
  URL_FLAGS_HAS_HOST,
  URL_FLAGS_HAS_PASSWORD,
  URL_FLAGS_HAS_PATH,
  URL_FLAGS_HAS_QUERY,
  URL_FLAGS_HAS_USERNAME,
  URL_FLAGS_IS_DEFAULT_SCHEME_PORT,
  URL_FLAGS_SPECIAL,
  kFragment,
  kHost,
  kHostname,
  kPathStart,
  kPort,
  kQuery,
  kSchemeStart,
} = process.binding('url');

let utilInspect;
function inspect(value, options) {
  if (utilInspect === undefined) utilInspect = require('util').inspect;
  return utilInspect(value, options);
}

let querystring;
function qsUnescape(text) {
  if (querystring === undefined) querystring = require('querystring');
  return querystring.unescape(text);
}

const context = Symbol('context');
const cannotBeBase = Symbol('cannot-be-base');
const cannotHaveUsernamePasswordPort = Symbol('cannot-have-username-password-port');
const special = Symbol('special');
const searchParams = Symbol('query');
const kFormat = Symbol('format');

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

class URLContext {
  constructor() {
    this.flags = 0;
    this.scheme = ':';
    this.username = '';
    this.password = '';
    this.host = null;
    this.port = null;
    this.path = [];
    this.query = null;
    this.fragment = null;
  }
}

// Stores the nine results of a parse in a context.
function storeRecord(ctx, flags, protocol, username, password, host, port, path, query,
                     fragment) {
  ctx.flags = flags;
  ctx.scheme = protocol;
  ctx.username = (flags & URL_FLAGS_HAS_USERNAME) !== 0 ? username : '';
  ctx.password = (flags & URL_FLAGS_HAS_PASSWORD) !== 0 ? password : '';
  ctx.port = port;
  ctx.path = (flags & URL_FLAGS_HAS_PATH) !== 0 ? path : [];
  ctx.query = query;
  ctx.fragment = fragment;
  ctx.host = host;
}

function attachSearchParams(url, query) {
  if (!url[searchParams]) {
    url[searchParams] = new URLSearchParams();
    url[searchParams][context] = url;
  }
  linkQuery(url[searchParams], query);
}

function onParseComplete(flags, protocol, username, password, host, port, path, query,
                         fragment) {
  storeRecord(this[context], flags, protocol, username, password, host, port, path, query,
              fragment);
  attachSearchParams(this, query);
}

function onParseError(flags, input) {
  const error = new ERR_INVALID_URL(input);
  error.input = input;
  throw error;
}

// The binding calls the completion handler with its own receiver: the URL being filled.
function parse(url, input, base) {
  const baseContext = base ? base[context] : undefined;
  url[context] = new URLContext();
  _parse.call(url, input.trim(), -1, baseContext, undefined, onParseComplete, onParseError);
}

function onParseProtocolComplete(flags, protocol, username, password, host, port) {
  const ctx = this[context];
  if ((flags & URL_FLAGS_SPECIAL) !== 0) {
    ctx.flags |= URL_FLAGS_SPECIAL;
  } else {
    ctx.flags &= ~URL_FLAGS_SPECIAL;
  }
  ctx.scheme = protocol;
  ctx.port = port;
}

function onParseHostnameComplete(flags, protocol, username, password, host) {
  const ctx = this[context];
  if ((flags & URL_FLAGS_HAS_HOST) !== 0) {
    ctx.host = host;
    ctx.flags |= URL_FLAGS_HAS_HOST;
  } else {
    ctx.host = null;
    ctx.flags &= ~URL_FLAGS_HAS_HOST;
  }
}

function onParsePortComplete(flags, protocol, username, password, host, port) {
  this[context].port = port;
}

function onParseHostComplete(flags, protocol, username, password, host, port) {
  onParseHostnameComplete.apply(this, arguments);
  if (port !== null || (flags & URL_FLAGS_IS_DEFAULT_SCHEME_PORT) !== 0) {
    onParsePortComplete.apply(this, arguments);
  }
}

function onParsePathComplete(flags, protocol, username, password, host, port, path) {
  const ctx = this[context];
  if ((flags & URL_FLAGS_HAS_PATH) !== 0) {
    ctx.path = path;
    ctx.flags |= URL_FLAGS_HAS_PATH;
  } else {
    ctx.path = [];
    ctx.flags &= ~URL_FLAGS_HAS_PATH;
  }
  // A file URL's path can move a drive letter out of the host.
  if ((flags & URL_FLAGS_HAS_HOST) !== 0) {
    ctx.host = host;
    ctx.flags |= URL_FLAGS_HAS_HOST;
  }
}

function onParseSearchComplete(flags, protocol, username, password, host, port, path, query) {
  this[context].query = query;
}

function onParseHashComplete(flags, protocol, username, password, host, port, path, query,
                             fragment) {
  this[context].fragment = fragment;
}

function pathnameOf(url) {
  const ctx = url[context];
  if (url[cannotBeBase]) return ctx.path[0];
  if (ctx.path.length === 0) return '';
  return `/${ctx.path.join('/')}`;
}

function serializeTupleOrigin(scheme, host, port) {
  return `${scheme}//${host}${port === null ? '' : `:${port}`}`;
}

class URL {
  constructor(input, base = undefined) {
    input = `${input}`;
    let baseURL;
    if (base !== undefined) baseURL = new URL(base);
    parse(this, input, baseURL);
  }

  get [special]() {
    return (this[context].flags & URL_FLAGS_SPECIAL) !== 0;
  }

  get [cannotBeBase]() {
    return (this[context].flags & URL_FLAGS_CANNOT_BE_BASE) !== 0;
  }

  get [cannotHaveUsernamePasswordPort]() {
    const { host, scheme } = this[context];
    return host === null || host === '' || this[cannotBeBase] || scheme === 'file:';
  }

  [customInspectSymbol](depth, opts) {
    if (this === null || this === undefined || !(this[context] instanceof URLContext)) {
      throw new ERR_INVALID_THIS('URL');
    }
    if (typeof depth === 'number' && depth < 0) return opts.stylize('[Object]', 'special');

    const ctor = getConstructorOf(this);
    const obj = Object.create({ constructor: ctor === null ? URL : ctor });
    obj.href = this.href;
    obj.origin = this.origin;
    obj.protocol = this.protocol;
    obj.username = this.username;
    obj.password = this.password;
    obj.host = this.host;
    obj.hostname = this.hostname;
    obj.port = this.port;
    obj.pathname = this.pathname;
    obj.search = this.search;
    obj.searchParams = this.searchParams;
    obj.hash = this.hash;
    if (opts.showHidden) {
      obj.cannotBeBase = this[cannotBeBase];
      obj.special = this[special];
      obj[context] = this[context];
    }
    return inspect(obj, opts);
  }
}

Object.defineProperties(URL.prototype, {
  [kFormat]: {
    enumerable: false,
    configurable: false,
    value: function format(options) {
      if (options !== undefined && options !== null && typeof options !== 'object') {
        throw new ERR_INVALID_ARG_TYPE('options', 'Object', options);
      }
      options = Object.assign({ fragment: true, unicode: false, search: true, auth: true },
                              options);
      const ctx = this[context];
      let ret = ctx.scheme;
      if (ctx.host !== null) {
        ret += '//';
        const hasUsername = ctx.username !== '';
        const hasPassword = ctx.password !== '';
        if (options.auth && (hasUsername || hasPassword)) {
          ret += ctx.username;
          if (hasPassword) ret += `:${ctx.password}`;
          ret += '@';
        }
        ret += options.unicode ? _domainToUnicode(ctx.host) : ctx.host;
        if (ctx.port !== null) ret += `:${ctx.port}`;
      } else if (ctx.scheme === 'file:') {
        ret += '//';
      }
      const pathname = pathnameOf(this);
      if (pathname) ret += pathname;
      if (options.search && ctx.query !== null) ret += `?${ctx.query}`;
      if (options.fragment && ctx.fragment !== null) ret += `#${ctx.fragment}`;
      return ret;
    },
  },
  [Symbol.toStringTag]: {
    configurable: true,
    value: 'URL',
  },
  toString: {
    writable: true,
    enumerable: true,
    configurable: true,
    value: function toString() {
      return this[kFormat]({});
    },
  },
  href: {
    enumerable: true,
    configurable: true,
    get() {
      return this[kFormat]({});
    },
    set(input) {
      input = `${input}`;
      const previous = this[context];
      try {
        parse(this, input);
      } catch (err) {
        this[context] = previous;
        throw err;
      }
    },
  },
  origin: {
    enumerable: true,
    configurable: true,
    get() {
      const ctx = this[context];
      switch (ctx.scheme) {
        case 'blob:':
          if (ctx.path.length > 0) {
            try {
              return (new URL(ctx.path[0])).origin;
            } catch (err) {
              // An unparsable blob path has an opaque origin.
            }
          }
          return 'null';
        case 'ftp:':
        case 'gopher:':
        case 'http:':
        case 'https:':
        case 'ws:':
        case 'wss:':
          return serializeTupleOrigin(ctx.scheme, ctx.host, ctx.port);
        default:
          return 'null';
      }
    },
  },
  protocol: {
    enumerable: true,
    configurable: true,
    get() {
      return this[context].scheme;
    },
    set(scheme) {
      scheme = `${scheme}`;
      if (scheme.length === 0) return;
      const ctx = this[context];
      if (ctx.scheme === 'file:' && (ctx.host === '' || ctx.host === null)) return;
      _parse.call(this, scheme, kSchemeStart, null, ctx, onParseProtocolComplete);
    },
  },
  username: {
    enumerable: true,
    configurable: true,
    get() {
      return this[context].username;
    },
    set(username) {
      username = `${username}`;
      if (this[cannotHaveUsernamePasswordPort]) return;
      const ctx = this[context];
      if (username === '') {
        ctx.username = '';
        ctx.flags &= ~URL_FLAGS_HAS_USERNAME;
        return;
      }
      ctx.username = encodeAuth(username);
      ctx.flags |= URL_FLAGS_HAS_USERNAME;
    },
  },
  password: {
    enumerable: true,
    configurable: true,
    get() {
      return this[context].password;
    },
    set(password) {
      password = `${password}`;
      if (this[cannotHaveUsernamePasswordPort]) return;
      const ctx = this[context];
      if (password === '') {
        ctx.password = '';
        ctx.flags &= ~URL_FLAGS_HAS_PASSWORD;
        return;
      }
      ctx.password = encodeAuth(password);
      ctx.flags |= URL_FLAGS_HAS_PASSWORD;
    },
  },
  host: {
    enumerable: true,
    configurable: true,
    get() {
      const ctx = this[context];
      let ret = ctx.host || '';
      if (ctx.port !== null) ret += `:${ctx.port}`;
      return ret;
    },
    set(host) {
      host = `${host}`;
      if (this[cannotBeBase]) return;
      _parse.call(this, host, kHost, null, this[context], onParseHostComplete);
    },
  },
  hostname: {
    enumerable: true,
    configurable: true,
    get() {
      return this[context].host || '';
    },
    set(host) {
      host = `${host}`;
      if (this[cannotBeBase]) return;
      _parse.call(this, host, kHostname, null, this[context], onParseHostnameComplete);
    },
  },
  port: {
    enumerable: true,
    configurable: true,
    get() {
      const port = this[context].port;
      return port === null ? '' : String(port);
    },
    set(port) {
      port = `${port}`;
      if (this[cannotHaveUsernamePasswordPort]) return;
      const ctx = this[context];
      if (port === '') {
        ctx.port = null;
        return;
      }
      _parse.call(this, port, kPort, null, ctx, onParsePortComplete);
    },
  },
  pathname: {
    enumerable: true,
    configurable: true,
    get() {
      return pathnameOf(this);
    },
    set(path) {
      path = `${path}`;
      if (this[cannotBeBase]) return;
      _parse.call(this, path, kPathStart, null, this[context], onParsePathComplete);
    },
  },
  search: {
    enumerable: true,
    configurable: true,
    get() {
      const { query } = this[context];
      if (query === null || query === '') return '';
      return `?${query}`;
    },
    set(search) {
      const ctx = this[context];
      search = toUSVString(search);
      if (search === '') {
        ctx.query = null;
        ctx.flags &= ~URL_FLAGS_HAS_QUERY;
      } else {
        if (search[0] === '?') search = search.slice(1);
        ctx.query = '';
        ctx.flags |= URL_FLAGS_HAS_QUERY;
        if (search) _parse.call(this, search, kQuery, null, ctx, onParseSearchComplete);
      }
      linkQuery(this[searchParams], search);
    },
  },
  searchParams: {
    enumerable: true,
    configurable: true,
    get() {
      return this[searchParams];
    },
  },
  hash: {
    enumerable: true,
    configurable: true,
    get() {
      const { fragment } = this[context];
      if (fragment === null || fragment === '') return '';
      return `#${fragment}`;
    },
    set(hash) {
      const ctx = this[context];
      hash = `${hash}`;
      if (!hash) {
        ctx.fragment = null;
        ctx.flags &= ~URL_FLAGS_HAS_FRAGMENT;
        return;
      }
      if (hash[0] === '#') hash = hash.slice(1);
      ctx.fragment = '';
      ctx.flags |= URL_FLAGS_HAS_FRAGMENT;
      _parse.call(this, hash, kFragment, null, ctx, onParseHashComplete);
    },
  },
  toJSON: {
    writable: true,
    enumerable: true,
    configurable: true,
    value: function toJSON() {
      return this[kFormat]({});
    },
  },
});

// ---- URLSearchParams ----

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

// ---- module functions ----

function domainToASCII(domain) {
  if (arguments.length < 1) throw new ERR_MISSING_ARGS('domain');
  return _domainToASCII(`${domain}`);
}

function domainToUnicode(domain) {
  if (arguments.length < 1) throw new ERR_MISSING_ARGS('domain');
  return _domainToUnicode(`${domain}`);
}

// The options object of the HTTP client for a URL.
function urlToOptions(url) {
  const options = {
    protocol: url.protocol,
    hostname: url.hostname.startsWith('[') ? url.hostname.slice(1, -1) : url.hostname,
    hash: url.hash,
    search: url.search,
    pathname: url.pathname,
    path: `${url.pathname}${url.search}`,
    href: url.href,
  };
  if (url.port !== '') options.port = Number(url.port);
  if (url.username || url.password) options.auth = `${url.username}:${url.password}`;
  return options;
}

// Whether "%" at n spells one of the given characters (as two hexadecimal digits).
function isEncodedAt(pathname, n, digit, letter) {
  return pathname[n + 1] === digit && (pathname.codePointAt(n + 2) | 0x20) === letter;
}

function getPathFromURLWin32(url) {
  const hostname = url.hostname;
  let pathname = url.pathname;
  for (let n = 0; n < pathname.length; n++) {
    if (pathname[n] === '%' &&
        (isEncodedAt(pathname, n, '2', 0x66) || isEncodedAt(pathname, n, '5', 0x63))) {
      throw new ERR_INVALID_FILE_URL_PATH('must not include encoded \\ or / characters');
    }
  }
  pathname = decodeURIComponent(pathname);
  if (hostname !== '') return `//${domainToUnicode(hostname)}${pathname}`;
  const letter = pathname.codePointAt(1) | 0x20;
  if (letter < 0x61 || letter > 0x7A || pathname[2] !== ':') {
    throw new ERR_INVALID_FILE_URL_PATH('must be absolute');
  }
  return pathname.slice(1);
}

function getPathFromURLPosix(url) {
  if (url.hostname !== '') throw new ERR_INVALID_FILE_URL_HOST(process.platform);
  const pathname = url.pathname;
  for (let n = 0; n < pathname.length; n++) {
    if (pathname[n] === '%' && isEncodedAt(pathname, n, '2', 0x66)) {
      throw new ERR_INVALID_FILE_URL_PATH('must not include encoded / characters');
    }
  }
  return decodeURIComponent(pathname);
}

function getPathFromURL(path) {
  if (path === null || path === undefined || !path[searchParams] ||
      !path[searchParams][searchParams]) {
    return path;
  }
  if (path.protocol !== 'file:') throw new ERR_INVALID_URL_SCHEME('file');
  return process.platform === 'win32' ? getPathFromURLWin32(path) : getPathFromURLPosix(path);
}

// Characters the pathname setter would drop (tab, line feed, carriage return) or read as a
// separator (a backslash, which is an ordinary file-name character outside Windows) are
// escaped, so that the URL names the same file and converts back to the same path.
const filePathEscapes = { '%': '%25', '\\': '%5C', '\n': '%0A', '\r': '%0D', '\t': '%09' };
const filePathEscapeRegExp = /[%\\\n\r\t]/g;
const filePathEscapeRegExpWin32 = /[%\n\r\t]/g;

function getURLFromFilePath(filepath) {
  const url = new URL('file://');
  const escapes = process.platform === 'win32' ? filePathEscapeRegExpWin32 : filePathEscapeRegExp;
  url.pathname = filepath.replace(escapes, (c) => filePathEscapes[c]);
  return url;
}

// How native code makes URL objects from a parsed record.
function NativeURL(ctx) {
  this[context] = ctx;
}
NativeURL.prototype = URL.prototype;

function constructUrl(flags, protocol, username, password, host, port, path, query, fragment) {
  const ctx = new URLContext();
  storeRecord(ctx, flags, protocol, username, password, host, port, path, query, fragment);
  const url = new NativeURL(ctx);
  url[searchParams] = new URLSearchParams();
  url[searchParams][context] = url;
  linkQuery(url[searchParams], query);
  return url;
}
setURLConstructor(constructUrl);

module.exports = {
  toUSVString,
  getPathFromURL,
  getURLFromFilePath,
  URL,
  URLSearchParams,
  domainToASCII,
  domainToUnicode,
  urlToOptions,
  formatSymbol: kFormat,
  searchParamsSymbol: searchParams,
  encodeStr,
};
