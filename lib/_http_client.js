'use strict';

// ClientRequest: an HTTP/1.1 request. It validates its options, gets a socket from an agent
// (or makes one), writes the request, reads the response with a pooled parser fed from the
// socket's 'data' events, and hands kept-alive sockets back to the agent.

const assert = require('assert').ok;
const net = require('net');
const url = require('url');
const util = require('util');
const { Buffer } = require('buffer');
const { HTTPParser } = process.binding('http_parser');
const {
  _checkIsHttpToken: checkIsHttpToken,
  debug,
  freeParser,
  httpSocketSetup,
  parsers,
} = require('_http_common');
const { OutgoingMessage } = require('_http_outgoing');
const Agent = require('_http_agent');
const { URL, urlToOptions } = require('internal/url');
const { outHeadersKey, ondrain } = require('internal/http');
const { redactedOptions } = require('internal/debug_redaction');
const { defaultTriggerAsyncIdScope } = require('internal/async_hooks');
const { validateTimerDuration } = require('internal/timers');
const {
  ERR_HTTP_HEADERS_SENT,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_DOMAIN_NAME,
  ERR_INVALID_HTTP_TOKEN,
  ERR_INVALID_PROTOCOL,
  ERR_UNESCAPED_CHARACTERS,
} = require('internal/errors').codes;

// Anything but the visible characters U+0021 to U+00FF: a blank, CR or LF in a path would
// let the caller's text write lines of its own into the request.
const INVALID_PATH_REGEX = /[^\u0021-\u00ff]/;

function validateHost(host, name) {
  if (host !== null && host !== undefined && typeof host !== 'string') {
    throw new ERR_INVALID_ARG_TYPE(`options.${name}`, ['string', 'undefined', 'null'], host);
  }
  return host;
}

function hangUpError() {
  const error = new Error('socket hang up');
  error.code = 'ECONNRESET';
  return error;
}

function ClientRequest(input, options, cb) {
  OutgoingMessage.call(this);

  if (typeof input === 'string') {
    input = url.parse(input);
    if (!input.hostname) throw new ERR_INVALID_DOMAIN_NAME();
  } else if (input instanceof URL) {
    input = urlToOptions(input);
  } else {
    cb = options;
    options = input;
    input = null;
  }

  if (typeof options === 'function') {
    cb = options;
    options = null;
  }
  options = util._extend(input || {}, options || {});

  let agent = options.agent;
  const defaultAgent = options._defaultAgent || Agent.globalAgent;
  if (agent === false) {
    const AgentClass = defaultAgent.constructor;
    agent = new AgentClass();
  } else if (agent === null || agent === undefined) {
    if (typeof options.createConnection !== 'function') agent = defaultAgent;
    // A request made through a connection of its own has no agent.
  } else if (typeof agent.addRequest !== 'function') {
    throw new ERR_INVALID_ARG_TYPE('options.agent', ['Agent-like Object', 'undefined', 'false'],
                                   agent);
  }
  this.agent = agent;

  const protocol = options.protocol || defaultAgent.protocol;
  let expectedProtocol = defaultAgent.protocol;
  if (this.agent && this.agent.protocol) expectedProtocol = this.agent.protocol;

  if (options.path) {
    const path = String(options.path);
    if (INVALID_PATH_REGEX.test(path)) throw new ERR_UNESCAPED_CHARACTERS('Request path');
  }

  if (protocol !== expectedProtocol) throw new ERR_INVALID_PROTOCOL(protocol, expectedProtocol);

  const defaultPort = options.defaultPort || (this.agent && this.agent.defaultPort);
  const port = options.port = options.port || defaultPort || 80;
  const host = options.host = validateHost(options.hostname, 'hostname') ||
    validateHost(options.host, 'host') || 'localhost';
  const setHost = options.setHost === undefined || Boolean(options.setHost);

  this.socketPath = options.socketPath;
  this.timeout = options.timeout;

  let method = options.method;
  const methodIsString = typeof method === 'string';
  if (method !== null && method !== undefined && !methodIsString) {
    throw new ERR_INVALID_ARG_TYPE('method', 'string', method);
  }
  if (methodIsString && method) {
    if (!checkIsHttpToken(method)) throw new ERR_INVALID_HTTP_TOKEN('Method', method);
    method = this.method = method.toUpperCase();
  } else {
    method = this.method = 'GET';
  }

  this.path = options.path || '/';
  if (cb) this.once('response', cb);

  // Methods whose requests usually carry no body are not chunked unless asked.
  this.useChunkedEncodingByDefault = !(method === 'GET' || method === 'HEAD' ||
    method === 'DELETE' || method === 'OPTIONS' || method === 'CONNECT');

  this._ended = false;
  this.res = null;
  this.aborted = undefined;
  this.timeoutCb = null;
  this.upgradeOrConnect = false;
  this.parser = null;
  this.maxHeadersCount = null;

  if (this.agent) {
    // An agent that neither keeps sockets nor limits them would pile up idle connections.
    if (!this.agent.keepAlive && !Number.isFinite(this.agent.maxSockets)) {
      this._last = true;
      this.shouldKeepAlive = false;
    } else {
      this._last = false;
      this.shouldKeepAlive = true;
    }
  }

  const requestLine = `${method} ${this.path} HTTP/1.1\r\n`;
  if (!Array.isArray(options.headers)) {
    if (options.headers) {
      for (const key of Object.keys(options.headers)) this.setHeader(key, options.headers[key]);
    }
    if (host && !this.getHeader('host') && setHost) {
      let hostHeader = host;
      // An IPv6 address in a Host header goes in brackets.
      const colon = hostHeader.indexOf(':');
      if (colon !== -1 && hostHeader.indexOf(':', colon + 1) !== -1 &&
          hostHeader.charCodeAt(0) !== 91 /* '[' */) {
        hostHeader = `[${hostHeader}]`;
      }
      if (port && +port !== defaultPort) hostHeader += ':' + port;
      this.setHeader('Host', hostHeader);
    }
    if (options.auth && !this.getHeader('Authorization')) {
      this.setHeader('Authorization', 'Basic ' + Buffer.from(options.auth).toString('base64'));
    }
    if (this.getHeader('expect')) {
      // The head goes out at once: the body waits for the server's go-ahead.
      if (this._header) throw new ERR_HTTP_HEADERS_SENT('render');
      this._storeHeader(requestLine, this[outHeadersKey]);
    }
  } else {
    this._storeHeader(requestLine, options.headers);
  }

  let called = false;
  const oncreate = (err, socket) => {
    if (called) return;
    called = true;
    if (err) {
      process.nextTick(() => this.emit('error', err));
      return;
    }
    this.onSocket(socket);
    this._deferToConnect(null, null, () => this._flush());
  };

  if (this.agent) {
    this.agent.addRequest(this, options);
  } else {
    this._last = true;
    this.shouldKeepAlive = false;
    if (typeof options.createConnection === 'function') {
      const newSocket = options.createConnection(options, oncreate);
      if (!newSocket || called) return;
      called = true;
      this.onSocket(newSocket);
    } else {
      debug('CLIENT use net.createConnection', redactedOptions(options));
      this.onSocket(net.createConnection(options));
    }
  }

  this._deferToConnect(null, null, () => this._flush());
}
util.inherits(ClientRequest, OutgoingMessage);

ClientRequest.prototype._finish = function _finish() {
  DTRACE_HTTP_CLIENT_REQUEST(this, this.connection);
  OutgoingMessage.prototype._finish.call(this);
};

ClientRequest.prototype._implicitHeader = function _implicitHeader() {
  if (this._header) throw new ERR_HTTP_HEADERS_SENT('render');
  this._storeHeader(`${this.method} ${this.path} HTTP/1.1\r\n`, this[outHeadersKey]);
};

function emitAbortNT(req) {
  req.emit('abort');
}

ClientRequest.prototype.abort = function abort() {
  if (!this.aborted) process.nextTick(emitAbortNT, this);
  this.aborted = Date.now();

  // What is left of the response is read and dropped.
  if (this.res) this.res._dump();

  // A request still waiting for a socket leaves the queue when it gets one (onSocket).
  if (this.socket) this.socket.destroy();
};

// The socket of an idle kept-alive connection: a failure takes it out of the pool.
function freeSocketErrorListener(err) {
  const socket = this;
  debug('SOCKET ERROR on FREE socket:', err.message, err.stack);
  socket.destroy();
  socket.emit('agentRemove');
}

function socketCloseListener() {
  const socket = this;
  const req = socket._httpMessage;
  debug('HTTP socket close');

  // Whatever is still buffered goes through the parser first.
  socket.read();
  const parser = socket.parser;
  const res = req.res;
  if (res) {
    if (!res.complete) {
      res.aborted = true;
      res.emit('aborted');
    }
    req.emit('close');
    if (res.readable) {
      res.on('end', function() {
        this.emit('close');
      });
      res.push(null);
    } else {
      res.emit('close');
    }
  } else {
    // The connection went before any response: the request fails once.
    if (!socket._hadError) {
      socket._hadError = true;
      req.emit('error', hangUpError());
    }
    req.emit('close');
  }

  // Output still waiting for this socket can go nowhere.
  if (req.output && req.output.length > 0) {
    req.output = [];
    req.outputEncodings = [];
    req.outputCallbacks = [];
    req._onPendingData(-req.outputSize);
    req.outputSize = 0;
  }

  if (parser) {
    parser.finish();
    freeParser(parser, req, socket);
  }
}

function socketErrorListener(err) {
  const socket = this;
  const req = socket._httpMessage;
  debug('SOCKET ERROR');

  if (req && !socket._hadError) {
    socket._hadError = true;
    req.emit('error', err);
  }

  socket.read();
  const parser = socket.parser;
  if (parser) {
    parser.finish();
    freeParser(parser, req, socket);
  }

  socket.removeListener('data', socketOnData);
  socket.removeListener('end', socketOnEnd);
  socket.destroy();
}

function socketOnEnd() {
  const socket = this;
  const req = this._httpMessage;
  const parser = this.parser;

  if (!req.res && !socket._hadError) {
    // The server ended the connection without answering.
    socket._hadError = true;
    req.emit('error', hangUpError());
  }
  if (parser) {
    parser.finish();
    freeParser(parser, req, socket);
  }
  socket.destroy();
}

function statusIsInformational(status) {
  // 101 switches protocols: it is the final response.
  return status >= 100 && status < 200 && status !== 101;
}

function socketOnData(d) {
  const socket = this;
  const req = this._httpMessage;
  const parser = this.parser;

  assert(parser && parser.socket === socket);

  const ret = parser.execute(d);
  if (ret instanceof Error) {
    debug('parse error', ret);
    freeParser(parser, req, socket);
    socket.destroy();
    socket._hadError = true;
    req.emit('error', ret);
  } else if (parser.incoming && parser.incoming.upgrade) {
    // The rest of the connection speaks another protocol.
    const res = parser.incoming;
    req.res = res;

    socket.removeListener('data', socketOnData);
    socket.removeListener('end', socketOnEnd);
    socket.removeListener('drain', ondrain);
    parser.finish();
    freeParser(parser, req, socket);

    const bodyHead = d.slice(ret, d.length);
    const eventName = req.method === 'CONNECT' ? 'connect' : 'upgrade';
    if (req.listenerCount(eventName) > 0) {
      req.upgradeOrConnect = true;
      // The socket is the application's now, no longer the agent's.
      socket.emit('agentRemove');
      socket.removeListener('close', socketCloseListener);
      socket.removeListener('error', socketErrorListener);
      socket._httpMessage = null;
      socket.readableFlowing = null;
      req.emit(eventName, res, socket, bodyHead);
      req.emit('close');
    } else {
      socket.destroy();
    }
  } else if (parser.incoming && parser.incoming.complete &&
             !statusIsInformational(parser.incoming.statusCode)) {
    socket.removeListener('data', socketOnData);
    socket.removeListener('end', socketOnEnd);
    freeParser(parser, req, socket);
  }
}

// Runs after each response head; its result steers the parser (0 read the body, 1 none,
// 2 none and no further messages).
function parserOnIncomingClient(res, shouldKeepAlive) {
  const socket = this.socket;
  const req = socket._httpMessage;

  if (req.res) {
    // A second final response to one request: the connection cannot be trusted.
    socket.destroy();
    return 0;
  }
  req.res = res;

  if (res.upgrade) return 2;

  const method = req.method;
  if (method === 'CONNECT') {
    res.upgrade = true;
    return 2;
  }

  if (statusIsInformational(res.statusCode)) {
    // The final response is still to come.
    req.res = null;
    if (res.statusCode === 100) req.emit('continue');
    req.emit('information', { statusCode: res.statusCode });
    return 1;
  }

  if (req.shouldKeepAlive && !shouldKeepAlive && !req.upgradeOrConnect) {
    req.shouldKeepAlive = false;
  }

  DTRACE_HTTP_CLIENT_RESPONSE(socket, req);
  res.req = req;

  res.on('end', responseOnEnd);
  req.on('prefinish', requestOnPrefinish);
  const handled = req.emit('response', res);
  if (req.aborted || !handled) res._dump();

  return method === 'HEAD' ? 1 : 0;
}

function emitFreeNT(socket) {
  socket.emit('free');
}

// The exchange is over: the socket closes or goes back to the agent.
function responseKeepAlive(res, req) {
  const socket = req.socket;

  if (!req.shouldKeepAlive) {
    if (socket.writable) {
      debug('AGENT socket.destroySoon()');
      if (typeof socket.destroySoon === 'function') {
        socket.destroySoon();
      } else {
        socket.end();
      }
    }
    return;
  }

  debug('AGENT socket keep-alive');
  if (req.timeoutCb) {
    socket.removeListener('timeout', req.timeoutCb);
    req.timeoutCb = null;
  }
  socket.removeListener('close', socketCloseListener);
  socket.removeListener('error', socketErrorListener);
  socket.on('error', freeSocketErrorListener);
  // After the application's own 'end' listeners have run.
  const asyncId = socket._handle ? socket._handle.getAsyncId() : undefined;
  defaultTriggerAsyncIdScope(asyncId, process.nextTick, emitFreeNT, socket);
}

function responseOnEnd() {
  const res = this;
  const req = this.req;
  req._ended = true;
  if (!req.shouldKeepAlive || req.finished) responseKeepAlive(res, req);
}

function requestOnPrefinish() {
  const req = this;
  if (req.shouldKeepAlive && req._ended) responseKeepAlive(req.res, req);
}

function listenSocketTimeout(req) {
  if (req.timeoutCb) return;
  const emitRequestTimeout = () => req.emit('timeout');
  req.timeoutCb = emitRequestTimeout;
  if (req.socket) {
    req.socket.on('timeout', emitRequestTimeout);
  } else {
    req.on('socket', (socket) => socket.on('timeout', emitRequestTimeout));
  }
  req.once('response', (res) => {
    res.once('end', () => {
      if (req.socket) req.socket.removeListener('timeout', emitRequestTimeout);
      if (req.timeoutCb === emitRequestTimeout) req.timeoutCb = null;
    });
  });
}

function tickOnSocket(req, socket) {
  const parser = parsers.alloc();
  req.socket = socket;
  req.connection = socket;
  parser.reinitialize(HTTPParser.RESPONSE);
  parser.socket = socket;
  parser.outgoing = req;
  req.parser = parser;

  socket.parser = parser;
  socket._httpMessage = req;

  httpSocketSetup(socket);

  if (typeof req.maxHeadersCount === 'number') {
    parser.maxHeaderPairs = req.maxHeadersCount << 1;
  }

  parser.onIncoming = parserOnIncomingClient;
  socket.removeListener('error', freeSocketErrorListener);
  socket.on('error', socketErrorListener);
  socket.on('data', socketOnData);
  socket.on('end', socketOnEnd);
  socket.on('close', socketCloseListener);

  if (req.timeout !== undefined) listenSocketTimeout(req);
  req.emit('socket', socket);
}

function onSocketNT(req, socket) {
  if (req.aborted) {
    if (!req.agent) {
      socket.destroy();
    } else {
      // The agent gives the socket to the next request or keeps or closes it.
      socket.emit('free');
    }
  } else {
    tickOnSocket(req, socket);
  }
}

ClientRequest.prototype.onSocket = function onSocket(socket) {
  process.nextTick(onSocketNT, this, socket);
};

// Runs a socket method (and then cb) once the socket exists and is connected.
ClientRequest.prototype._deferToConnect = function _deferToConnect(method, args, cb) {
  const callSocketMethod = () => {
    if (method) this.socket[method].apply(this.socket, args);
    if (typeof cb === 'function') cb();
  };
  const onSocket = () => {
    if (this.socket.writable) {
      callSocketMethod();
    } else {
      this.socket.once('connect', callSocketMethod);
    }
  };
  if (!this.socket) {
    this.once('socket', onSocket);
  } else {
    onSocket();
  }
};

function setSocketTimeout(socket, msecs) {
  if (socket.connecting) {
    socket.once('connect', () => socket.setTimeout(msecs));
  } else {
    socket.setTimeout(msecs);
  }
}

ClientRequest.prototype.setTimeout = function setTimeout(msecs, callback) {
  listenSocketTimeout(this);
  msecs = validateTimerDuration(msecs);
  if (callback) this.once('timeout', callback);

  if (this.socket) {
    setSocketTimeout(this.socket, msecs);
  } else {
    this.once('socket', (socket) => setSocketTimeout(socket, msecs));
  }
  return this;
};

ClientRequest.prototype.clearTimeout = function clearTimeout(callback) {
  this.setTimeout(0, callback);
};

ClientRequest.prototype.setNoDelay = function setNoDelay(noDelay) {
  this._deferToConnect('setNoDelay', [noDelay]);
};

ClientRequest.prototype.setSocketKeepAlive = function setSocketKeepAlive(enable, initialDelay) {
  this._deferToConnect('setKeepAlive', [enable, initialDelay]);
};

module.exports = {
  ClientRequest,
};
