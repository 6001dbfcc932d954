'use strict';

// Stream sockets over TCP and local pipes: net.Socket, a duplex stream over a native stream
// handle, and net.Server, an emitter over a listening handle. Both talk to the native side only
// through handle objects (TCP, Pipe, or anything with the same members) and their request
// objects.

const EventEmitter = require('events');
const { NativeModule } = require('internal/bootstrap/loaders');
const stream = require('stream');
const util = require('util');
const internalUtil = require('internal/util');
const {
  isIP,
  isIPv4,
  isIPv6,
  isLegalPort,
  makeSyncWrite,
  normalizedArgsSymbol,
  kBlockingStdio,
} = require('internal/net');
const { Buffer } = require('buffer');
const { UV_EADDRINUSE, UV_EINVAL } = process.binding('uv');
const { guessHandleType } = process.binding('tty_wrap');
const { TCP, TCPConnectWrap, constants: TCPConstants } = process.binding('tcp_wrap');
const { Pipe, PipeConnectWrap, constants: PipeConstants } = process.binding('pipe_wrap');
const {
  ShutdownWrap,
  streamBaseState,
  kBytesWritten: kStreamBytesWritten,
  kLastWriteWasAsync,
} = process.binding('stream_wrap');
const {
  newAsyncId,
  defaultTriggerAsyncIdScope,
  hooksExist,
  symbols: { async_id_symbol, owner_symbol },
} = require('internal/async_hooks');
const {
  createWriteWrap,
  writevGeneric,
  writeGeneric,
  onStreamRead,
  kUpdateTimer,
} = require('internal/stream_base_commons');
const {
  errnoException,
  exceptionWithHostPort,
  codes: {
    ERR_INVALID_ADDRESS_FAMILY,
    ERR_INVALID_ARG_TYPE,
    ERR_INVALID_FD_TYPE,
    ERR_INVALID_IP_ADDRESS,
    ERR_INVALID_OPT_VALUE,
    ERR_SERVER_ALREADY_LISTEN,
    ERR_SERVER_NOT_RUNNING,
    ERR_SOCKET_BAD_PORT,
    ERR_SOCKET_CLOSED,
  },
} = require('internal/errors');
const { validateInt32, validateString } = require('internal/validators');
const { kTimeout, resetUnrefTimeout, validateTimerDuration } = require('internal/timers');
const { clearTimeout } = require('timers');

const debug = util.debuglog('net');

const kLastWriteQueueSize = Symbol('lastWriteQueueSize');
const kKeepAliveDelay = Symbol('keepAliveDelay');
const kBytesRead = Symbol('kBytesRead');
const kBytesWritten = Symbol('kBytesWritten');
const kOnTimeoutSource = Symbol('onTimeoutSource');
const kOnTimeoutBound = Symbol('onTimeoutBound');

// Loaded on first use: host-name look-ups, and cluster's shared handles in a worker.
let dns;
let cluster;

function noop() {}

function getNewAsyncId(handle) {
  return (!handle || typeof handle.getAsyncId !== 'function') ?
    newAsyncId() : handle.getAsyncId();
}

function isPipeName(s) {
  return typeof s === 'string' && toNumber(s) === false;
}

function toNumber(x) {
  return (x = Number(x)) >= 0 ? x : false;
}

// A Pipe or TCP handle for an open descriptor, by what the descriptor is.
function createHandle(fd, isServer) {
  validateInt32(fd, 'fd', 0);
  const type = guessHandleType(fd);
  if (type === 'PIPE') return new Pipe(isServer ? PipeConstants.SERVER : PipeConstants.SOCKET);
  if (type === 'TCP') return new TCP(isServer ? TCPConstants.SERVER : TCPConstants.SOCKET);
  throw new ERR_INVALID_FD_TYPE(type);
}

function createServer(options, connectionListener) {
  return new Server(options, connectionListener);
}

// Accepts an options object, a port with an optional host, or a pipe path; a trailing
// function is the connect listener.
function connect(...args) {
  const normalized = normalizeArgs(args);
  const options = normalized[0];
  debug('createConnection', normalized);
  const socket = new Socket(options);
  if (options.timeout) socket.setTimeout(options.timeout);
  return Socket.prototype.connect.call(socket, normalized);
}

// Folds the loose argument forms of connect() and listen() into one [options, cb] pair. The
// result carries a marker so that a caller handing it on is not folded a second time.
function normalizeArgs(args) {
  let arr;
  if (args.length === 0) {
    arr = [{}, null];
    arr[normalizedArgsSymbol] = true;
    return arr;
  }

  const arg0 = args[0];
  let options = {};
  if (typeof arg0 === 'object' && arg0 !== null) {
    options = arg0;
  } else if (isPipeName(arg0)) {
    options.path = arg0;
  } else {
    options.port = arg0;
    if (args.length > 1 && typeof args[1] === 'string') options.host = args[1];
  }

  const cb = args[args.length - 1];
  arr = [options, typeof cb === 'function' ? cb : null];
  arr[normalizedArgsSymbol] = true;
  return arr;
}

// Takes over the socket's handle (when it has one): the stream is revived and the handle's
// callbacks point at this socket.
function initSocketHandle(self) {
  self._undestroy();
  self._sockname = null;
  if (self._handle) {
    self._handle[owner_symbol] = self;
    self._handle.onread = onStreamRead;
    self[async_id_symbol] = getNewAsyncId(self._handle);
  }
}

function Socket(options) {
  if (!(this instanceof Socket)) return new Socket(options);

  this.connecting = false;
  this[async_id_symbol] = -1;
  this._hadError = false;
  this._handle = null;
  this._parent = null;
  this._host = null;
  this[kLastWriteQueueSize] = 0;
  this[kTimeout] = null;
  this[kOnTimeoutSource] = null;
  this[kOnTimeoutBound] = null;

  if (typeof options === 'number') {
    options = { fd: options };
  } else {
    options = Object.assign({}, options);
  }

  options.readable = options.readable || false;
  options.writable = options.writable || false;
  const { allowHalfOpen } = options;
  // The socket applies its own half-open rule and emits its own 'close'.
  options.allowHalfOpen = true;
  options.emitClose = false;
  stream.Duplex.call(this, options);
  // The handle encodes text itself, which saves a Buffer per string write.
  this._writableState.decodeStrings = false;
  this.allowHalfOpen = Boolean(allowHalfOpen);

  if (options.handle) {
    this._handle = options.handle;
    this[async_id_symbol] = getNewAsyncId(this._handle);
  } else if (options.fd !== undefined) {
    const { fd } = options;
    this._handle = createHandle(fd, false);
    const err = this._handle.open(fd);
    if (err) throw errnoException(err, 'open');
    this[async_id_symbol] = this._handle.getAsyncId();

    if (process.platform === 'win32' && (fd === 1 || fd === 2) &&
        this._handle instanceof Pipe) {
      // Standard pipes of that platform are written synchronously.
      const blockErr = this._handle.setBlocking(true);
      if (blockErr) throw errnoException(blockErr, 'setBlocking');
      this._writev = null;
      this._write = makeSyncWrite(fd);
      this._handle.bytesWritten = 0;
    }
  }

  this.on('end', onReadableStreamEnd);

  initSocketHandle(this);

  this._pendingData = null;
  this._pendingEncoding = '';

  // A socket born connected reads at once; one still to connect waits for afterConnect().
  if (this._handle && options.readable !== false) {
    if (options.pauseOnCreate) {
      this._handle.reading = false;
      this._handle.readStop();
      this.readableFlowing = false;
    } else if (!options.manualStart) {
      this.read(0);
    }
  }

  this.server = null;
  this._server = null;
  this[kBytesRead] = 0;
  this[kBytesWritten] = 0;
}
util.inherits(Socket, stream.Duplex);

// Refreshes the idle timer of this socket and of every socket it is layered on.
Socket.prototype._unrefTimer = function _unrefTimer() {
  for (let s = this; s !== null; s = s._parent) {
    if (s[kTimeout]) s[kTimeout].refresh();
  }
};

// Runs once end() was called and every queued write has completed.
Socket.prototype._final = function(cb) {
  if (this.connecting) {
    debug('_final: not yet connected');
    return this.once('connect', () => this._final(cb));
  }

  if (!this.readable || this._readableState.ended || !this._handle ||
      !this._handle.shutdown) {
    cb();
    return this.destroy();
  }

  debug('_final: shutdown');
  const req = new ShutdownWrap();
  req.oncomplete = afterShutdown;
  req.handle = this._handle;
  req.callback = cb;
  const err = defaultTriggerAsyncIdScope(this[async_id_symbol], shutdownSocket, this, req);
  if (err) return this.destroy(errnoException(err, 'shutdown'));
};

function shutdownSocket(self, req) {
  return self._handle.shutdown(req);
}

function afterShutdown(status, handle) {
  const self = handle[owner_symbol];
  debug('afterShutdown destroyed=%j', self.destroyed, self._readableState);
  this.callback();
  if (self.destroyed) return;
  if (self._readableState.ended) self.destroy();
}

// Without half-open, a socket whose peer ended may not be written to any more.
function writeAfterFIN(chunk, encoding, cb) {
  if (typeof encoding === 'function') {
    cb = encoding;
    encoding = null;
  }
  const er = new Error('This socket has been ended by the other party');
  er.code = 'EPIPE';
  this.emit('error', er);
  if (typeof cb === 'function') {
    defaultTriggerAsyncIdScope(this[async_id_symbol], process.nextTick, cb, er);
  }
  return false;
}

Socket.prototype.setTimeout = function(msecs, callback) {
  this.timeout = msecs;
  msecs = validateTimerDuration(msecs);

  if (msecs === 0) {
    clearTimeout(this[kTimeout]);
    if (callback) this.removeListener('timeout', callback);
  } else {
    this[kTimeout] = resetUnrefTimeout(this[kTimeout], boundOnTimeout(this), msecs);
    if (callback) this.once('timeout', callback);
  }
  return this;
};

// The socket's _onTimeout bound to it, made again only when _onTimeout was replaced.
function boundOnTimeout(socket) {
  const onTimeout = socket._onTimeout;
  if (socket[kOnTimeoutSource] !== onTimeout) {
    socket[kOnTimeoutSource] = onTimeout;
    socket[kOnTimeoutBound] = onTimeout.bind(socket);
  }
  return socket[kOnTimeoutBound];
}

Socket.prototype._onTimeout = function() {
  const handle = this._handle;
  const lastWriteQueueSize = this[kLastWriteQueueSize];
  if (lastWriteQueueSize > 0 && handle) {
    // A slow write that still makes progress is not idle.
    const { writeQueueSize } = handle;
    if (lastWriteQueueSize !== writeQueueSize) {
      this[kLastWriteQueueSize] = writeQueueSize;
      this._unrefTimer();
      return;
    }
  }
  debug('_onTimeout');
  this.emit('timeout');
};

Socket.prototype.setNoDelay = function(enable) {
  if (!this._handle) {
    this.once('connect', enable ? this.setNoDelay : () => this.setNoDelay(enable));
    return this;
  }
  if (this._handle.setNoDelay) {
    this._handle.setNoDelay(enable === undefined ? true : !!enable);
  }
  return this;
};

Socket.prototype.setKeepAlive = function(setting, msecs) {
  if (!this._handle) {
    this.once('connect', () => this.setKeepAlive(setting, msecs));
    return this;
  }
  const handle = this._handle;
  if (!handle.setKeepAlive) return this;
  const seconds = ~~(msecs / 1000);
  // A kept-alive client connection is set up again each time it goes back to its agent: the
  // same setting as the handle already has needs no system call.
  if (setting === true && handle[kKeepAliveDelay] === seconds) return this;
  const err = handle.setKeepAlive(setting, seconds);
  handle[kKeepAliveDelay] = setting === true && err === 0 ? seconds : undefined;
  return this;
};

Socket.prototype.address = function() {
  return this._getsockname();
};

Object.defineProperty(Socket.prototype, '_connecting', {
  get() {
    return this.connecting;
  },
});

Object.defineProperty(Socket.prototype, 'readyState', {
  get() {
    if (this.connecting) return 'opening';
    if (this.readable && this.writable) return 'open';
    if (this.readable && !this.writable) return 'readOnly';
    if (!this.readable && this.writable) return 'writeOnly';
    return 'closed';
  },
});

Object.defineProperty(Socket.prototype, 'bufferSize', {
  get() {
    if (this._handle) return this[kLastWriteQueueSize] + this.writableLength;
  },
});

// The read callback shared with the stream glue refreshes the timer through this.
Object.defineProperty(Socket.prototype, kUpdateTimer, {
  get() {
    return this._unrefTimer;
  },
});

Socket.prototype._read = function(n) {
  debug('_read');
  if (this.connecting || !this._handle) {
    debug('_read wait for connection');
    this.once('connect', () => this._read(n));
  } else if (!this._handle.reading) {
    tryReadStart(this);
  }
};

function tryReadStart(socket) {
  debug('Socket._handle.readStart');
  socket._handle.reading = true;
  const err = socket._handle.readStart();
  if (err) socket.destroy(errnoException(err, 'read'));
}

Socket.prototype.end = function(data, encoding, callback) {
  stream.Duplex.prototype.end.call(this, data, encoding, callback);
  DTRACE_NET_STREAM_END(this);
  return this;
};

// The peer ended its side (the socket's own 'end').
function onReadableStreamEnd() {
  if (!this.allowHalfOpen) {
    this.write = writeAfterFIN;
    if (this.writable) this.end();
  }
  maybeDestroy(this);
}

function maybeDestroy(socket) {
  if (!socket.readable && !socket.writable && !socket.destroyed && !socket.connecting &&
      !socket.writableLength) {
    socket.destroy();
  }
}

Socket.prototype.destroySoon = function() {
  if (this.writable) this.end();

  if (this._writableState.finished) {
    this.destroy();
  } else {
    this.once('finish', this.destroy);
  }
};

Socket.prototype._destroy = function(exception, cb) {
  debug('destroy');

  this.connecting = false;
  this.readable = this.writable = false;

  for (let s = this; s !== null; s = s._parent) clearTimeout(s[kTimeout]);

  if (this._handle) {
    debug('close handle');
    const isException = exception ? true : false;
    // The counters stay readable after the handle is gone.
    this[kBytesRead] = this._handle.bytesRead;
    this[kBytesWritten] = this._handle.bytesWritten;

    this._handle.close(() => {
      debug('emit close');
      this.emit('close', isException);
    });
    this._handle.onread = noop;
    this._handle = null;
    this._sockname = null;
  }

  cb(exception);

  if (this._server) {
    debug('has server');
    this._server._connections--;
    if (this._server._emitCloseIfDrained) this._server._emitCloseIfDrained();
  }
};

Socket.prototype._getpeername = function() {
  if (!this._peername) {
    if (!this._handle || !this._handle.getpeername) return {};
    const out = {};
    const err = this._handle.getpeername(out);
    if (err) return {};
    this._peername = out;
  }
  return this._peername;
};

Socket.prototype._getsockname = function() {
  if (!this._handle || !this._handle.getsockname) return {};
  if (!this._sockname) {
    const out = {};
    const err = this._handle.getsockname(out);
    if (err) return {};
    this._sockname = out;
  }
  return this._sockname;
};

function protoGetter(name, callback) {
  Object.defineProperty(Socket.prototype, name, {
    configurable: false,
    enumerable: true,
    get: callback,
  });
}

protoGetter('bytesRead', function bytesRead() {
  return this._handle ? this._handle.bytesRead : this[kBytesRead];
});

protoGetter('remoteAddress', function remoteAddress() {
  return this._getpeername().address;
});

protoGetter('remoteFamily', function remoteFamily() {
  return this._getpeername().family;
});

protoGetter('remotePort', function remotePort() {
  return this._getpeername().port;
});

protoGetter('localAddress', function localAddress() {
  return this._getsockname().address;
});

protoGetter('localPort', function localPort() {
  return this._getsockname().port;
});

protoGetter('_bytesDispatched', function _bytesDispatched() {
  return this._handle ? this._handle.bytesWritten : this[kBytesWritten];
});

function chunkLength(chunk, encoding) {
  return chunk instanceof Buffer ? chunk.length : Buffer.byteLength(chunk, encoding);
}

// Bytes handed to the handle plus every byte still waiting in the stream.
protoGetter('bytesWritten', function bytesWritten() {
  const state = this._writableState;
  if (!state) return undefined;

  let bytes = this._bytesDispatched;
  for (const el of state.getBuffer()) bytes += chunkLength(el.chunk, el.encoding);

  const data = this._pendingData;
  if (Array.isArray(data)) {
    for (const el of data) bytes += chunkLength(el.chunk, el.encoding);
  } else if (data) {
    bytes += chunkLength(data, this._pendingEncoding);
  }
  return bytes;
});

Socket.prototype._writeGeneric = function(writev, data, encoding, cb) {
  // Until connected, park this chunk; the writable machinery holds back the ones behind it.
  if (this.connecting) {
    this._pendingData = data;
    this._pendingEncoding = encoding;
    this.once('connect', function connect() {
      this._writeGeneric(writev, data, encoding, cb);
    });
    return;
  }
  this._pendingData = null;
  this._pendingEncoding = '';

  if (!this._handle) {
    this.destroy(new ERR_SOCKET_CLOSED(), cb);
    return false;
  }

  this._unrefTimer();

  const req = createWriteWrap(this._handle, afterWrite);
  if (writev) {
    writevGeneric(this, req, data, cb);
  } else {
    writeGeneric(this, req, data, encoding, cb);
  }
  if (req.async) this[kLastWriteQueueSize] = req.bytes;
};

Socket.prototype._writev = function(chunks, cb) {
  this._writeGeneric(true, chunks, '', cb);
};

Socket.prototype._write = function(data, encoding, cb) {
  this._writeGeneric(false, data, encoding, cb);
};

// Completion of a write that did not finish at once (`this` is the request).
// The console's short lines on a blocking standard output pipe: handed to the handle at
// once, without the Writable round (and its tick), when that round would show nothing more:
// write() and the write path are the socket's own, nothing is queued, corked, ending or
// still in the handle, the text cannot reach the high-water mark and no async hook would see
// the tick. The handle writes it in one system call and counts its bytes as for any write.
// Returns false, having written nothing, when it cannot; a failed write is left to write().
Socket.prototype[internalUtil.kWriteNow] = function(string) {
  const state = this._writableState;
  const handle = this._handle;
  if (this[kBlockingStdio] !== true || handle === null || this.connecting || this.destroyed ||
      this.write !== Socket.prototype.write || this._write !== Socket.prototype._write ||
      this._writeGeneric !== Socket.prototype._writeGeneric ||
      this[kLastWriteQueueSize] !== 0 || state.writing || state.corked || state.ending ||
      state.bufferedRequest !== null || state.length !== 0 || state.objectMode ||
      string.length * 3 >= state.highWaterMark || hooksExist()) {
    return false;
  }
  // A request object is needed only by a write the handle cannot finish at once; one is kept
  // for the next line as long as none was.
  let req = this[kWriteNowRequest];
  if (req === undefined) req = this[kWriteNowRequest] = createWriteWrap(handle, afterWrite);
  if (handle.writeUtf8String(req, string) !== 0) return false;
  this._unrefTimer();
  if (streamBaseState[kLastWriteWasAsync] !== 0) {
    // The rest went to the handle's queue, which keeps it in order before any later write.
    this[kWriteNowRequest] = undefined;
    this[kLastWriteQueueSize] = streamBaseState[kStreamBytesWritten];
    req.async = true;
    req.callback = noop;
  }
  return true;
};
const kWriteNowRequest = Symbol('kWriteNowRequest');

function afterWrite(status, handle, err) {
  const self = handle[owner_symbol];
  if (this.async) self[kLastWriteQueueSize] = 0;

  // destroy() may have run while the request was in flight.
  if (self.destroyed) {
    debug('afterWrite destroyed');
    return;
  }

  if (status < 0) {
    const ex = errnoException(status, 'write', this.error);
    debug('write failure', ex);
    self.destroy(ex, this.callback);
    return;
  }

  debug('afterWrite call cb');
  self._unrefTimer();
  this.callback();
}

// Turns a successful bind that landed on another port than asked for into address-in-use.
function checkBindError(err, port, handle) {
  if (err === 0 && port > 0 && handle.getsockname) {
    const out = {};
    err = handle.getsockname(out);
    if (err === 0 && port !== out.port) {
      debug(`checkBindError, bound to ${out.port} instead of ${port}`);
      err = UV_EADDRINUSE;
    }
  }
  return err;
}

function internalConnect(self, address, port, addressType, localAddress, localPort) {
  if (!self.connecting) throw new Error('internal error: connect while not connecting');

  let err;

  if (localAddress || localPort) {
    if (addressType === 4) {
      localAddress = localAddress || '0.0.0.0';
      err = self._handle.bind(localAddress, localPort);
    } else if (addressType === 6) {
      localAddress = localAddress || '::';
      err = self._handle.bind6(localAddress, localPort);
    } else {
      self.destroy(new ERR_INVALID_ADDRESS_FAMILY(addressType));
      return;
    }
    debug('binding to localAddress: %s and localPort: %d (addressType: %d)',
          localAddress, localPort, addressType);

    err = checkBindError(err, localPort, self._handle);
    if (err) {
      self.destroy(exceptionWithHostPort(err, 'bind', localAddress, localPort));
      return;
    }
  }

  if (addressType === 6 || addressType === 4) {
    const req = new TCPConnectWrap();
    req.oncomplete = afterConnect;
    req.address = address;
    req.port = port;
    req.localAddress = localAddress;
    req.localPort = localPort;

    if (addressType === 4) {
      err = self._handle.connect(req, address, port);
    } else {
      err = self._handle.connect6(req, address, port);
    }
  } else {
    const req = new PipeConnectWrap();
    req.address = address;
    req.oncomplete = afterConnect;
    err = self._handle.connect(req, address, afterConnect);
  }

  if (err) {
    const sockname = self._getsockname();
    let details;
    if (sockname.address !== undefined) details = sockname.address + ':' + sockname.port;
    self.destroy(exceptionWithHostPort(err, 'connect', address, port, details));
  }
}

Socket.prototype.connect = function(...args) {
  let normalized;
  // net.connect() hands over its already-folded arguments.
  if (Array.isArray(args[0]) && args[0][normalizedArgsSymbol]) {
    normalized = args[0];
  } else {
    normalized = normalizeArgs(args);
  }
  const options = normalized[0];
  const cb = normalized[1];

  if (this.write !== Socket.prototype.write) this.write = Socket.prototype.write;

  if (this.destroyed) {
    this._undestroy();
    this._handle = null;
    this._peername = null;
    this._sockname = null;
  }

  const { path } = options;
  const pipe = !!path;
  debug('pipe', pipe, path);

  if (!this._handle) {
    this._handle = pipe ? new Pipe(PipeConstants.SOCKET) : new TCP(TCPConstants.SOCKET);
    initSocketHandle(this);
  }

  if (cb !== null) this.once('connect', cb);

  this._unrefTimer();

  this.connecting = true;
  this.writable = true;

  if (pipe) {
    validateString(path, 'options.path');
    defaultTriggerAsyncIdScope(this[async_id_symbol], internalConnect, this, path);
  } else {
    lookupAndConnect(this, options);
  }
  return this;
};

function lookupAndConnect(self, options) {
  const { localAddress, localPort } = options;
  const host = options.host || 'localhost';
  let { port } = options;

  if (localAddress && !isIP(localAddress)) throw new ERR_INVALID_IP_ADDRESS(localAddress);

  if (localPort && typeof localPort !== 'number') {
    throw new ERR_INVALID_ARG_TYPE('options.localPort', 'number', localPort);
  }

  if (typeof port !== 'undefined') {
    if (typeof port !== 'number' && typeof port !== 'string') {
      throw new ERR_INVALID_ARG_TYPE('options.port', ['number', 'string'], port);
    }
    if (!isLegalPort(port)) throw new ERR_SOCKET_BAD_PORT(port);
  }
  port |= 0;

  // An address needs no look-up; the connect still waits for the next tick.
  const addressType = isIP(host);
  if (addressType) {
    defaultTriggerAsyncIdScope(self[async_id_symbol], process.nextTick, () => {
      if (self.connecting) {
        defaultTriggerAsyncIdScope(self[async_id_symbol], internalConnect, self, host, port,
                                   addressType, localAddress, localPort);
      }
    });
    return;
  }

  if (options.lookup && typeof options.lookup !== 'function') {
    throw new ERR_INVALID_ARG_TYPE('options.lookup', 'Function', options.lookup);
  }

  if (dns === undefined) dns = require('dns');
  const dnsopts = {
    family: options.family,
    hints: options.hints || 0,
  };

  if (process.platform !== 'win32' && dnsopts.family !== 4 && dnsopts.family !== 6 &&
      dnsopts.hints === 0) {
    dnsopts.hints = dns.ADDRCONFIG;
  }

  debug('connect: find host', host);
  debug('connect: dns options', dnsopts);
  self._host = host;
  const lookup = options.lookup || dns.lookup;
  defaultTriggerAsyncIdScope(self[async_id_symbol], function() {
    lookup(host, dnsopts, function emitLookup(err, ip, addressType) {
      self.emit('lookup', err, ip, addressType, host);

      // destroy() during the look-up clears `connecting`; nothing is left to do then.
      if (!self.connecting) return;

      if (!err && addressType !== 4 && addressType !== 6) {
        err = new ERR_INVALID_ADDRESS_FAMILY(addressType);
      }
      if (err) {
        err.host = options.host;
        err.port = options.port;
        err.message = err.message + ' ' + options.host + ':' + options.port;
        process.nextTick(connectErrorNT, self, err);
      } else {
        self._unrefTimer();
        defaultTriggerAsyncIdScope(self[async_id_symbol], internalConnect, self, ip, port,
                                   addressType, localAddress, localPort);
      }
    });
  });
}

function connectErrorNT(self, err) {
  self.destroy(err);
}

Socket.prototype.ref = function() {
  if (!this._handle) {
    this.once('connect', this.ref);
    return this;
  }
  if (typeof this._handle.ref === 'function') this._handle.ref();
  return this;
};

Socket.prototype.unref = function() {
  if (!this._handle) {
    this.once('connect', this.unref);
    return this;
  }
  if (typeof this._handle.unref === 'function') this._handle.unref();
  return this;
};

// Connection completed (`this` is the connect request).
function afterConnect(status, handle, req, readable, writable) {
  const self = handle[owner_symbol];

  // destroy() may have run while the request was in flight.
  if (self.destroyed) return;

  debug('afterConnect');
  self.connecting = false;
  self._sockname = null;

  if (status === 0) {
    self.readable = readable;
    if (!self._writableState.ended) self.writable = writable;
    self._unrefTimer();

    self.emit('connect');
    self.emit('ready');

    if (readable && !self.isPaused()) self.read(0);
  } else {
    let details;
    if (req.localAddress && req.localPort) {
      details = req.localAddress + ':' + req.localPort;
    }
    const ex = exceptionWithHostPort(status, 'connect', req.address, req.port, details);
    if (details) {
      ex.localAddress = req.localAddress;
      ex.localPort = req.localPort;
    }
    self.destroy(ex);
  }
}

// ---- servers ----

function Server(options, connectionListener) {
  if (!(this instanceof Server)) return new Server(options, connectionListener);

  EventEmitter.call(this);

  if (typeof options === 'function') {
    connectionListener = options;
    options = {};
    this.on('connection', connectionListener);
  } else if (options == null || typeof options === 'object') {
    options = options || {};
    if (typeof connectionListener === 'function') this.on('connection', connectionListener);
  } else {
    throw new ERR_INVALID_ARG_TYPE('options', 'Object', options);
  }

  this._connections = 0;

  Object.defineProperty(this, 'connections', {
    get: internalUtil.deprecate(() => {
      if (this._usingWorkers) return null;
      return this._connections;
    }, 'Server.connections property is deprecated. ' +
       'Use Server.getConnections method instead.', 'DEP0020'),
    set: internalUtil.deprecate((val) => (this._connections = val),
                                'Server.connections property is deprecated.', 'DEP0020'),
    configurable: true,
    enumerable: false,
  });

  this[async_id_symbol] = -1;
  this._handle = null;
  this._usingWorkers = false;
  this._workers = [];
  this._unref = false;

  this.allowHalfOpen = options.allowHalfOpen || false;
  this.pauseOnConnect = !!options.pauseOnConnect;
}
util.inherits(Server, EventEmitter);

// A listening handle (or a negative status): adopted from a descriptor, a Pipe for a path, or
// a TCP handle bound to the address (IPv6 first when none is given).
function createServerHandle(address, port, addressType, fd) {
  let err = 0;
  let handle;
  let isTCP = false;

  if (typeof fd === 'number' && fd >= 0) {
    try {
      handle = createHandle(fd, true);
    } catch (e) {
      debug('listen invalid fd=%d:', fd, e.message);
      return UV_EINVAL;
    }
    err = handle.open(fd);
    if (err) return err;
    handle.readable = true;
    handle.writable = true;
  } else if (port === -1 && addressType === -1) {
    handle = new Pipe(PipeConstants.SERVER);
    if (process.platform === 'win32') {
      const instances = parseInt(process.env.ZELK_PENDING_PIPE_INSTANCES);
      if (!Number.isNaN(instances)) handle.setPendingInstances(instances);
    }
  } else {
    handle = new TCP(TCPConstants.SERVER);
    isTCP = true;
  }

  if (address || port || isTCP) {
    debug('bind to', address || 'any');
    if (!address) {
      err = handle.bind6('::', port);
      if (err) {
        handle.close();
        return createServerHandle('0.0.0.0', port);
      }
    } else if (addressType === 6) {
      err = handle.bind6(address, port);
    } else {
      err = handle.bind(address, port);
    }
  }

  if (err) {
    handle.close();
    return err;
  }
  return handle;
}

function setupListenHandle(address, port, addressType, backlog, fd) {
  debug('setupListenHandle', address, port, addressType, backlog, fd);

  if (this._handle) {
    debug('setupListenHandle: have a handle already');
  } else {
    debug('setupListenHandle: create a handle');
    let rval = null;

    // Without an address try IPv6 first, then IPv4.
    if (!address && typeof fd !== 'number') {
      rval = createServerHandle('::', port, 6, fd);
      if (typeof rval === 'number') {
        rval = null;
        address = '0.0.0.0';
        addressType = 4;
      } else {
        address = '::';
        addressType = 6;
      }
    }

    if (rval === null) rval = createServerHandle(address, port, addressType, fd);

    if (typeof rval === 'number') {
      const error = exceptionWithHostPort(rval, 'listen', address, port);
      process.nextTick(emitErrorNT, this, error);
      return;
    }
    this._handle = rval;
  }

  this[async_id_symbol] = getNewAsyncId(this._handle);
  this._handle.onconnection = onconnection;
  this._handle[owner_symbol] = this;

  const err = this._handle.listen(backlog || 511);
  if (err) {
    const ex = exceptionWithHostPort(err, 'listen', address, port);
    this._handle.close();
    this._handle = null;
    defaultTriggerAsyncIdScope(this[async_id_symbol], process.nextTick, emitErrorNT, this, ex);
    return;
  }

  // Identifies the listening address among the handles cluster shares.
  this._connectionKey = addressType + ':' + address + ':' + port;

  if (this._unref) this.unref();

  defaultTriggerAsyncIdScope(this[async_id_symbol], process.nextTick, emitListeningNT, this);
}

Server.prototype._listen2 = setupListenHandle;

function emitErrorNT(self, err) {
  self.emit('error', err);
}

function emitListeningNT(self) {
  // close() before this tick leaves no handle and no 'listening'.
  if (self._handle) self.emit('listening');
}

// Start-up loads cluster in a worker before any user code, so a process that has not loaded it
// is no worker and listens by itself, as a master does.
function isClusterWorker() {
  if (cluster === undefined) {
    const cached = NativeModule.getCached('cluster');
    if (!cached || !cached.loaded) return false;
    cluster = require('cluster');
  }
  return !cluster.isMaster;
}

function listenInCluster(server, address, port, addressType, backlog, fd, exclusive) {
  if (exclusive || !isClusterWorker()) {
    server._listen2(address, port, addressType, backlog, fd);
    return;
  }

  // In a worker the master owns the listening socket and lends us its handle.
  const serverQuery = { address, port, addressType, fd, flags: 0 };
  cluster._getServer(server, serverQuery, listenOnMasterHandle);

  function listenOnMasterHandle(err, handle) {
    err = checkBindError(err, port, handle);
    if (err) {
      const ex = exceptionWithHostPort(err, 'bind', address, port);
      return server.emit('error', ex);
    }
    server._handle = handle;
    server._listen2(address, port, addressType, backlog, fd);
  }
}

Server.prototype.listen = function(...args) {
  const normalized = normalizeArgs(args);
  let options = normalized[0];
  const cb = normalized[1];

  if (this._handle) throw new ERR_SERVER_ALREADY_LISTEN();

  if (cb !== null) this.once('listening', cb);

  // A numeric second or third argument is the backlog; 0 leaves the system default.
  const backlogFromArgs =
    toNumber(args.length > 1 && args[1]) || toNumber(args.length > 2 && args[2]);

  options = options._handle || options.handle || options;

  // An existing handle, possibly wrapped in an object.
  if (options instanceof TCP) {
    this._handle = options;
    this[async_id_symbol] = this._handle.getAsyncId();
    listenInCluster(this, null, -1, -1, backlogFromArgs);
    return this;
  }

  // A descriptor that is already bound.
  if (typeof options.fd === 'number' && options.fd >= 0) {
    listenInCluster(this, null, null, null, backlogFromArgs, options.fd);
    return this;
  }

  // No port at all, or one that is explicitly null or undefined, asks the system for any
  // free one.
  if (args.length === 0 || typeof args[0] === 'function' ||
      (typeof options.port === 'undefined' && 'port' in options) || options.port === null) {
    options.port = 0;
  }

  let backlog;
  if (typeof options.port === 'number' || typeof options.port === 'string') {
    if (!isLegalPort(options.port)) throw new ERR_SOCKET_BAD_PORT(options.port);
    backlog = options.backlog || backlogFromArgs;
    if (options.host) {
      lookupAndListen(this, options.port | 0, options.host, backlog, options.exclusive);
    } else {
      listenInCluster(this, null, options.port | 0, 4, backlog, undefined, options.exclusive);
    }
    return this;
  }

  // A local pipe path.
  if (options.path && isPipeName(options.path)) {
    const pipeName = this._pipeName = options.path;
    backlog = options.backlog || backlogFromArgs;
    listenInCluster(this, pipeName, -1, -1, backlog, undefined, options.exclusive);

    let mode = 0;
    if (options.readableAll === true) mode |= PipeConstants.UV_READABLE;
    if (options.writableAll === true) mode |= PipeConstants.UV_WRITABLE;
    // A listen that failed has left no handle; its error is on its way as an event.
    if (mode !== 0 && this._handle) {
      const err = this._handle.fchmod(mode);
      if (err) {
        this._handle.close();
        this._handle = null;
        throw errnoException(err, 'uv_pipe_chmod');
      }
    }
    return this;
  }

  throw new ERR_INVALID_OPT_VALUE('options', util.inspect(options));
};

function lookupAndListen(self, port, address, backlog, exclusive) {
  if (dns === undefined) dns = require('dns');
  dns.lookup(address, function doListen(err, ip, addressType) {
    if (err) {
      self.emit('error', err);
    } else {
      addressType = ip ? addressType : 4;
      listenInCluster(self, ip, port, addressType, backlog, undefined, exclusive);
    }
  });
}

Object.defineProperty(Server.prototype, 'listening', {
  get() {
    return !!this._handle;
  },
  configurable: true,
  enumerable: true,
});

Server.prototype.address = function() {
  if (this._handle && this._handle.getsockname) {
    const out = {};
    const err = this._handle.getsockname(out);
    if (err) throw errnoException(err, 'address');
    return out;
  } else if (this._pipeName) {
    return this._pipeName;
  }
  return null;
};

// Accepting (`this` is the listening handle).
function onconnection(err, clientHandle) {
  const handle = this;
  const self = handle[owner_symbol];

  debug('onconnection');

  if (err) {
    self.emit('error', errnoException(err, 'accept'));
    return;
  }

  if (self.maxConnections && self._connections >= self.maxConnections) {
    clientHandle.close();
    return;
  }

  const socket = new Socket({
    handle: clientHandle,
    allowHalfOpen: self.allowHalfOpen,
    pauseOnCreate: self.pauseOnConnect,
    readable: true,
    writable: true,
  });

  self._connections++;
  socket.server = self;
  socket._server = self;

  DTRACE_NET_SERVER_CONNECTION(socket);
  self.emit('connection', socket);
}

Server.prototype.getConnections = function(cb) {
  const self = this;

  function end(err, connections) {
    defaultTriggerAsyncIdScope(self[async_id_symbol], process.nextTick, cb, err, connections);
  }

  if (!this._usingWorkers || this._workers.length === 0) {
    end(null, this._connections);
    return this;
  }

  // Sum the counts reported by the workers; the first error ends the query.
  let left = this._workers.length;
  let total = this._connections;

  function oncount(err, count) {
    if (left <= 0) return;
    if (err) {
      left = -1;
      return end(err);
    }
    total += count;
    if (--left === 0) return end(null, total);
  }

  for (let n = 0; n < this._workers.length; n++) this._workers[n].getConnections(oncount);

  return this;
};

Server.prototype.close = function(cb) {
  if (typeof cb === 'function') {
    if (!this._handle) {
      this.once('close', function close() {
        cb(new ERR_SERVER_NOT_RUNNING());
      });
    } else {
      this.once('close', cb);
    }
  }

  if (this._handle) {
    this._handle.close();
    this._handle = null;
  }

  if (this._usingWorkers) {
    let left = this._workers.length;
    const onWorkerClose = () => {
      if (--left !== 0) return;
      this._connections = 0;
      this._emitCloseIfDrained();
    };

    // Keeps 'close' from being emitted before every worker has answered.
    this._connections++;

    for (let n = 0; n < this._workers.length; n++) this._workers[n].close(onWorkerClose);
  } else {
    this._emitCloseIfDrained();
  }

  return this;
};

Server.prototype._emitCloseIfDrained = function() {
  debug('SERVER _emitCloseIfDrained');

  if (this._handle || this._connections) {
    debug('SERVER handle? %j   connections? %d', !!this._handle, this._connections);
    return;
  }

  defaultTriggerAsyncIdScope(this[async_id_symbol], process.nextTick, emitCloseNT, this);
};

function emitCloseNT(self) {
  debug('SERVER: emit close');
  self.emit('close');
}

Server.prototype.listenFD = internalUtil.deprecate(function(fd, type) {
  return this.listen({ fd: fd });
}, 'Server.listenFD is deprecated. Use Server.listen({fd: <number>}) instead.', 'DEP0021');

Server.prototype._setupWorker = function(socketList) {
  this._usingWorkers = true;
  this._workers.push(socketList);
  socketList.once('exit', (socketList) => {
    const index = this._workers.indexOf(socketList);
    this._workers.splice(index, 1);
  });
};

Server.prototype.ref = function() {
  this._unref = false;
  if (this._handle) this._handle.ref();
  return this;
};

Server.prototype.unref = function() {
  this._unref = true;
  if (this._handle) this._handle.unref();
  return this;
};

// Older code reaches a handle's socket through `owner`; the symbol is what we use.
Object.defineProperty(TCP.prototype, 'owner', {
  get() {
    return this[owner_symbol];
  },
  set(v) {
    return (this[owner_symbol] = v);
  },
});

let simultaneousAccepts;

// Only a Windows host has simultaneous accepts to switch.
function _setSimultaneousAccepts(handle) {
  if (process.platform !== 'win32') return;
  if (simultaneousAccepts === undefined) {
    simultaneousAccepts = (process.env.ZELK_MANY_ACCEPTS &&
                           process.env.ZELK_MANY_ACCEPTS !== '0');
  }
  if (handle._simultaneousAccepts !== simultaneousAccepts) {
    handle.setSimultaneousAccepts(!!simultaneousAccepts);
    handle._simultaneousAccepts = simultaneousAccepts;
  }
}

module.exports = {
  _createServerHandle: createServerHandle,
  _normalizeArgs: normalizeArgs,
  _setSimultaneousAccepts,
  connect,
  createConnection: connect,
  createServer,
  isIP,
  isIPv4,
  isIPv6,
  Server,
  Socket,
  Stream: Socket, // Old alias.
};
