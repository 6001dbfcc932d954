'use strict';
// ref and unref decide whether servers and sockets keep the process alive. Unreferenced timers
// tell: one fires only while something else keeps the loop running.
const assert = require('assert');
const net = require('net');

const seen = [];

// A server unreferenced and referenced again keeps the process alive until it closes.
const kept = net.createServer();
kept.unref();
kept.listen(0, '127.0.0.1', () => {
  kept.ref();
  setTimeout(() => {
    seen.push('kept alive');
    kept.close(unreferenced);
  }, 50).unref();
});

// An unreferenced server with an unreferenced client connected to it lets the process exit.
let server;
let client;
function unreferenced() {
  // The accept may come in the loop's last turn or not at all.
  server = net.createServer((sock) => sock.unref());
  server.unref();
  server.listen(0, '127.0.0.1', () => {
    client = new net.Socket();
    // Applied once connected; until then the connect request keeps the loop alive.
    client.unref();
    client.connect(server.address().port, '127.0.0.1', () => seen.push('connected'));
  });
  setTimeout(() => {
    throw new Error('the unreferenced server and sockets kept the process alive');
  }, 5000).unref();
}

process.on('exit', () => {
  assert.deepStrictEqual(seen, ['kept alive', 'connected']);
  assert.strictEqual(server.listening, true);
  assert.strictEqual(client.destroyed, false);
});
