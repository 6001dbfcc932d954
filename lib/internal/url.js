'use strict';

// The WHATWG URL class (with URLSearchParams from internal/url/search_params). Parsing is
// native (the url binding); this module keeps each URL's parsed state in a plain context
// object, runs setters as parses from a given state over that context, and formats the URL
// back to text.

const { customInspectSymbol, getConstructorOf } = require('internal/util');
const { inspect } = require('internal/util/inspect');
const {
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_FILE_URL_HOST,
  ERR_INVALID_FILE_URL_PATH,
  ERR_INVALID_THIS,
  ERR_INVALID_URL,
  ERR_INVALID_URL_SCHEME,
  ERR_MISSING_ARGS,
} = require('internal/errors').codes;
const {
  context,
  encodeStr,
  linkQuery,
  searchParams,
  toUSVString,
  URLSearchParams,
} = require('internal/url/search_params');

const {
  domainToASCII: _domainToASCII,
  domainToUnicode: _domainToUnicode,
  encodeAuth,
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

const cannotBeBase = Symbol('cannot-be-base');
const cannotHaveUsernamePasswordPort = Symbol('cannot-have-username-password-port');
const special = Symbol('special');
const kFormat = Symbol('format');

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
