'use strict';

// Bookkeeping for sockets a server hands to another process over an IPC channel. The sending
// side keeps a SocketListSend per server key and asks the receiving side, which counts what it
// got in a SocketListReceive, how many of those sockets are open and to say when all have closed.

const EventEmitter = require('events');
const { ERR_CHILD_CLOSED_BEFORE_REPLY } = require('internal/errors').codes;

class SocketListSend extends EventEmitter {
  constructor(child, key) {
    super();
    this.key = key;
    this.child = child;
    child.once('exit', () => this.emit('exit', this));
  }

  // Sends `message` and calls back with the reply whose cmd is `replyCmd` and whose key is ours;
  // a channel that is or becomes disconnected before the reply answers with an error.
  _request(message, replyCmd, swallowErrors, callback) {
    const child = this.child;
    const key = this.key;

    function onclose() {
      child.removeListener('internalMessage', onreply);
      callback(new ERR_CHILD_CLOSED_BEFORE_REPLY());
    }

    function onreply(reply) {
      if (reply.cmd !== replyCmd || reply.key !== key) return;
      child.removeListener('disconnect', onclose);
      child.removeListener('internalMessage', onreply);
      callback(null, reply);
    }

    if (!child.connected) {
      process.nextTick(callback, new ERR_CHILD_CLOSED_BEFORE_REPLY());
      return;
    }
    child.once('disconnect', onclose);
    child.on('internalMessage', onreply);
    child._send(message, undefined, swallowErrors);
  }

  close(callback) {
    this._request({ cmd: 'ZELK_SOCKET_NOTIFY_CLOSE', key: this.key }, 'ZELK_SOCKET_ALL_CLOSED',
                  true, callback);
  }

  getConnections(callback) {
    this._request({ cmd: 'ZELK_SOCKET_GET_COUNT', key: this.key }, 'ZELK_SOCKET_COUNT', false,
                  (err, reply) => {
                    if (err) return callback(err);
                    callback(null, reply.count);
                  });
  }
}

class SocketListReceive extends EventEmitter {
  constructor(child, key) {
    super();
    this.connections = 0;
    this.key = key;
    this.child = child;

    const answerAllClosed = () => {
      if (!this.child.connected) return;
      this.child._send({ cmd: 'ZELK_SOCKET_ALL_CLOSED', key: this.key }, undefined, true);
    };

    child.on('internalMessage', (message) => {
      if (message.key !== this.key) return;
      if (message.cmd === 'ZELK_SOCKET_NOTIFY_CLOSE') {
        if (this.connections === 0) return answerAllClosed();
        this.once('empty', answerAllClosed);
      } else if (message.cmd === 'ZELK_SOCKET_GET_COUNT') {
        if (!this.child.connected) return;
        this.child._send({ cmd: 'ZELK_SOCKET_COUNT', key: this.key, count: this.connections });
      }
    });
  }

  add(obj) {
    this.connections++;
    obj.socket.once('close', () => {
      this.connections--;
      if (this.connections === 0) this.emit('empty', this);
    });
  }
}

module.exports = { SocketListSend, SocketListReceive };
