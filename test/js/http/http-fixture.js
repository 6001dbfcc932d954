// Helpers for the HTTP tests over real sockets on 127.0.0.1: servers on free ports, raw
// clients that send bytes and collect what comes back, and requests through the http module.
'use strict';
const assert = require('assert');
const http = require('http');
const net = require('net');
const { run } = require('../common/cases');

function once(emitter, name) {
  return new Promise((resolve) => emitter.once(name, (...args) => resolve(args)));
}

// An http server on 127.0.0.1 and a free port: resolves with [server, port].
async function serve(options, handler) {
  const server = http.createServer(options, handler);
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return [server, server.address().port];
}

function close(server) {
  return new Promise((resolve) => server.close(resolve));
}

// A raw connection: `send(text)` writes, `text()` is everything received so far (latin1),
// `until(fn)` resolves once fn(text) holds, `ended` resolves at the peer's end or close.
function raw(port) {
  const socket = net.connect(port, '127.0.0.1');
  const chunks = [];
  let waiters = [];
  const text = () => Buffer.concat(chunks).toString('latin1');
  const check = () => {
    waiters = waiters.filter(([fn, resolve]) => {
      if (!fn(text())) return true;
      resolve(text());
      return false;
    });
  };
  socket.on('data', (d) => {
    chunks.push(d);
    check();
  });
  socket.on('error', () => {});
  const ended = new Promise((resolve) => socket.on('close', () => resolve(text())));
  return {
    socket,
    text,
    ended,
    send(data) {
      socket.write(data, 'latin1');
    },
    until(fn) {
      return new Promise((resolve) => {
        waiters.push([fn, resolve]);
        check();
      });
    },
  };
}

// Sends the bytes on a new connection and resolves with all that comes back before it ends.
function exchange(port, data) {
  const conn = raw(port);
  conn.send(data);
  return conn.ended;
}

// Counts occurrences of a pattern in text.
function count(text, pattern) {
  return text.split(pattern).length - 1;
}

// A request through the http module: resolves with { res, body } once the body ended.
function fetch(options, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(options, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () => resolve({ req, res, body: Buffer.concat(chunks).toString('latin1') }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

module.exports = { assert, http, net, once, serve, close, raw, exchange, count, fetch, delay,
                   run };
