// net sockets and servers over real TCP connections on 127.0.0.1: text and buffer writes,
// half-closed ends, a transfer large enough to fill the socket both ways, and failures as
// coded errors.
'use strict';
const assert = require('assert');
const net = require('net');

const pending = new Set();
function step(name) {
  pending.add(name);
  return () => pending.delete(name);
}
process.on('exit', () => assert.deepStrictEqual([...pending], [], 'every step finished'));

function listen(server, cb) {
  server.listen({ port: 0, host: '127.0.0.1', exclusive: true }, () => cb(server.address().port));
}

{
  // Every encoding and a vector of corked writes arrive in order; each side sees the other's end.
  const done = step('echo');
  const server = net.createServer({ allowHalfOpen: true }, (sock) => {
    const chunks = [];
    sock.on('data', (d) => chunks.push(d));
    sock.on('end', () => {
      const text = Buffer.concat(chunks).toString('latin1');
      assert.strictEqual(text, 'utf8:\u00c3\u00a9|latin1:\u00e9|AB|buf:xy|cork1cork2');
      assert.strictEqual(sock.bytesRead, text.length);
      assert.strictEqual(sock.remoteAddress, '127.0.0.1');
      sock.end('bye');
    });
  });
  listen(server, (port) => {
    const client = net.connect(port, '127.0.0.1');
    client.on('connect', () => {
      assert.strictEqual(client.remotePort, port);
      client.write('utf8:\u00e9|');
      client.write('latin1:\u00e9|', 'latin1');
      client.write('4142', 'hex');
      client.write('|buf:');
      client.write(Buffer.from('xy|'));
      client.cork();
      client.write('cork1');
      client.write(Buffer.from('cork2'));
      client.uncork();
      client.end();
    });
    let reply = '';
    client.on('data', (d) => { reply += d; });
    client.on('end', () => assert.strictEqual(reply, 'bye'));
    client.on('close', (hadError) => {
      assert.strictEqual(hadError, false);
      assert.strictEqual(client.bytesWritten, 37);
      server.close(done);
    });
  });
}

{
  // 8 MiB one way with back-pressure on both sides: the writer waits for 'drain', the reader
  // pauses now and then so that the sender's socket fills up.
  const done = step('bulk');
  const total = 8 * 1024 * 1024;
  const chunk = Buffer.alloc(64 * 1024);
  for (let i = 0; i < chunk.length; i++) chunk[i] = i % 251;
  const server = net.createServer((sock) => {
    let received = 0;
    let sum = 0;
    sock.on('data', (d) => {
      for (let i = 0; i < d.length; i++) sum = (sum + d[i] * ((received + i) % 7 + 1)) % 1000003;
      received += d.length;
      if (received % (1024 * 1024) < d.length) {
        sock.pause();
        setTimeout(() => sock.resume(), 2);
      }
    });
    sock.on('end', () => {
      assert.strictEqual(received, total);
      let want = 0;
      for (let n = 0; n < total; n++) want = (want + (n % (64 * 1024)) % 251 * (n % 7 + 1)) % 1000003;
      assert.strictEqual(sum, want);
      server.close(done);
    });
  });
  listen(server, (port) => {
    const client = net.connect(port, '127.0.0.1', () => {
      let sent = 0;
      let queued = 0;
      (function pump() {
        while (sent < total) {
          sent += chunk.length;
          const more = client.write(chunk);
          queued = Math.max(queued, client._handle.writeQueueSize);
          if (!more) return client.once('drain', pump);
        }
        assert.ok(queued > 0, 'the socket filled up at least once');
        client.end();
      })();
    });
  });
}

{
  // A refused connect and a port in use are coded errors with their address and port.
  const done = step('errors');
  const probe = net.createServer();
  listen(probe, (port) => {
    const second = net.createServer();
    second.on('error', (err) => {
      assert.strictEqual(err.code, 'EADDRINUSE');
      assert.strictEqual(err.syscall, 'listen');
      probe.close(() => {
        const client = net.connect(port, '127.0.0.1');
        client.on('error', (e) => {
          assert.strictEqual(e.code, 'ECONNREFUSED');
          assert.strictEqual(e.errno, 'ECONNREFUSED');
          assert.strictEqual(e.syscall, 'connect');
          assert.strictEqual(e.address, '127.0.0.1');
          assert.strictEqual(e.port, port);
          client.on('close', () => done());
        });
      });
    });
    second.listen({ port, host: '127.0.0.1', exclusive: true });
  });
}
