'use strict';

// A listening socket bound once in the master and sent to every worker that asks, each of
// which then accepts on it by itself.

const assert = require('assert');
const net = require('net');

// Loaded on first use: only UDP sockets need it.
let dgram;

function SharedHandle(key, address, port, addressType, fd, flags) {
  this.key = key;
  this.workers = [];
  this.handle = null;
  this.errno = 0;

  let rval;
  if (addressType === 'udp4' || addressType === 'udp6') {
    if (dgram === undefined) dgram = require('dgram');
    rval = dgram._createSocketHandle(address, port, addressType, fd, flags);
  } else {
    rval = net._createServerHandle(address, port, addressType, fd);
  }

  if (typeof rval === 'number') {
    this.errno = rval;
  } else {
    this.handle = rval;
  }
}

SharedHandle.prototype.add = function(worker, send) {
  assert(this.workers.indexOf(worker) === -1);
  this.workers.push(worker);
  send(this.errno, null, this.handle);
};

SharedHandle.prototype.remove = function(worker) {
  const index = this.workers.indexOf(worker);
  if (index === -1) return false;

  this.workers.splice(index, 1);
  if (this.workers.length !== 0) return false;

  if (this.handle !== null) {
    this.handle.close();
    this.handle = null;
  }
  return true;
};

module.exports = SharedHandle;
