'use strict';

// TLS sockets and servers. A TLSSocket is a net.Socket whose handle is a native TLSWrap over
// another stream (a TCP or pipe handle, or any stream through _stream_wrap); it answers the
// native side's callbacks (sessions, server names, OCSP, handshakes, errors), limits client
// renegotiation on servers and checks the server's identity on clients. A Server wraps every
// accepted connection in a server TLSSocket and reports failures before the handshake as
// 'tlsClientError'.

const assert = require('assert');
const crypto = require('crypto');
const net = require('net');
const tls = require('tls');
const util = require('util');
const common = require('_tls_common');
const { Buffer } = require('buffer');
const tls_wrap = process.binding('tls_wrap');
const { TCP, constants: TCPConstants } = process.binding('tcp_wrap');
const { Pipe, constants: PipeConstants } = process.binding('pipe_wrap');
const { SecureContext: NativeSecureContext } = process.binding('crypto');
const { owner_symbol } = require('internal/async_hooks').symbols;
const { validateNumber, validateString } = require('internal/validators');
const {
  ERR_INVALID_ARG_TYPE,
  ERR_MULTIPLE_CALLBACK,
  ERR_SOCKET_CLOSED,
  ERR_TLS_DH_PARAM_SIZE,
  ERR_TLS_HANDSHAKE_TIMEOUT,
  ERR_TLS_RENEGOTIATE,
  ERR_TLS_RENEGOTIATION_DISABLED,
  ERR_TLS_REQUIRED_SERVER_NAME,
  ERR_TLS_SESSION_ATTACK,
  ERR_TLS_SNI_FROM_SERVER,
} = require('internal/errors').codes;

const debug = util.debuglog('tls');

const kConnectOptions = Symbol('connect-options');
const kDisableRenegotiation = Symbol('disable-renegotiation');
const kErrorEmitted = Symbol('error-emitted');
const kHandshakeSeen = Symbol('handshake-seen');
const kHandshakeTimeout = Symbol('handshake-timeout');
const kRes = Symbol('res');
const kSNICallback = Symbol('snicallback');

function noop() {}

// A callback that may run once; a second call destroys the socket.
function callOnce(socket, fn) {
  let called = false;
  return (...args) => {
    if (called) {
      socket.destroy(new ERR_MULTIPLE_CALLBACK());
      return;
    }
    called = true;
    fn(...args);
  };
}

// ---------------------------------------------------------------------------
// Callbacks of the native handle; `this` is the TLSWrap.

function onhandshakestart(now) {
  debug('onhandshakestart');
  const { lastHandshakeTime } = this;
  assert(now >= lastHandshakeTime, `now (${now}) < lastHandshakeTime (${lastHandshakeTime})`);
  this.lastHandshakeTime = now;
  // The first handshake is no renegotiation.
  if (!this[kHandshakeSeen]) {
    this[kHandshakeSeen] = true;
    return;
  }
  if (now - lastHandshakeTime >= tls.CLIENT_RENEG_WINDOW * 1000) {
    this.handshakes = 1;
  } else {
    this.handshakes++;
  }
  const owner = this[owner_symbol];
  if (this.handshakes > tls.CLIENT_RENEG_LIMIT) {
    owner._emitTLSError(new ERR_TLS_SESSION_ATTACK());
  } else if (owner[kDisableRenegotiation]) {
    owner._emitTLSError(new ERR_TLS_RENEGOTIATION_DISABLED());
  }
}

function onhandshakedone() {
  debug('onhandshakedone');
  const owner = this[owner_symbol];
  // The server's newSession listener has not answered yet.
  if (owner._newSessionPending) {
    owner._securePending = true;
    return;
  }
  owner._finishInit();
}

function onclienthello(hello) {
  const owner = this[owner_symbol];
  const onSession = callOnce(owner, (err, session) => {
    if (err) return owner.destroy(err);
    if (!owner._handle) return owner.destroy(new ERR_SOCKET_CLOSED());
    owner._handle.loadSession(session);
    owner._handle.endParser();
  });
  // Only a session id can be looked up; a ticket resumes without script.
  if (hello.sessionId.length === 0 || hello.tlsTicket || !owner.server ||
      !owner.server.emit('resumeSession', hello.sessionId, onSession)) {
    this.endParser();
  }
}

function certCbDone(socket) {
  try {
    socket._handle.certCbDone();
  } catch (err) {
    socket.destroy(err);
  }
}

function requestOCSP(socket, info) {
  if (!info.OCSPRequest || !socket.server) return certCbDone(socket);
  let ctx = socket._handle.sni_context;
  if (!ctx) ctx = socket.server._sharedCreds;
  if (!ctx) return certCbDone(socket);
  // The server's shared context is a script wrapper; a chosen SNI context is native.
  if (ctx.context) ctx = ctx.context;
  if (socket.server.listenerCount('OCSPRequest') === 0) return certCbDone(socket);

  const onOCSP = callOnce(socket, (err, response) => {
    if (err) return socket.destroy(err);
    if (!socket._handle) return socket.destroy(new ERR_SOCKET_CLOSED());
    if (response) socket._handle.setOCSPResponse(response);
    certCbDone(socket);
  });
  socket.server.emit('OCSPRequest', ctx.getCertificate(), ctx.getIssuer(), onOCSP);
}

function oncertcb(info) {
  const owner = this[owner_symbol];
  const { servername } = info;
  if (!servername || !owner._SNICallback) return requestOCSP(owner, info);

  owner._SNICallback(servername, callOnce(owner, (err, context) => {
    if (err) return owner.destroy(err);
    if (!owner._handle) return owner.destroy(new ERR_SOCKET_CLOSED());
    if (context) owner._handle.sni_context = context.context || context;
    requestOCSP(owner, info);
  }));
}

function onnewsession(sessionId, session) {
  const owner = this[owner_symbol];
  if (!owner.server) return;
  let once = false;
  const done = () => {
    if (once) return;
    once = true;
    if (!owner._handle) return owner.destroy(new ERR_SOCKET_CLOSED());
    owner._handle.newSessionDone();
    owner._newSessionPending = false;
    if (owner._securePending) owner._finishInit();
    owner._securePending = false;
  };
  owner._newSessionPending = true;
  if (!owner.server.emit('newSession', sessionId, session, done)) done();
}

function onocspresponse(response) {
  this[owner_symbol].emit('OCSPResponse', response);
}

function onerror(err) {
  const owner = this[owner_symbol];
  if (owner._writableState.errorEmitted) return;
  if (!owner._secureEstablished) {
    // A failed handshake ends the connection with OpenSSL's error.
    owner.destroy(err);
  } else if (owner._tlsOptions.isServer && owner._rejectUnauthorized &&
             /peer did not return a certificate/.test(err.message)) {
    // The client was refused for sending no certificate: nothing to report.
    owner.destroy();
  } else {
    owner._emitTLSError(err);
  }
  owner._writableState.errorEmitted = true;
}

// ---------------------------------------------------------------------------
// TLSSocket

function TLSSocket(socket, opts) {
  const tlsOptions = Object.assign({}, opts);
  if (tlsOptions.ALPNProtocols) tls.convertALPNProtocols(tlsOptions.ALPNProtocols, tlsOptions);

  this._tlsOptions = tlsOptions;
  this._secureEstablished = false;
  this._securePending = false;
  this._newSessionPending = false;
  this._controlReleased = false;
  this._SNICallback = null;
  this.servername = null;
  this.alpnProtocol = null;
  this.authorized = false;
  this.authorizationError = null;
  this[kRes] = null;
  this.encrypted = true;

  // A socket with a native handle is used as it is; any other stream gets one.
  let wrap;
  if (!socket || (socket instanceof net.Socket && socket._handle)) {
    wrap = socket;
  } else {
    const StreamWrap = require('_stream_wrap');
    wrap = new StreamWrap(socket);
  }

  net.Socket.call(this, {
    handle: this._wrapHandle(wrap),
    allowHalfOpen: socket && socket.allowHalfOpen,
    readable: false,
    writable: false,
  });
  this.ssl = this._handle;
  this.on('error', this._tlsError);
  this._init(socket, wrap);

  this.readable = true;
  this.writable = true;
  process.nextTick(initRead, this, socket);
}
util.inherits(TLSSocket, net.Socket);

// Bytes the wrapped socket read before TLS took it over go first.
function initRead(socket, wrapped) {
  if (!socket._handle) return;
  if (wrapped && wrapped.readableLength) {
    let chunk;
    while ((chunk = wrapped.read()) !== null) socket._handle.receive(chunk);
  }
  socket.read(0);
}

function onSocketCloseDestroySSL() {
  // Never on OpenSSL's stack.
  setImmediate(destroySSLOnce, this);
  this[kRes] = null;
}

function destroySSLOnce(socket) {
  socket._destroySSL();
}

function destroyTLSState(ssl) {
  ssl.destroySSL();
  const context = ssl._secureContext;
  if (context.singleUse && context.context) {
    context.context.close();
    context.context = null;
  }
}

TLSSocket.prototype._wrapHandle = function(wrap) {
  const options = this._tlsOptions;
  let handle = wrap ? wrap._handle : undefined;
  if (!handle) {
    handle = options.pipe ? new Pipe(PipeConstants.SOCKET) : new TCP(TCPConstants.SOCKET);
    // Connection results arrive on this handle.
    handle[owner_symbol] = this;
  }

  const context = options.secureContext || options.credentials ||
    tls.createSecureContext(options);
  assert(handle._externalStream, 'handle must be a LibuvStreamWrap');
  assert(context.context instanceof NativeSecureContext,
         'context.context must be a NativeSecureContext');
  const res = tls_wrap.wrap(handle._externalStream, context.context, !!options.isServer);
  res._parent = handle;
  res._parentWrap = wrap;
  res._secureContext = context;
  res.reading = handle.reading;
  this[kRes] = res;
  // The stream below reads for TLS now: its reading flag is the TLS handle's.
  Object.defineProperty(handle, 'reading', {
    configurable: true,
    enumerable: true,
    get() {
      return res.reading;
    },
    set(value) {
      res.reading = value;
    },
  });
  this.on('close', onSocketCloseDestroySSL);
  return res;
};

TLSSocket.prototype._destroySSL = function _destroySSL() {
  if (!this.ssl) return;
  destroyTLSState(this.ssl);
  this.ssl = null;
};

TLSSocket.prototype._init = function(socket, wrap) {
  const options = this._tlsOptions;
  const ssl = this._handle;
  this.server = options.server;

  const requestCert = !!options.requestCert || !options.isServer;
  const rejectUnauthorized = !!options.rejectUnauthorized;
  this._requestCert = requestCert;
  this._rejectUnauthorized = rejectUnauthorized;
  if (requestCert || rejectUnauthorized) ssl.setVerifyMode(requestCert, rejectUnauthorized);

  if (options.isServer) {
    ssl.onhandshakestart = onhandshakestart;
    ssl.onhandshakedone = onhandshakedone;
    ssl.onclienthello = onclienthello;
    ssl.oncertcb = oncertcb;
    ssl.onnewsession = onnewsession;
    ssl.lastHandshakeTime = 0;
    ssl.handshakes = 0;
    if (this.server) {
      if (this.server.listenerCount('resumeSession') > 0 ||
          this.server.listenerCount('newSession') > 0) {
        ssl.enableSessionCallbacks();
      }
      if (this.server.listenerCount('OCSPRequest') > 0) ssl.enableCertCb();
    }
  } else {
    ssl.onhandshakestart = noop;
    ssl.onhandshakedone = () => {
      debug('client onhandshakedone');
      this._finishInit();
    };
    ssl.onocspresponse = onocspresponse;
    if (options.session) ssl.setSession(options.session);
  }
  ssl.onerror = onerror;

  // The certificate step runs for a server name when somebody can choose a context for it.
  if (options.isServer && options.SNICallback &&
      (options.SNICallback !== SNICallback || (options.server && options.server._contexts.length))) {
    assert(typeof options.SNICallback === 'function');
    this._SNICallback = options.SNICallback;
    ssl.enableCertCb();
  }

  if (options.ALPNProtocols) {
    ssl._secureContext.alpnBuffer = options.ALPNProtocols;
    ssl.setALPNProtocols(ssl._secureContext.alpnBuffer);
  }

  if (options.handshakeTimeout > 0) this.setTimeout(options.handshakeTimeout, this._handleTimeout);

  if (socket instanceof net.Socket) {
    this._parent = socket;
    // Connected only once the socket below is.
    this.connecting = socket.connecting || !socket._handle;
    socket.once('connect', () => {
      this.connecting = false;
      this.emit('connect');
    });
  }

  if (wrap) {
    wrap.on('error', (err) => this._emitTLSError(err));
  } else {
    // tls.connect() connects the new handle itself.
    assert(!socket);
    this.connecting = true;
  }
};

TLSSocket.prototype.renegotiate = function(options, callback) {
  if (this.destroyed) return;
  let requestCert = this._requestCert;
  let rejectUnauthorized = this._rejectUnauthorized;
  if (options.requestCert !== undefined) requestCert = !!options.requestCert;
  if (options.rejectUnauthorized !== undefined) rejectUnauthorized = !!options.rejectUnauthorized;
  if (requestCert !== this._requestCert || rejectUnauthorized !== this._rejectUnauthorized) {
    this._handle.setVerifyMode(requestCert, rejectUnauthorized);
    this._requestCert = requestCert;
    this._rejectUnauthorized = rejectUnauthorized;
  }
  if (!this._handle.renegotiate()) {
    if (callback) process.nextTick(callback, new ERR_TLS_RENEGOTIATE());
    return false;
  }
  // An empty write drives OpenSSL into the new handshake. It waits for the next turn of the
  // loop: called from a listener of the handshake's end, this runs inside OpenSSL, which
  // starts no new handshake while it finishes one.
  setImmediate(() => {
    if (!this.destroyed) this.write('');
  });
  if (callback) this.once('secure', () => callback(null));
  return true;
};

TLSSocket.prototype.disableRenegotiation = function disableRenegotiation() {
  this[kDisableRenegotiation] = true;
};

TLSSocket.prototype.setMaxSendFragment = function setMaxSendFragment(size) {
  validateNumber(size, 'size');
  return this._handle.setMaxSendFragment(size) === 1;
};

TLSSocket.prototype.getTLSTicket = function getTLSTicket() {
  return this._handle ? this._handle.getTLSTicket() : null;
};

// A handshake that takes too long ends the connection: left open, a peer that never speaks
// would hold it for ever. The error goes where TLS errors go (to 'tlsClientError' before the
// server hands the socket over).
TLSSocket.prototype._handleTimeout = function() {
  this.destroy(new ERR_TLS_HANDSHAKE_TIMEOUT());
};

TLSSocket.prototype._emitTLSError = function(err) {
  const e = this._tlsError(err);
  if (e) this.emit('error', e);
};

// The filter on 'error' until control is released: errors become '_tlsError' only.
TLSSocket.prototype._tlsError = function(err) {
  this.emit('_tlsError', err);
  return this._controlReleased ? err : null;
};

TLSSocket.prototype._releaseControl = function() {
  if (this._controlReleased) return false;
  this._controlReleased = true;
  this.removeListener('error', this._tlsError);
  return true;
};

TLSSocket.prototype._finishInit = function() {
  debug('secure established');
  this.alpnProtocol = this._handle.getALPNNegotiatedProtocol();
  this.servername = this._handle.getServername();
  this._secureEstablished = true;
  if (this._tlsOptions.handshakeTimeout > 0) this.setTimeout(0, this._handleTimeout);
  this.emit('secure');
};

TLSSocket.prototype._start = function() {
  if (this.connecting) {
    this.once('connect', () => this._start());
    return;
  }
  // Destroyed before it connected.
  if (!this._handle) return;
  debug('start');
  if (this._tlsOptions.requestOCSP) this._handle.requestOCSP();
  this._handle.start();
};

TLSSocket.prototype.setServername = function(name) {
  validateString(name, 'name');
  if (this._tlsOptions.isServer) throw new ERR_TLS_SNI_FROM_SERVER();
  this._handle.setServername(name);
};

TLSSocket.prototype.setSession = function(session) {
  if (typeof session === 'string') session = Buffer.from(session, 'latin1');
  this._handle.setSession(session);
};

TLSSocket.prototype.getPeerCertificate = function(detailed) {
  if (!this._handle) return null;
  return common.translatePeerCertificate(this._handle.getPeerCertificate(detailed));
};

TLSSocket.prototype.getFinished = function() {
  if (this._handle) return this._handle.getFinished();
};

TLSSocket.prototype.getPeerFinished = function() {
  if (this._handle) return this._handle.getPeerFinished();
};

TLSSocket.prototype.getSession = function() {
  return this._handle ? this._handle.getSession() : null;
};

TLSSocket.prototype.isSessionReused = function() {
  return this._handle ? this._handle.isSessionReused() : null;
};

TLSSocket.prototype.getCipher = function() {
  return this._handle ? this._handle.getCurrentCipher() : null;
};

TLSSocket.prototype.getEphemeralKeyInfo = function() {
  return this._handle ? this._handle.getEphemeralKeyInfo() : null;
};

TLSSocket.prototype.getProtocol = function() {
  return this._handle ? this._handle.getProtocol() : null;
};

// The socket methods of the TLS handle are those of the handle below it.
const proxiedMethods = [
  'ref', 'unref', 'open', 'bind', 'listen', 'connect', 'bind6', 'connect6', 'getsockname',
  'getpeername', 'setNoDelay', 'setKeepAlive', 'setSimultaneousAccepts', 'setBlocking',
  'setPendingInstances',
];
for (const name of proxiedMethods) {
  tls_wrap.TLSWrap.prototype[name] = function methodProxy(...args) {
    if (this._parent && typeof this._parent[name] === 'function') {
      return this._parent[name](...args);
    }
  };
}

tls_wrap.TLSWrap.prototype.close = function close(cb) {
  let ssl;
  const owner = this[owner_symbol];
  if (owner) {
    ssl = owner.ssl;
    owner.ssl = null;
  }
  const done = () => {
    if (ssl) destroyTLSState(ssl);
    if (cb) cb();
  };
  if (this._parentWrap && this._parentWrap._handle === this._parent) {
    this._parentWrap.once('close', done);
    return this._parentWrap.destroy();
  }
  return this._parent.close(done);
};

// ---------------------------------------------------------------------------
// Server

function onServerSocketSecure() {
  if (this._requestCert) {
    const verifyError = this._handle.verifyError();
    if (verifyError) {
      this.authorizationError = verifyError.code;
      if (this._rejectUnauthorized) this.destroy();
    } else {
      this.authorized = true;
    }
  }
  if (!this.destroyed && this._releaseControl()) this.server.emit('secureConnection', this);
}

function onSocketTLSError(err) {
  if (!this._controlReleased && !this[kErrorEmitted]) {
    this[kErrorEmitted] = true;
    this.server.emit('tlsClientError', err, this);
  }
}

function onSocketClose(hadError) {
  // A socket closed by an error reported it already.
  if (hadError) return;
  if (!this._controlReleased && !this[kErrorEmitted]) {
    this[kErrorEmitted] = true;
    const connReset = new Error('socket hang up');
    connReset.code = 'ECONNRESET';
    this.server.emit('tlsClientError', connReset, this);
  }
}

function tlsConnectionListener(rawSocket) {
  debug('net.Server.on(connection): new TLSSocket');
  const socket = new TLSSocket(rawSocket, {
    secureContext: this._sharedCreds,
    isServer: true,
    server: this,
    requestCert: this.requestCert,
    rejectUnauthorized: this.rejectUnauthorized,
    handshakeTimeout: this[kHandshakeTimeout],
    ALPNProtocols: this.ALPNProtocols,
    SNICallback: this[kSNICallback] || SNICallback,
  });
  socket.on('secure', onServerSocketSecure);
  socket[kErrorEmitted] = false;
  socket.on('close', onSocketClose);
  socket.on('_tlsError', onSocketTLSError);
}

function Server(options, listener) {
  if (!(this instanceof Server)) return new Server(options, listener);

  if (typeof options === 'function') {
    listener = options;
    options = {};
  } else if (options == null || typeof options === 'object') {
    options = options || {};
  } else {
    throw new ERR_INVALID_ARG_TYPE('options', 'Object', options);
  }

  this._contexts = [];
  this.setOptions(options);
  this._sharedCreds = tls.createSecureContext({
    pfx: this.pfx,
    key: this.key,
    passphrase: this.passphrase,
    cert: this.cert,
    clientCertEngine: this.clientCertEngine,
    ca: this.ca,
    ciphers: this.ciphers,
    ecdhCurve: this.ecdhCurve,
    dhparam: this.dhparam,
    secureProtocol: this.secureProtocol,
    secureOptions: this.secureOptions,
    honorCipherOrder: this.honorCipherOrder,
    crl: this.crl,
    sessionIdContext: this.sessionIdContext,
  });

  this[kHandshakeTimeout] = options.handshakeTimeout || (120 * 1000);
  if (typeof this[kHandshakeTimeout] !== 'number') {
    throw new ERR_INVALID_ARG_TYPE('options.handshakeTimeout', 'number',
                                   options.handshakeTimeout);
  }
  this[kSNICallback] = options.SNICallback;

  if (this.sessionTimeout) this._sharedCreds.context.setSessionTimeout(this.sessionTimeout);
  if (this.ticketKeys) this._sharedCreds.context.setTicketKeys(this.ticketKeys);

  net.Server.call(this, tlsConnectionListener);
  if (listener) this.on('secureConnection', listener);
}
util.inherits(Server, net.Server);

Server.prototype._getServerData = function() {
  return { ticketKeys: this.getTicketKeys().toString('hex') };
};

Server.prototype._setServerData = function(data) {
  this.setTicketKeys(Buffer.from(data.ticketKeys, 'hex'));
};

Server.prototype.getTicketKeys = function getTicketKeys() {
  return this._sharedCreds.context.getTicketKeys();
};

Server.prototype.setTicketKeys = function setTicketKeys(keys) {
  this._sharedCreds.context.setTicketKeys(keys);
};

Server.prototype.setOptions = function(options) {
  this.requestCert = options.requestCert === true;
  this.rejectUnauthorized = options.rejectUnauthorized !== false;
  for (const name of ['pfx', 'key', 'passphrase', 'cert', 'clientCertEngine', 'ca',
                      'secureProtocol', 'crl', 'ciphers', 'dhparam', 'sessionTimeout',
                      'ticketKeys']) {
    if (options[name]) this[name] = options[name];
  }
  if (options.ecdhCurve !== undefined) this.ecdhCurve = options.ecdhCurve;
  this.honorCipherOrder = options.honorCipherOrder !== undefined ?
    !!options.honorCipherOrder : true;
  const secureOptions = options.secureOptions || 0;
  if (secureOptions) this.secureOptions = secureOptions;
  if (options.ALPNProtocols) tls.convertALPNProtocols(options.ALPNProtocols, this);
  if (options.sessionIdContext) {
    this.sessionIdContext = options.sessionIdContext;
  } else {
    // Sessions of one program resume with its other servers, not with another program's.
    this.sessionIdContext = crypto.createHash('sha1').update(process.argv.join(' '))
      .digest('hex').slice(0, 32);
  }
};

// "*" stands for one label or a part of one; the other special characters stand for
// themselves.
Server.prototype.addContext = function(servername, context) {
  if (!servername) throw new ERR_TLS_REQUIRED_SERVER_NAME();
  const pattern = servername.replace(/([.^$+?\-\\[\]{}])/g, '\\$1').replace(/\*/g, '[^.]*');
  this._contexts.push([new RegExp(`^${pattern}$`), tls.createSecureContext(context).context]);
};

// The first added context whose name matches; `this` is the server socket.
function SNICallback(servername, callback) {
  let context;
  for (const [pattern, ctx] of this.server._contexts) {
    if (pattern.test(servername)) {
      context = ctx;
      break;
    }
  }
  callback(null, context);
}

function createServer(options, listener) {
  return new Server(options, listener);
}

// ---------------------------------------------------------------------------
// connect

// net's argument forms, with a TLS options object second or third merged in.
function normalizeConnectArgs(listArgs) {
  const args = net._normalizeArgs(listArgs);
  const options = args[0];
  const cb = args[1];
  if (listArgs[1] !== null && typeof listArgs[1] === 'object') {
    Object.assign(options, listArgs[1]);
  } else if (listArgs[2] !== null && typeof listArgs[2] === 'object') {
    Object.assign(options, listArgs[2]);
  }
  return [options, cb];
}

function onConnectSecure() {
  const options = this[kConnectOptions];
  const keyInfo = this.getEphemeralKeyInfo();
  if (keyInfo && keyInfo.type === 'DH' && keyInfo.size < options.minDHSize) {
    this.emit('error', new ERR_TLS_DH_PARAM_SIZE(keyInfo.size, options.minDHSize));
    this.destroy();
    return;
  }

  // The identity is checked on every connection, a resumed one too: its session keeps the
  // server's certificate, and a session is no proof of whom it was made with.
  let verifyError = this._handle.verifyError();
  if (!verifyError) {
    const hostname = options.servername || options.host ||
      (options.socket && options.socket._host) || 'localhost';
    verifyError = options.checkServerIdentity(hostname, this.getPeerCertificate(true));
  }

  if (verifyError) {
    this.authorized = false;
    this.authorizationError = verifyError.code || verifyError.message;
    if (options.rejectUnauthorized) {
      this.destroy(verifyError);
      return;
    }
    this.emit('secureConnect');
  } else {
    this.authorized = true;
    this.emit('secureConnect');
  }
  this.removeListener('end', onConnectEnd);
}

function onConnectEnd() {
  if (this._hadError) return;
  const options = this[kConnectOptions];
  this._hadError = true;
  const error = new Error('Client network socket disconnected before ' +
                          'secure TLS connection was established');
  error.code = 'ECONNRESET';
  error.path = options.path;
  error.host = options.host;
  error.port = options.port;
  error.localAddress = options.localAddress;
  this.destroy(error);
}

function connect(...args) {
  const [given, cb] = normalizeConnectArgs(args);
  const allowUnauthorized = process.env.ZELK_TLS_REJECT_UNAUTHORIZED === '0';
  const options = Object.assign({
    rejectUnauthorized: !allowUnauthorized,
    ciphers: tls.DEFAULT_CIPHERS,
    checkServerIdentity: tls.checkServerIdentity,
    minDHSize: 1024,
  }, given);
  if (!options.keepAlive) options.singleUse = true;

  assert(typeof options.checkServerIdentity === 'function');
  assert(typeof options.minDHSize === 'number',
         'options.minDHSize is not a number: ' + options.minDHSize);
  assert(options.minDHSize > 0, 'options.minDHSize is not a positive number: ' + options.minDHSize);

  const context = options.secureContext || tls.createSecureContext(options);
  const socket = new TLSSocket(options.socket, {
    pipe: !!options.path,
    secureContext: context,
    isServer: false,
    requestCert: true,
    rejectUnauthorized: options.rejectUnauthorized !== false,
    session: options.session,
    ALPNProtocols: options.ALPNProtocols,
    requestOCSP: options.requestOCSP,
  });
  socket[kConnectOptions] = options;

  if (cb) socket.once('secureConnect', cb);

  if (!options.socket) {
    // A socket of the caller's is connected by the caller.
    socket.connect({
      path: options.path,
      port: options.port,
      host: options.host,
      family: options.family,
      localAddress: options.localAddress,
      lookup: options.lookup,
    }, socket._start);
  }

  socket._releaseControl();
  if (options.session) socket.setSession(options.session);
  if (options.servername) socket.setServername(options.servername);
  if (options.socket) socket._start();

  socket.on('secure', onConnectSecure);
  socket.once('end', onConnectEnd);
  return socket;
}

module.exports = {
  TLSSocket,
  Server,
  createServer,
  connect,
};
