// Helpers for the HTTP/2 tests on 127.0.0.1: servers on free ports, client sessions, requests
// collected whole, and a raw peer that writes hand-made frames and parses what comes back.
'use strict';
const assert = require('assert');
const http2 = require('http2');
const net = require('net');
const { run } = require('../common/cases');

function once(emitter, name) {
  return new Promise((resolve) => emitter.once(name, (...args) => resolve(args)));
}

// An h2c server listening on a free port: resolves with [server, port].
async function serve(options, onStream) {
  if (typeof options === 'function') {
    onStream = options;
    options = {};
  }
  const server = http2.createServer(options);
  if (onStream) server.on('stream', onStream);
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return [server, server.address().port];
}

function close(server) {
  return new Promise((resolve) => server.close(resolve));
}

function connect(port, options) {
  const client = http2.connect(`http://127.0.0.1:${port}`, options);
  return client;
}

// Sends a request and resolves with { headers, body (Buffer), trailers, stream } at its end.
function fetch(client, headers, body) {
  return new Promise((resolve, reject) => {
    const req = client.request(headers, body === undefined ? undefined : { endStream: false });
    const chunks = [];
    const result = { stream: req, headers: undefined, trailers: undefined, infos: [] };
    req.on('headers', (h) => result.infos.push(h));
    req.on('response', (h) => { result.headers = h; });
    req.on('trailers', (h) => { result.trailers = h; });
    req.on('data', (d) => chunks.push(d));
    req.on('error', reject);
    req.on('end', () => {
      result.body = Buffer.concat(chunks);
      resolve(result);
    });
    if (body !== undefined) req.end(body);
  });
}

// Resolves once fn() holds, polling; fails after `limit` ms.
function until(fn, what, limit = 8000) {
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + limit;
    (function poll() {
      if (fn()) return resolve();
      if (Date.now() > deadline) return reject(new Error(`${what}: not reached`));
      setTimeout(poll, 2);
    })();
  });
}

// Frames by hand.

const FRAME = {
  DATA: 0, HEADERS: 1, PRIORITY: 2, RST_STREAM: 3, SETTINGS: 4, PUSH_PROMISE: 5, PING: 6,
  GOAWAY: 7, WINDOW_UPDATE: 8, CONTINUATION: 9,
};
const PREFACE = Buffer.from('PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n', 'latin1');

function frame(type, flags, id, payload = Buffer.alloc(0)) {
  const head = Buffer.alloc(9);
  head.writeUIntBE(payload.length, 0, 3);
  head[3] = type;
  head[4] = flags;
  head.writeUInt32BE(id, 5);
  return Buffer.concat([head, payload]);
}

function settingsFrame(pairs = [], flags = 0) {
  const payload = Buffer.alloc(pairs.length * 6);
  pairs.forEach(([id, value], i) => {
    payload.writeUInt16BE(id, i * 6);
    payload.writeUInt32BE(value, i * 6 + 2);
  });
  return frame(FRAME.SETTINGS, flags, 0, payload);
}

function hpackLength(n, prefixBits, firstByte) {
  const max = (1 << prefixBits) - 1;
  if (n < max) return Buffer.from([firstByte | n]);
  const bytes = [firstByte | max];
  n -= max;
  while (n >= 128) {
    bytes.push((n % 128) + 128);
    n = Math.floor(n / 128);
  }
  bytes.push(n);
  return Buffer.from(bytes);
}

// A header block of literal fields without indexing, no Huffman coding.
function headerBlock(pairs) {
  const parts = [];
  for (const [name, value] of pairs) {
    const n = Buffer.from(name, 'latin1');
    const v = Buffer.from(value, 'latin1');
    parts.push(Buffer.from([0]), hpackLength(n.length, 7, 0), n, hpackLength(v.length, 7, 0), v);
  }
  return Buffer.concat(parts);
}

function requestHeaders(path = '/', extra = []) {
  return [[':method', 'GET'], [':scheme', 'http'], [':authority', 'localhost'], [':path', path],
          ...extra];
}

// A raw client: `send(buffer)`, `frames` parsed so far, `until(fn)` resolves once fn(frames)
// holds, `closed` resolves when the connection ends.
function rawPeer(port) {
  const socket = net.connect(port, '127.0.0.1');
  let pending = Buffer.alloc(0);
  const frames = [];
  let waiters = [];
  const check = () => {
    waiters = waiters.filter(([fn, resolve]) => {
      if (!fn(frames)) return true;
      resolve(frames);
      return false;
    });
  };
  socket.on('data', (d) => {
    pending = Buffer.concat([pending, d]);
    while (pending.length >= 9) {
      const length = pending.readUIntBE(0, 3);
      if (pending.length < 9 + length) break;
      frames.push({
        type: pending[3], flags: pending[4], id: pending.readUInt32BE(5) & 0x7fffffff,
        payload: pending.slice(9, 9 + length),
      });
      pending = pending.slice(9 + length);
    }
    check();
  });
  socket.on('error', () => {});
  const closed = new Promise((resolve) => socket.on('close', () => {
    check();
    resolve(frames);
  }));
  return {
    socket,
    frames,
    closed,
    send(data) {
      socket.write(data);
    },
    until(fn, what = 'frames') {
      return Promise.race([
        new Promise((resolve) => {
          waiters.push([fn, resolve]);
          check();
        }),
        closed.then(() => {
          if (!fn(frames)) throw new Error(`${what}: connection closed first`);
          return frames;
        }),
      ]);
    },
  };
}

// The preface, an empty SETTINGS and the acknowledgement of the server's SETTINGS.
function openRaw(port, settings = []) {
  const peer = rawPeer(port);
  peer.send(Buffer.concat([PREFACE, settingsFrame(settings), settingsFrame([], 1)]));
  return peer;
}

const ofType = (type, id) => (f) => f.type === type && (id === undefined || f.id === id);

module.exports = {
  assert, http2, net, once, serve, close, connect, fetch, until, run,
  FRAME, PREFACE, frame, settingsFrame, headerBlock, requestHeaders, rawPeer, openRaw, ofType,
};
