'use strict';

// UDP sockets. A dgram.Socket binds on first use, queues the sends made while it is binding,
// resolves host names through its handle's look-up, and emits each datagram it receives as
// 'message' with the sender's address.

const EventEmitter = require('events');
const util = require('util');
const { Buffer } = require('buffer');
const { NativeModule } = require('internal/bootstrap/loaders');
const {
  kStateSymbol,
  _createSocketHandle,
  newHandle,
  usesSystemLookup,
} = require('internal/dgram');
const { isIP, isLegalPort } = require('internal/net');
const { isUint8Array } = require('internal/util/types');
const { validateString } = require('internal/validators');
const {
  defaultTriggerAsyncIdScope,
  symbols: { async_id_symbol, owner_symbol },
} = require('internal/async_hooks');
const {
  errnoException,
  exceptionWithHostPort,
  codes: {
    ERR_INVALID_ARG_TYPE,
    ERR_INVALID_IP_ADDRESS,
    ERR_MISSING_ARGS,
    ERR_SOCKET_ALREADY_BOUND,
    ERR_SOCKET_BAD_BUFFER_SIZE,
    ERR_SOCKET_BAD_PORT,
    ERR_SOCKET_BUFFER_SIZE,
    ERR_SOCKET_CANNOT_SEND,
    ERR_SOCKET_DGRAM_NOT_RUNNING,
  },
} = require('internal/errors');
const { UDP, SendWrap, kSentAtOnce } = process.binding('udp_wrap');
const { UV_UDP_REUSEADDR } = process.binding('constants').os;

const BIND_STATE_UNBOUND = 0;
const BIND_STATE_BINDING = 1;
const BIND_STATE_BOUND = 2;

const RECV_BUFFER = true;
const SEND_BUFFER = false;

// The entry of a close() waiting in the send queue; the other entries are the arguments of
// deferred sends.
const kQueuedClose = Symbol('queuedClose');

// Loaded on first use, in a cluster worker.
let cluster;

// The last address text of a send that isIP took for an address.
let lastIP;

// Start-up loads cluster in a worker before any user code, so a process that has not loaded
// it is no worker.
function isClusterWorker() {
  if (cluster === undefined) {
    const cached = NativeModule.getCached('cluster');
    if (!cached || !cached.loaded) return false;
    cluster = require('cluster');
  }
  return !cluster.isMaster;
}

function checkBufferSize(size) {
  if (size >>> 0 !== size) throw new ERR_SOCKET_BAD_BUFFER_SIZE();
}

function Socket(type, listener) {
  EventEmitter.call(this);
  let lookup;
  let options;
  if (type !== null && typeof type === 'object') {
    options = type;
    type = options.type;
    lookup = options.lookup;
    // Checked now: applied only once bound, a bad size would throw from inside the bind.
    if (options.recvBufferSize !== undefined) checkBufferSize(options.recvBufferSize);
    if (options.sendBufferSize !== undefined) checkBufferSize(options.sendBufferSize);
  }

  const handle = newHandle(type, lookup);
  handle[owner_symbol] = this;

  this[async_id_symbol] = handle.getAsyncId();
  this.type = type;
  this.fd = null; // Kept for compatibility: -42 while receiving.

  if (typeof listener === 'function') this.on('message', listener);

  this[kStateSymbol] = {
    handle,
    receiving: false,
    bindState: BIND_STATE_UNBOUND,
    queue: undefined,
    spareRequest: null,
    reuseAddr: options && options.reuseAddr,
    recvBufferSize: options && options.recvBufferSize,
    sendBufferSize: options && options.sendBufferSize,
  };
}
util.inherits(Socket, EventEmitter);

function createSocket(type, listener) {
  return new Socket(type, listener);
}

// A socket whose close waits in the send queue counts as closed already.
function healthCheck(socket) {
  const state = socket[kStateSymbol];
  if (!state.handle || closeQueued(state)) throw new ERR_SOCKET_DGRAM_NOT_RUNNING();
}

function closeQueued(state) {
  return state.queue !== undefined && state.queue.includes(kQueuedClose);
}

function stopReceiving(socket) {
  const state = socket[kStateSymbol];
  if (!state.receiving) return;
  state.handle.recvStop();
  state.receiving = false;
  socket.fd = null;
}

// A handle lent by cluster's master takes the place of the socket's own.
function replaceHandle(self, newHandle) {
  const state = self[kStateSymbol];
  const oldHandle = state.handle;
  newHandle.lookup = oldHandle.lookup;
  newHandle.bind = oldHandle.bind;
  newHandle.send = oldHandle.send;
  newHandle[owner_symbol] = self;
  oldHandle.close();
  state.handle = newHandle;
}

function startListening(socket) {
  const state = socket[kStateSymbol];
  state.handle.onmessage = onMessage;
  state.handle.recvStart(onDatagram);
  state.receiving = true;
  state.bindState = BIND_STATE_BOUND;
  socket.fd = -42;

  if (state.recvBufferSize) bufferSize(socket, state.recvBufferSize, RECV_BUFFER);
  if (state.sendBufferSize) bufferSize(socket, state.sendBufferSize, SEND_BUFFER);

  socket.emit('listening');
}

// A datagram from the handle with its sender in parts, for the handle's onmessage as the
// handle's own object would bring it.
function onDatagram(nread, handle, buf, address, v6, port) {
  this.onmessage(nread, handle, buf, { address, family: v6 ? 'IPv6' : 'IPv4', port });
}

function onMessage(nread, handle, buf, rinfo) {
  const self = handle[owner_symbol];
  if (nread < 0) return self.emit('error', errnoException(nread, 'recvmsg'));
  rinfo.size = buf.length;
  self.emit('message', buf, rinfo);
}

// bind(port, address[, callback]) or bind(options[, callback]).
Socket.prototype.bind = function(port_, address_ /* , callback */) {
  let port = port_;

  healthCheck(this);
  const state = this[kStateSymbol];
  if (state.bindState !== BIND_STATE_UNBOUND) throw new ERR_SOCKET_ALREADY_BOUND();

  // The handle would take a port past 65535 modulo 65536, binding some other port.
  const givenPort = port !== null && typeof port === 'object' ? port.port : port;
  if (givenPort !== undefined && givenPort !== null && typeof givenPort !== 'function' &&
      !isLegalPort(givenPort)) {
    throw new ERR_SOCKET_BAD_PORT(givenPort);
  }

  state.bindState = BIND_STATE_BINDING;

  const cb = arguments.length && arguments[arguments.length - 1];
  if (typeof cb === 'function') this.once('listening', cb);

  if (port instanceof UDP) {
    replaceHandle(this, port);
    startListening(this);
    return this;
  }

  let address;
  let exclusive;
  if (port !== null && typeof port === 'object') {
    address = port.address || '';
    exclusive = !!port.exclusive;
    port = port.port;
  } else {
    address = typeof address_ === 'function' ? '' : address_;
    exclusive = false;
  }

  // Every interface.
  if (!address) address = this.type === 'udp4' ? '0.0.0.0' : '::';

  state.handle.lookup(address, (err, ip) => {
    if (err) {
      state.bindState = BIND_STATE_UNBOUND;
      this.emit('error', err);
      return;
    }

    const flags = state.reuseAddr ? UV_UDP_REUSEADDR : 0;

    if (!exclusive && isClusterWorker()) {
      // The master owns the socket and lends its handle to every worker that binds there.
      cluster._getServer(this, { address: ip, port, addressType: this.type, fd: -1, flags },
                         (err, handle) => {
                           if (err) {
                             state.bindState = BIND_STATE_UNBOUND;
                             this.emit('error', exceptionWithHostPort(err, 'bind', ip, port));
                             return;
                           }
                           if (!state.handle) {
                             // Closed while the master answered.
                             handle.close();
                             return;
                           }
                           replaceHandle(this, handle);
                           startListening(this);
                         });
      return;
    }

    if (!state.handle) return; // Closed meanwhile.

    const bindErr = state.handle.bind(ip, port || 0, flags);
    if (bindErr) {
      state.bindState = BIND_STATE_UNBOUND;
      this.emit('error', exceptionWithHostPort(bindErr, 'bind', ip, port));
      return;
    }
    startListening(this);
  });

  return this;
};

// The long form's message: a string or Uint8Array, cut to `length` bytes from `offset`.
function sliceBuffer(buffer, offset, length) {
  if (typeof buffer === 'string') {
    buffer = Buffer.from(buffer);
  } else if (!isUint8Array(buffer)) {
    throw new ERR_INVALID_ARG_TYPE('buffer', ['Buffer', 'Uint8Array', 'string'], buffer);
  }
  offset = offset >>> 0;
  length = length >>> 0;
  return buffer.slice(offset, offset + length);
}

// The list with its strings as Buffers; null when an element is neither.
function fixBufferList(list) {
  const newlist = new Array(list.length);
  for (let i = 0; i < list.length; i++) {
    const buf = list[i];
    if (typeof buf === 'string') {
      newlist[i] = Buffer.from(buf);
    } else if (isUint8Array(buf)) {
      newlist[i] = buf;
    } else {
      return null;
    }
  }
  return newlist;
}

function enqueue(self, entry) {
  const state = self[kStateSymbol];
  if (state.queue === undefined) {
    state.queue = [];
    self.once('error', onListenError);
    self.once('listening', onListenSuccess);
  }
  state.queue.push(entry);
}

function onListenSuccess() {
  this.removeListener('error', onListenError);
  const state = this[kStateSymbol];
  const queue = state.queue;
  state.queue = undefined;

  const closeAt = queue.indexOf(kQueuedClose);
  if (closeAt === -1) {
    for (const [list, port, address, callback] of queue) this.send(list, port, address, callback);
    return;
  }
  if (closeAt === 0) return this.close();
  // Closing cancels the sends libuv still holds, so the close waits until the datagrams queued
  // before it are out.
  let outstanding = closeAt;
  for (let i = 0; i < closeAt; i++) {
    const [list, port, address, callback] = queue[i];
    this.send(list, port, address, (err, sent) => {
      if (callback) {
        callback(err, sent);
      } else if (err) {
        this.emit('error', err);
      }
      if (--outstanding === 0 && state.handle) this.close();
    });
  }
}

// The bind failed: the queued sends go, but a queued close still closes the socket.
function onListenError(err) {
  this.removeListener('listening', onListenSuccess);
  const state = this[kStateSymbol];
  const close = closeQueued(state);
  state.queue = undefined;
  try {
    this.emit('error', new ERR_SOCKET_CANNOT_SEND());
  } finally {
    if (close && state.handle) this.close();
  }
}

// send(buffer, offset, length, port[, address][, callback]) or
// send(bufferOrList, port[, address][, callback]).
Socket.prototype.send = function(buffer, offset, length, port, address, callback) {
  let list;

  if (address || (port && typeof port !== 'function')) {
    buffer = sliceBuffer(buffer, offset, length);
  } else {
    callback = port;
    port = offset;
    address = length;
  }

  if (!Array.isArray(buffer)) {
    if (typeof buffer === 'string') {
      list = [Buffer.from(buffer)];
    } else if (!isUint8Array(buffer)) {
      throw new ERR_INVALID_ARG_TYPE('buffer', ['Buffer', 'Uint8Array', 'string'], buffer);
    } else {
      list = [buffer];
    }
  } else if (!(list = fixBufferList(buffer))) {
    throw new ERR_INVALID_ARG_TYPE('buffer list arguments', ['Buffer', 'string'], buffer);
  }

  const givenPort = port;
  port = port >>> 0;
  if (port === 0 || port > 65535) throw new ERR_SOCKET_BAD_PORT(givenPort);

  if (typeof callback !== 'function') callback = undefined;

  if (typeof address === 'function') {
    callback = address;
    address = undefined;
  } else if (address && typeof address !== 'string') {
    throw new ERR_INVALID_ARG_TYPE('address', ['string', 'falsy'], address);
  }

  healthCheck(this);
  const state = this[kStateSymbol];

  // An unbound socket takes any free port, never through cluster's master.
  if (state.bindState === BIND_STATE_UNBOUND) this.bind({ port: 0, exclusive: true }, null);

  // An empty message is one empty datagram.
  if (list.length === 0) list.push(Buffer.alloc(0));

  if (state.bindState !== BIND_STATE_BOUND) {
    enqueue(this, [list, port, address, callback]);
    return;
  }

  // An IP address needs no look-up: the datagram goes out at once. The last text found to be
  // one is kept, since sockets mostly send to the same few.
  if (address === undefined || address === lastIP || isIP(address) !== 0) {
    if (usesSystemLookup(state.handle)) {
      if (address !== undefined) lastIP = address;
      const ip = address === undefined ? (this.type === 'udp4' ? '127.0.0.1' : '::1') : address;
      doSend(null, this, ip, list, address, port, callback);
      return;
    }
  }

  const afterDns = (ex, ip) => {
    defaultTriggerAsyncIdScope(this[async_id_symbol], doSend, ex, this, ip, list, address, port,
                               callback);
  };
  state.handle.lookup(address, afterDns);
};

Socket.prototype.sendto = function(buffer, offset, length, port, address, callback) {
  if (typeof offset !== 'number') throw new ERR_INVALID_ARG_TYPE('offset', 'number', offset);
  if (typeof length !== 'number') throw new ERR_INVALID_ARG_TYPE('length', 'number', length);
  if (typeof port !== 'number') throw new ERR_INVALID_ARG_TYPE('port', 'number', port);
  if (typeof address !== 'string') throw new ERR_INVALID_ARG_TYPE('address', 'string', address);
  this.send(buffer, offset, length, port, address, callback);
};

// A send's failure goes to its callback, or without one to the socket's 'error' while the
// socket is open (closing it cancels what it still had to send).
function reportSendError(self, callback, ex) {
  if (callback) {
    nextTickOf(self, callback, ex);
  } else {
    nextTickOf(self, emitErrorNT, self, ex);
  }
}

// What a send schedules is triggered by its socket. Only these ticks ask for the default
// trigger, so a send that schedules nothing sets none.
function nextTickOf(self, ...args) {
  defaultTriggerAsyncIdScope(self[async_id_symbol], process.nextTick, ...args);
}

function emitErrorNT(self, err) {
  if (self[kStateSymbol].handle) self.emit('error', err);
}

function doSend(ex, self, ip, list, address, port, callback) {
  const state = self[kStateSymbol];

  // A look-up of the application's own may answer anything.
  if (!ex && typeof ip !== 'string') ex = new ERR_INVALID_IP_ADDRESS(ip);
  if (ex) return reportSendError(self, callback, ex);

  if (!state.handle) return; // Closed while looking up.

  // Most datagrams go out at once and leave their request unused: the next send takes it.
  const req = state.spareRequest || newSendRequest(self);
  state.spareRequest = null;
  req.list = list; // Keeps the bytes alive while the datagram waits.
  req.address = address;
  req.port = port;
  req.callback = callback;

  const err = state.handle.send(req, list, list.length, port, ip, !!callback);
  if (err === kSentAtOnce) {
    req.list = req.callback = undefined;
    state.spareRequest = req;
    if (callback) nextTickOf(self, callback, null, messageSize(list));
    return;
  }
  if (err) reportSendError(self, callback, exceptionWithHostPort(err, 'send', address, port));
}

function newSendRequest(socket) {
  const req = new SendWrap();
  req.socket = socket;
  req.oncomplete = afterSend;
  return req;
}

function messageSize(list) {
  let size = 0;
  for (let i = 0; i < list.length; i++) size += list[i].length;
  return size;
}

// Runs for every send with a callback, and for a failed one without.
function afterSend(err, sent) {
  if (err) {
    err = exceptionWithHostPort(err, 'send', this.address, this.port);
    if (!this.callback) return emitErrorNT(this.socket, err);
  } else {
    err = null;
  }
  this.callback(err, sent);
}

Socket.prototype.close = function(callback) {
  const state = this[kStateSymbol];
  if (typeof callback === 'function') this.on('close', callback);

  healthCheck(this);

  // Queued datagrams go out first.
  if (state.queue !== undefined) {
    state.queue.push(kQueuedClose);
    return this;
  }

  stopReceiving(this);
  state.handle.close();
  state.handle = null;
  defaultTriggerAsyncIdScope(this[async_id_symbol], process.nextTick, socketCloseNT, this);
  return this;
};

function socketCloseNT(self) {
  self.emit('close');
}

Socket.prototype.address = function() {
  healthCheck(this);
  const out = {};
  const err = this[kStateSymbol].handle.getsockname(out);
  if (err) throw errnoException(err, 'getsockname');
  return out;
};

Socket.prototype.setBroadcast = function(arg) {
  const err = this[kStateSymbol].handle.setBroadcast(arg ? 1 : 0);
  if (err) throw errnoException(err, 'setBroadcast');
};

Socket.prototype.setTTL = function(ttl) {
  if (typeof ttl !== 'number') throw new ERR_INVALID_ARG_TYPE('ttl', 'number', ttl);
  const err = this[kStateSymbol].handle.setTTL(ttl);
  if (err) throw errnoException(err, 'setTTL');
  return ttl;
};

Socket.prototype.setMulticastTTL = function(ttl) {
  if (typeof ttl !== 'number') throw new ERR_INVALID_ARG_TYPE('ttl', 'number', ttl);
  const err = this[kStateSymbol].handle.setMulticastTTL(ttl);
  if (err) throw errnoException(err, 'setMulticastTTL');
  return ttl;
};

Socket.prototype.setMulticastLoopback = function(arg) {
  const err = this[kStateSymbol].handle.setMulticastLoopback(arg ? 1 : 0);
  if (err) throw errnoException(err, 'setMulticastLoopback');
  return arg;
};

Socket.prototype.setMulticastInterface = function(interfaceAddress) {
  healthCheck(this);
  validateString(interfaceAddress, 'interfaceAddress');
  const err = this[kStateSymbol].handle.setMulticastInterface(interfaceAddress);
  if (err) throw errnoException(err, 'setMulticastInterface');
};

Socket.prototype.addMembership = function(multicastAddress, interfaceAddress) {
  healthCheck(this);
  if (!multicastAddress) throw new ERR_MISSING_ARGS('multicastAddress');
  const err = this[kStateSymbol].handle.addMembership(multicastAddress, interfaceAddress);
  if (err) throw errnoException(err, 'addMembership');
};

Socket.prototype.dropMembership = function(multicastAddress, interfaceAddress) {
  healthCheck(this);
  if (!multicastAddress) throw new ERR_MISSING_ARGS('multicastAddress');
  const err = this[kStateSymbol].handle.dropMembership(multicastAddress, interfaceAddress);
  if (err) throw errnoException(err, 'dropMembership');
};

Socket.prototype.ref = function() {
  const handle = this[kStateSymbol].handle;
  if (handle) handle.ref();
  return this;
};

Socket.prototype.unref = function() {
  const handle = this[kStateSymbol].handle;
  if (handle) handle.unref();
  return this;
};

// Size 0 reads the current size.
function bufferSize(self, size, buffer) {
  checkBufferSize(size);
  const ctx = {};
  const ret = self[kStateSymbol].handle.bufferSize(size, buffer, ctx);
  if (ret === undefined) throw new ERR_SOCKET_BUFFER_SIZE(ctx);
  return ret;
}

Socket.prototype.setRecvBufferSize = function(size) {
  bufferSize(this, size, RECV_BUFFER);
};

Socket.prototype.setSendBufferSize = function(size) {
  bufferSize(this, size, SEND_BUFFER);
};

Socket.prototype.getRecvBufferSize = function() {
  return bufferSize(this, 0, RECV_BUFFER);
};

Socket.prototype.getSendBufferSize = function() {
  return bufferSize(this, 0, SEND_BUFFER);
};

// The older underscored members, over the state record.
function stateAccessor(name, field) {
  Object.defineProperty(Socket.prototype, name, {
    get() {
      return this[kStateSymbol][field];
    },
    set(value) {
      this[kStateSymbol][field] = value;
    },
  });
}
stateAccessor('_handle', 'handle');
stateAccessor('_receiving', 'receiving');
stateAccessor('_bindState', 'bindState');
stateAccessor('_queue', 'queue');
stateAccessor('_reuseAddr', 'reuseAddr');

Socket.prototype._healthCheck = function() {
  healthCheck(this);
};

Socket.prototype._stopReceiving = function() {
  stopReceiving(this);
};

Object.defineProperty(UDP.prototype, 'owner', {
  get() {
    return this[owner_symbol];
  },
  set(v) {
    this[owner_symbol] = v;
  },
});

module.exports = {
  _createSocketHandle,
  createSocket,
  Socket,
};
