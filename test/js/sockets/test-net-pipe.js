// net sockets and servers over a Unix-domain socket in the test's working directory.
'use strict';
const assert = require('assert');
const fs = require('fs');
const net = require('net');

let finished = 0;
process.on('exit', () => assert.strictEqual(finished, 2, 'both cases finished'));

{
  // A server on a path made readable and writable by all, a client that sends and reads back.
  const server = net.createServer((sock) => {
    sock.on('data', (d) => sock.end(`echo:${d}`));
  });
  server.listen({ path: 'srv.sock', readableAll: true, writableAll: true, exclusive: true }, () => {
    assert.strictEqual(server.address(), 'srv.sock');
    assert.strictEqual(fs.statSync('srv.sock').mode & 0o666, 0o666);
    const client = net.connect('srv.sock', () => client.write('ping'));
    let reply = '';
    client.on('data', (d) => { reply += d; });
    client.on('close', () => {
      assert.strictEqual(reply, 'echo:ping');
      server.close(() => {
        finished++;
        assert.strictEqual(fs.existsSync('srv.sock'), false, 'closing removes the socket file');
      });
    });
  });
}

{
  // A connect to a path nobody listens on is an error event, never a thrown error.
  const client = net.connect('missing.sock');
  client.on('error', (err) => {
    assert.strictEqual(err.code, 'ENOENT');
    assert.strictEqual(err.syscall, 'connect');
    assert.strictEqual(err.address, 'missing.sock');
    finished++;
  });
}
