'use strict';

// A listening socket the master keeps: it accepts every connection itself and hands each to
// one worker at a time, to the workers that are ready in the order they became ready.

const assert = require('assert');
const net = require('net');
const { sendHelper } = require('internal/cluster/utils');
const uv = process.binding('uv');

function RoundRobinHandle(key, address, port, addressType, fd, flags) {
  this.key = key;
  this.all = new Map();
  this.free = [];
  this.handles = [];
  this.handle = null;
  // Only binds: the listening handle is taken over before any connection can arrive.
  this.server = net.createServer(assert.fail);

  if (fd >= 0) {
    this.server.listen({ fd });
  } else if (port >= 0) {
    this.server.listen({ port, host: address });
  } else {
    this.server.listen(address);
  }

  this.server.once('listening', () => {
    this.handle = this.server._handle;
    this.handle.onconnection = (err, handle) => this.distribute(err, handle);
    this.server._handle = null;
    this.server = null;
  });
}

RoundRobinHandle.prototype.add = function(worker, send) {
  assert(this.all.has(worker.id) === false);
  this.all.set(worker.id, worker);

  const done = () => {
    if (this.handle.getsockname) {
      const sockname = {};
      this.handle.getsockname(sockname);
      send(null, { sockname }, null);
    } else {
      send(null, null, null);
    }
    // Connections may have queued up meanwhile.
    this.handoff(worker);
  };

  if (this.server === null) return done();

  this.server.once('listening', done);
  this.server.once('error', (err) => {
    send(uv[`UV_${err.errno}`], null);
  });
};

RoundRobinHandle.prototype.remove = function(worker) {
  if (!this.all.delete(worker.id)) return false;

  const index = this.free.indexOf(worker);
  if (index !== -1) this.free.splice(index, 1);

  if (this.all.size !== 0) return false;

  for (const handle of this.handles) handle.close();
  this.handles = [];
  if (this.handle !== null) {
    this.handle.close();
    this.handle = null;
  } else if (this.server !== null) {
    this.server.close();
    this.server = null;
  }
  return true;
};

RoundRobinHandle.prototype.distribute = function(err, handle) {
  // A failed accept leaves nothing to hand out.
  if (err) return;
  this.handles.push(handle);
  const worker = this.free.shift();
  if (worker) this.handoff(worker);
};

RoundRobinHandle.prototype.handoff = function(worker) {
  // The worker has closed its server, or is closing it.
  if (!this.all.has(worker.id)) return;

  const handle = this.handles.shift();
  if (handle === undefined) {
    this.free.push(worker);
    return;
  }

  // A worker on its way out cannot answer: the connection waits for another one.
  if (!worker.isConnected()) {
    this.handles.unshift(handle);
    const other = this.free.shift();
    if (other) this.handoff(other);
    return;
  }

  const message = { act: 'newconn', key: this.key };
  sendHelper(worker.process, message, handle, (reply) => {
    if (reply.accepted) {
      handle.close();
    } else {
      this.distribute(0, handle);
    }
    this.handoff(worker);
  });
};

module.exports = RoundRobinHandle;
