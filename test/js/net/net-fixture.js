// Helpers for the socket tests over real sockets on 127.0.0.1 and pipes in the test's working
// directory: promises for events, listening and closing, and a runner that takes the cases one
// after another, each under a deadline.
'use strict';
const assert = require('assert');
const net = require('net');
const { run } = require('../common/cases');

// The arguments of the emitter's next `name` event. (An 'error' without a listener of its own
// throws, and fails the test.)
function once(emitter, name) {
  return new Promise((resolve) => emitter.once(name, (...args) => resolve(args)));
}

// Listens with the given arguments; resolves with the address once listening.
async function listen(server, ...args) {
  server.listen(...args);
  await once(server, 'listening');
  return server.address();
}

// A server on 127.0.0.1 and a free port; resolves with [server, port].
async function serve(options, onConnection) {
  const server = net.createServer(options, onConnection);
  const { port } = await listen(server, 0, '127.0.0.1');
  return [server, port];
}

// A server on 127.0.0.1 with one client connected to it: resolves with the server, the client
// socket and the accepted one.
async function pair(serverOptions = {}) {
  const [server, port] = await serve(serverOptions);
  const socket = net.connect(port, '127.0.0.1');
  const [peer] = await once(server, 'connection');
  return { server, socket, peer };
}

function close(server) {
  return new Promise((resolve) => server.close(resolve));
}

// A port on 127.0.0.1 that nobody listens on any more.
async function freePort() {
  const server = net.createServer();
  const { port } = await listen(server, 0, '127.0.0.1');
  await close(server);
  return port;
}

// Everything the socket receives until its end, as one Buffer.
function readAll(socket) {
  const chunks = [];
  socket.on('data', (d) => chunks.push(d));
  return once(socket, 'end').then(() => Buffer.concat(chunks));
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Records the named events of an emitter as "event" or "event(arg)" strings.
function recordEvents(emitter, names, log = []) {
  for (const name of names) {
    emitter.on(name, (arg) => {
      let shown = '';
      if (arg instanceof Error) shown = `(${arg.code || arg.message})`;
      else if (arg === null || (arg !== undefined && typeof arg !== 'object')) shown = `(${arg})`;
      log.push(`${name}${shown}`);
    });
  }
  return log;
}

module.exports = { assert, once, listen, serve, pair, close, freePort, readAll, delay, recordEvents,
                   run };
