'use strict';

// HTTP/1 over TLS: a TLS server whose secure connections go to the HTTP connection handler,
// and an HTTP agent that opens TLS connections and keeps each destination's last TLS session
// for resumption.

require('internal/util').assertCrypto();

const tls = require('tls');
const url = require('url');
const util = require('util');
const { Agent: HttpAgent } = require('_http_agent');
const { ClientRequest } = require('_http_client');
const { kIncomingMessage } = require('_http_common');
const { IncomingMessage } = require('_http_incoming');
const {
  Server: HttpServer,
  ServerResponse,
  _connectionListener,
  kServerResponse,
} = require('_http_server');
const { URL, urlToOptions } = require('internal/url');
const { ERR_INVALID_DOMAIN_NAME } = require('internal/errors').codes;
const { redactedKey, redactedOptions } = require('internal/debug_redaction');

const debug = util.debuglog('https');

function Server(opts, requestListener) {
  if (!(this instanceof Server)) return new Server(opts, requestListener);

  if (typeof opts === 'function') {
    requestListener = opts;
    opts = undefined;
  }
  opts = Object.assign({}, opts);
  if (!opts.ALPNProtocols) opts.ALPNProtocols = ['http/1.1'];

  this[kIncomingMessage] = opts.IncomingMessage || IncomingMessage;
  this[kServerResponse] = opts.ServerResponse || ServerResponse;

  tls.Server.call(this, opts, _connectionListener);

  this.httpAllowHalfOpen = false;
  if (requestListener) this.on('request', requestListener);
  this.on('tlsClientError', function onTlsClientError(err, conn) {
    if (!this.emit('clientError', err, conn)) conn.destroy(err);
  });

  this.timeout = 2 * 60 * 1000;
  this.keepAliveTimeout = 5000;
  this._pendingResponseData = 0;
  this.maxHeadersCount = null;
}
util.inherits(Server, tls.Server);

Server.prototype.setTimeout = HttpServer.prototype.setTimeout;

function createServer(opts, requestListener) {
  return new Server(opts, requestListener);
}

// Used by the HTTP agent to open connections: (port, host, options) or (options).
function createConnection(port, host, options) {
  if (port !== null && typeof port === 'object') {
    options = port;
  } else if (host !== null && typeof host === 'object') {
    options = host;
  } else if (options === null || typeof options !== 'object') {
    options = {};
  }
  if (typeof port === 'number') options.port = port;
  if (typeof host === 'string') options.host = host;

  const plain = HttpAgent.prototype.getName(options);
  debug('createConnection', redactedOptions(options, plain));

  const key = options._agentKey;
  if (key) {
    const session = this._getSession(key);
    if (session) {
      debug('reuse session for %j', redactedKey(key, plain));
      options = Object.assign({ session }, options);
    }
  }

  const socket = tls.connect(options, () => {
    if (key) this._cacheSession(key, socket.getSession());
  });
  // A connection that failed may have failed because of its session.
  socket.once('close', (hadError) => {
    if (hadError && key) this._evictSession(key);
  });
  return socket;
}

function Agent(options) {
  if (!(this instanceof Agent)) return new Agent(options);
  HttpAgent.call(this, options);
  this.defaultPort = 443;
  this.protocol = 'https:';
  this.maxCachedSessions = this.options.maxCachedSessions;
  if (this.maxCachedSessions === undefined) this.maxCachedSessions = 100;
  this._sessionCache = { map: {}, list: [] };
}
util.inherits(Agent, HttpAgent);

Agent.prototype.createConnection = createConnection;

// The TLS options that make connections unlike each other, each with the test of whether it
// counts; an absent value leaves its place empty.
const kKeyOptions = [
  ['ca'],
  ['cert'],
  ['clientCertEngine'],
  ['ciphers'],
  ['key'],
  ['pfx'],
  ['rejectUnauthorized', (value) => value !== undefined],
  ['servername', (value, options) => value && value !== options.host],
  ['secureProtocol'],
  ['crl'],
  ['honorCipherOrder', (value) => value !== undefined],
  ['ecdhCurve'],
  ['dhparam'],
  ['secureOptions', (value) => value !== undefined],
  ['sessionIdContext'],
];

Agent.prototype.getName = function getName(options) {
  let name = HttpAgent.prototype.getName.call(this, options);
  for (const [option, counts] of kKeyOptions) {
    const value = options[option];
    name += ':';
    if (counts ? counts(value, options) : value) name += value;
  }
  return name;
};

Agent.prototype._getSession = function _getSession(key) {
  return this._sessionCache.map[key];
};

Agent.prototype._cacheSession = function _cacheSession(key, session) {
  if (this.maxCachedSessions === 0) return;
  const cache = this._sessionCache;
  // A destination keeps its place when its session is replaced.
  if (cache.map[key]) {
    cache.map[key] = session;
    return;
  }
  if (cache.list.length >= this.maxCachedSessions) {
    const oldest = cache.list.shift();
    debug('evicting %j', redactedKey(oldest));
    delete cache.map[oldest];
  }
  cache.list.push(key);
  cache.map[key] = session;
};

Agent.prototype._evictSession = function _evictSession(key) {
  const cache = this._sessionCache;
  const index = cache.list.indexOf(key);
  if (index === -1) return;
  cache.list.splice(index, 1);
  delete cache.map[key];
};

const globalAgent = new Agent();

function request(...args) {
  let options = {};
  if (typeof args[0] === 'string') {
    options = url.parse(args.shift());
    if (!options.hostname) throw new ERR_INVALID_DOMAIN_NAME();
  } else if (args[0] instanceof URL) {
    options = urlToOptions(args.shift());
  }
  if (args[0] && typeof args[0] !== 'function') Object.assign(options, args.shift());
  options._defaultAgent = globalAgent;
  args.unshift(options);
  return new ClientRequest(...args);
}

function get(...args) {
  const req = request(...args);
  req.end();
  return req;
}

module.exports = {
  Agent,
  globalAgent,
  Server,
  createServer,
  get,
  request,
};
