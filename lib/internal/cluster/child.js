'use strict';

// The worker side of cluster: servers and UDP sockets that start listening ask the master for
// their socket, and receive either the master's shared handle or a stand-in through which the
// master hands over one connection at a time.

const assert = require('assert');
const EventEmitter = require('events');
const path = require('path');
const Worker = require('internal/cluster/worker');
const { internal, sendHelper } = require('internal/cluster/utils');
const { owner_symbol } = require('internal/async_hooks').symbols;

const cluster = new EventEmitter();
// This worker's listening handles (real or stand-ins) by key, and the count of servers per
// address, which tells several servers of one worker on one port apart.
const handles = new Map();
const indexes = new Map();
const noop = () => {};

module.exports = cluster;

cluster.isWorker = true;
cluster.isMaster = false;
cluster.worker = null;
cluster.Worker = Worker;

cluster._setupWorker = function() {
  const worker = new Worker({
    id: +process.env.ZELK_UNIQUE_ID | 0,
    process,
    state: 'online',
  });

  cluster.worker = worker;

  process.once('disconnect', () => {
    worker.emit('disconnect');
    // The master went away without asking us to leave: nothing holds a worker without it.
    if (!worker.exitedAfterDisconnect) process.exit(0);
  });

  process.on('internalMessage', internal(worker, onmessage));
  send({ act: 'online' });

  function onmessage(message, handle) {
    if (message.act === 'newconn') {
      onconnection(message, handle);
    } else if (message.act === 'disconnect') {
      _disconnect.call(worker, true);
    }
  }
};

// Called by net.Server and dgram.Socket in place of binding; `cb(errno, handle)`.
cluster._getServer = function(obj, options, cb) {
  let address = options.address;

  // A socket path relative to this worker's directory.
  if (options.port < 0 && typeof address === 'string' && process.platform !== 'win32') {
    address = path.resolve(address);
  }

  const indexesKey = [address, options.port, options.addressType, options.fd].join(':');
  let index = indexes.get(indexesKey);
  index = index === undefined ? 0 : index + 1;
  indexes.set(indexesKey, index);

  const message = Object.assign({ act: 'queryServer', index, data: null }, options,
                                { address });
  if (typeof obj._getServerData === 'function') message.data = obj._getServerData();

  send(message, (reply, handle) => {
    if (typeof obj._setServerData === 'function') obj._setServerData(reply.data);

    if (handle) {
      shared(reply, handle, indexesKey, cb);
    } else {
      rr(reply, indexesKey, cb);
    }
  });

  obj.once('listening', () => {
    cluster.worker.state = 'listening';
    const bound = obj.address();
    message.act = 'listening';
    message.port = (bound && bound.port) || options.port;
    send(message);
  });
};

// The master's bound handle itself: closing it tells the master.
function shared(message, handle, indexesKey, cb) {
  const key = message.key;
  const close = handle.close;

  handle.close = function() {
    send({ act: 'close', key });
    handles.delete(key);
    indexes.delete(indexesKey);
    return close.apply(handle, arguments);
  };

  assert(handles.has(key) === false);
  handles.set(key, handle);
  cb(message.errno, handle);
}

// A stand-in handle: the master listens, and connections arrive as "newconn" messages.
function rr(message, indexesKey, cb) {
  if (message.errno) return cb(message.errno, null);

  let key = message.key;

  function listen(backlog) {
    // The master's socket listens already, with its own backlog.
    return 0;
  }

  function close(callback) {
    // Closed once only.
    if (key !== undefined) {
      send({ act: 'close', key });
      handles.delete(key);
      indexes.delete(indexesKey);
      key = undefined;
    }
    if (typeof callback === 'function') process.nextTick(callback);
  }

  function getsockname(out) {
    if (key) Object.assign(out, message.sockname);
    return 0;
  }

  // The channel keeps the worker alive; the stand-in has nothing of its own to ref.
  const handle = { close, listen, ref: noop, unref: noop };
  if (message.sockname) handle.getsockname = getsockname;

  assert(handles.has(key) === false);
  handles.set(key, handle);
  cb(0, handle);
}

// A connection the master hands over for one of our round-robin servers.
function onconnection(message, handle) {
  const key = message.key;
  const server = handles.get(key);
  const accepted = server !== undefined;

  send({ ack: message.seq, accepted });

  if (accepted) {
    server.onconnection(0, handle);
  } else if (handle) {
    // The server has just closed: the master gives the connection to another worker, and
    // this copy is not needed.
    handle.close();
  }
}

function send(message, cb) {
  return sendHelper(process, message, null, cb);
}

// Closes every server, then leaves: at once when the master asked, else once the master knows
// that we leave by our own request.
function _disconnect(masterInitiated) {
  this.exitedAfterDisconnect = true;
  let waitingCount = 1;

  function checkWaitingCount() {
    waitingCount--;
    if (waitingCount !== 0) return;
    if (masterInitiated) {
      process.disconnect();
    } else {
      send({ act: 'exitedAfterDisconnect' }, () => process.disconnect());
    }
  }

  for (const [key, handle] of handles) {
    handles.delete(key);
    waitingCount++;
    if (handle[owner_symbol]) {
      handle[owner_symbol].close(checkWaitingCount);
    } else {
      handle.close(checkWaitingCount);
    }
  }

  checkWaitingCount();
}

Worker.prototype.disconnect = function() {
  _disconnect.call(this);
  return this;
};

Worker.prototype.destroy = function() {
  this.exitedAfterDisconnect = true;

  if (!this.isConnected()) {
    process.exit(0);
  } else {
    send({ act: 'exitedAfterDisconnect' }, () => process.disconnect());
    process.once('disconnect', () => process.exit(0));
  }
};
