'use strict';

// Agent: the client's pool of connections, keyed by destination. Requests get an idle
// kept-alive socket, a new one while fewer than maxSockets exist, or wait in line.

const net = require('net');
const util = require('util');
const EventEmitter = require('events');
const debug = util.debuglog('http');
const { async_id_symbol } = require('internal/async_hooks').symbols;
const { redactedKey, redactedOptions } = require('internal/debug_redaction');

function Agent(options) {
  if (!(this instanceof Agent)) return new Agent(options);

  EventEmitter.call(this);

  this.defaultPort = 80;
  this.protocol = 'http:';

  this.options = util._extend({}, options);
  // The path of a request is no property of its connection.
  this.options.path = null;
  this.requests = {};
  this.sockets = {};
  this.freeSockets = {};
  this.keepAliveMsecs = this.options.keepAliveMsecs || 1000;
  this.keepAlive = this.options.keepAlive || false;
  this.maxSockets = this.options.maxSockets || Agent.defaultMaxSockets;
  this.maxFreeSockets = this.options.maxFreeSockets || 256;

  this.on('free', onAgentFree);
}
util.inherits(Agent, EventEmitter);

Agent.defaultMaxSockets = Infinity;

Agent.prototype.createConnection = net.createConnection;

// A socket whose request is done: to the next waiting request, to the idle pool, or away.
function onAgentFree(socket, options) {
  const name = this.getName(options);
  debug('agent.on(free)', redactedKey(name, Agent.prototype.getName(options)));

  const waiting = this.requests[name];
  if (socket.writable && waiting && waiting.length > 0) {
    const req = waiting.shift();
    setRequestSocket(this, req, socket);
    if (waiting.length === 0) delete this.requests[name];
    return;
  }

  const req = socket._httpMessage;
  if (req && req.shouldKeepAlive && socket.writable && this.keepAlive) {
    let freeSockets = this.freeSockets[name];
    const freeLen = freeSockets ? freeSockets.length : 0;
    let count = freeLen;
    if (this.sockets[name]) count += this.sockets[name].length;

    if (count > this.maxSockets || freeLen >= this.maxFreeSockets) {
      socket.destroy();
    } else if (this.keepSocketAlive(socket)) {
      freeSockets = freeSockets || [];
      this.freeSockets[name] = freeSockets;
      socket[async_id_symbol] = -1;
      socket._httpMessage = null;
      this.removeSocket(socket, options);
      freeSockets.push(socket);
    } else {
      socket.destroy();
    }
  } else {
    socket.destroy();
  }
}

// host:port:localAddress[:family][:socketPath]
Agent.prototype.getName = function getName(options) {
  let name = options.host || 'localhost';
  name += ':';
  if (options.port) name += options.port;
  name += ':';
  if (options.localAddress) name += options.localAddress;
  if (options.family === 4 || options.family === 6) name += ':' + options.family;
  if (options.socketPath) name += ':' + options.socketPath;
  return name;
};

function connectionOptions(agent, req, options) {
  options = util._extend({}, options);
  util._extend(options, agent.options);
  if (options.socketPath) options.path = options.socketPath;
  if (!options.servername) options.servername = calculateServerName(options, req);
  return options;
}

Agent.prototype.addRequest = function addRequest(req, options, port, localAddress) {
  // The older form: (req, host, port, localAddress).
  if (typeof options === 'string') options = { host: options, port, localAddress };
  options = connectionOptions(this, req, options);

  const name = this.getName(options);
  if (!this.sockets[name]) this.sockets[name] = [];

  const freeSockets = this.freeSockets[name];
  const freeLen = freeSockets ? freeSockets.length : 0;
  const sockLen = freeLen + this.sockets[name].length;

  if (freeLen > 0) {
    const socket = freeSockets.shift();
    // A reused socket is a new resource for the request it now serves.
    if (socket._handle && typeof socket._handle.asyncReset === 'function') {
      socket._handle.asyncReset();
      socket[async_id_symbol] = socket._handle.getAsyncId();
    }
    if (freeSockets.length === 0) delete this.freeSockets[name];
    this.reuseSocket(socket, req);
    setRequestSocket(this, req, socket);
    this.sockets[name].push(socket);
  } else if (sockLen < this.maxSockets) {
    debug('call onSocket', sockLen, freeLen);
    this.createSocket(req, options, handleSocketCreation(this, req, true));
  } else {
    debug('wait for socket');
    if (!this.requests[name]) this.requests[name] = [];
    this.requests[name].push(req);
  }
};

Agent.prototype.createSocket = function createSocket(req, options, cb) {
  options = connectionOptions(this, req, options);
  const name = this.getName(options);
  options._agentKey = name;
  options.encoding = null;

  const plain = Agent.prototype.getName(options);
  debug('createConnection', redactedKey(name, plain), redactedOptions(options, plain));
  let called = false;
  const oncreate = (err, s) => {
    if (called) return;
    called = true;
    if (err) return cb(err);
    if (!this.sockets[name]) this.sockets[name] = [];
    this.sockets[name].push(s);
    installListeners(this, s, options);
    cb(null, s);
  };
  const newSocket = this.createConnection(options, oncreate);
  if (newSocket) oncreate(null, newSocket);
};

// The TLS server name: the host, or the host part of the request's Host header.
function calculateServerName(options, req) {
  let servername = options.host;
  const hostHeader = req.getHeader('host');
  if (hostHeader) {
    const text = `${hostHeader}`;
    if (text.startsWith('[')) {
      const index = text.indexOf(']');
      servername = index === -1 ? text : text.substr(1, index - 1);
    } else {
      servername = text.split(':', 1)[0];
    }
  }
  return servername;
}

function installListeners(agent, s, options) {
  function onFree() {
    agent.emit('free', s, options);
  }
  s.on('free', onFree);

  function onClose(err) {
    agent.removeSocket(s, options);
  }
  s.on('close', onClose);

  function onRemove() {
    // The socket left HTTP (an upgrade): it is no longer the agent's.
    agent.removeSocket(s, options);
    s.removeListener('close', onClose);
    s.removeListener('free', onFree);
    s.removeListener('agentRemove', onRemove);
  }
  s.on('agentRemove', onRemove);
}

Agent.prototype.removeSocket = function removeSocket(s, options) {
  const name = this.getName(options);
  const sets = [this.sockets];
  // A dead socket may also sit in the idle pool.
  if (!s.writable) sets.push(this.freeSockets);
  for (const sockets of sets) {
    const list = sockets[name];
    if (list) {
      const index = list.indexOf(s);
      if (index !== -1) {
        list.splice(index, 1);
        if (list.length === 0) delete sockets[name];
      }
    }
  }

  const waiting = this.requests[name];
  if (waiting && waiting.length > 0) {
    // A place became free: a new socket for the first waiting request, assigned through
    // 'free'.
    const req = waiting[0];
    this.createSocket(req, options, handleSocketCreation(this, req, false));
  }
};

Agent.prototype.keepSocketAlive = function keepSocketAlive(socket) {
  socket.setKeepAlive(true, this.keepAliveMsecs);
  socket.unref();
  return true;
};

Agent.prototype.reuseSocket = function reuseSocket(socket, req) {
  socket.ref();
};

Agent.prototype.destroy = function destroy() {
  for (const set of [this.freeSockets, this.sockets]) {
    for (const key of Object.keys(set)) {
      for (const socket of set[key]) socket.destroy();
    }
  }
};

function handleSocketCreation(agent, request, informRequest) {
  return function handleSocketCreation_Inner(err, socket) {
    if (err) {
      process.nextTick(emitErrorNT, request, err);
      return;
    }
    if (informRequest) {
      setRequestSocket(agent, request, socket);
    } else {
      socket.emit('free');
    }
  };
}

function setRequestSocket(agent, req, socket) {
  req.onSocket(socket);
  const agentTimeout = agent.options.timeout || 0;
  if (req.timeout === undefined || req.timeout === agentTimeout) return;
  socket.setTimeout(req.timeout);
  // The request's own time-out lasts until its response ends.
  req.once('response', (res) => {
    res.once('end', () => {
      if (socket.timeout !== agentTimeout) socket.setTimeout(agentTimeout);
    });
  });
}

function emitErrorNT(emitter, err) {
  emitter.emit('error', err);
}

module.exports = {
  Agent,
  globalAgent: new Agent(),
};
