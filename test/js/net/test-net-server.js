'use strict';
// net.Server over real listening sockets: the listen forms and their backlogs, handles and
// descriptors, listen failures, accepting, connection limits, closing and the connection count.
const { assert, once, listen, serve, close, readAll, delay, run } = require('./net-fixture');
const net = require('net');
const dns = require('dns');
const fs = require('fs');
const { TCP } = process.binding('tcp_wrap');
const { Pipe } = process.binding('pipe_wrap');

// The backlog each listen asks of its handle.
const backlogs = [];
for (const Handle of [TCP, Pipe]) {
  const original = Handle.prototype.listen;
  Handle.prototype.listen = function(backlog) {
    backlogs.push(backlog);
    return original.call(this, backlog);
  };
}

// Connects to the port on 127.0.0.1 and resolves with all the server sends.
function fetch(port) {
  const socket = net.connect(port, '127.0.0.1');
  socket.on('error', () => {});
  return readAll(socket);
}

run([
  ['listen forms: the address, backlog and connection key each gives', async () => {
    // [arguments, address or pattern, family, backlog]
    const table = [
      [[0, '127.0.0.1'], '127.0.0.1', 'IPv4', 511],
      [[0, '127.0.0.1', 10], '127.0.0.1', 'IPv4', 10],
      [[0, 20], '::', 'IPv6', 20],
      [[0, 0], '::', 'IPv6', 511],
      [[{ port: 0, host: '::1', backlog: 7 }], '::1', 'IPv6', 7],
      [[{ port: '0', host: '127.0.0.1', exclusive: true }], '127.0.0.1', 'IPv4', 511],
      [[{ port: undefined, host: '127.0.0.1' }], '127.0.0.1', 'IPv4', 511],
      [[{ port: null, host: '127.0.0.1' }], '127.0.0.1', 'IPv4', 511],
      [[], '::', 'IPv6', 511],
    ];
    for (const [args, address, family, backlog] of table) {
      const what = JSON.stringify(args);
      const server = net.createServer((sock) => sock.end('hello'));
      backlogs.length = 0;
      const name = await listen(server, ...args);
      assert.strictEqual(name.address, address, what);
      assert.strictEqual(name.family, family, what);
      assert.ok(name.port > 0, what);
      assert.deepStrictEqual(backlogs, [backlog], what);
      assert.strictEqual(server.listening, true, what);
      const type = family === 'IPv4' ? 4 : 6;
      assert.strictEqual(server._connectionKey, `${type}:${address}:0`, what);
      if (address !== '::1') assert.strictEqual(String(await fetch(name.port)), 'hello', what);
      await close(server);
      assert.strictEqual(server.listening, false, what);
      assert.strictEqual(server.address(), null, what);
    }
  }],

  ['listen(port, cb) calls cb on "listening"; a host name is looked up first', async () => {
    const server = net.createServer();
    let called = 0;
    server.listen(0, 'localhost', () => called++);
    assert.strictEqual(server.listening, false, 'waits for the look-up');
    await once(server, 'listening');
    assert.strictEqual(called, 1);
    assert.ok(['127.0.0.1', '::1'].includes(server.address().address));
    await close(server);

    // A failed look-up is an 'error', and nothing listens.
    const lookup = dns.lookup;
    dns.lookup = (host, cb) => {
      const err = new Error(`getaddrinfo ENOTFOUND ${host}`);
      err.code = 'ENOTFOUND';
      process.nextTick(cb, err);
    };
    const missing = net.createServer();
    missing.listen({ port: 0, host: 'missing.test' });
    dns.lookup = lookup;
    const [error] = await once(missing, 'error');
    assert.strictEqual(error.code, 'ENOTFOUND');
    assert.strictEqual(missing.listening, false);
  }],

  ['a port in use: "error" on the next tick with syscall "listen"; listen again', async () => {
    const [taken, port] = await serve();
    const server = net.createServer();
    let called = false;
    server.listen(port, '127.0.0.1', () => { called = true; });
    let error;
    server.on('error', (e) => { error = e; });
    assert.strictEqual(error, undefined);
    await delay(1);
    assert.strictEqual(error.code, 'EADDRINUSE');
    assert.strictEqual(error.errno, 'EADDRINUSE');
    assert.strictEqual(error.syscall, 'listen');
    assert.strictEqual(error.message, `listen EADDRINUSE 127.0.0.1:${port}`);
    assert.strictEqual(error.address, '127.0.0.1');
    assert.strictEqual(error.port, port);
    assert.strictEqual(called, false);
    assert.strictEqual(server.listening, false);

    await listen(server, 0, '127.0.0.1');
    assert.throws(() => server.listen(0), {
      code: 'ERR_SERVER_ALREADY_LISTEN',
      message: 'Listen method has been called more than once without closing.',
    });
    await close(server);
    await close(taken);
  }],

  ['argument errors', async () => {
    const table = [
      [[65536], 'ERR_SOCKET_BAD_PORT', 'Port should be > 0 and < 65536. Received 65536.'],
      [[{ port: -1 }], 'ERR_SOCKET_BAD_PORT'],
      [[{ port: '' }], 'ERR_SOCKET_BAD_PORT'],
      [[{ host: '127.0.0.1' }], 'ERR_INVALID_OPT_VALUE'],
      [[true], 'ERR_INVALID_OPT_VALUE'],
      [[{ fd: -1 }], 'ERR_INVALID_OPT_VALUE'],
    ];
    for (const [args, code, message] of table) {
      const expected = message ? { code, message } : { code };
      assert.throws(() => net.createServer().listen(...args), expected, JSON.stringify(args));
    }
    assert.throws(() => net.createServer(5), {
      code: 'ERR_INVALID_ARG_TYPE',
      message: 'The "options" argument must be of type Object. Received type number',
    });
    assert.ok(net.Server() instanceof net.Server);
  }],

  ['handles and descriptors: a bound handle or its descriptor is listened on as it is',
    async () => {
      for (const wrap of [(h) => h, (h) => ({ handle: h }), (h) => ({ _handle: h })]) {
        const handle = net._createServerHandle('127.0.0.1', 0, 4);
        assert.ok(handle instanceof TCP);
        const server = net.createServer((sock) => sock.end('adopted'));
        await listen(server, wrap(handle));
        assert.strictEqual(server._handle, handle);
        assert.strictEqual(handle.owner, server);
        assert.strictEqual(String(await fetch(server.address().port)), 'adopted');
        await close(server);
      }

      // A descriptor outside the loop, bound by another handle: both own it, so the second
      // close comes right after the first.
      const raw = net._createServerHandle('127.0.0.1', 0, 4);
      const server = net.createServer((sock) => sock.end('from fd'));
      await listen(server, { fd: raw.fd });
      assert.strictEqual(server._handle.readable, true);
      assert.strictEqual(server._handle.writable, true);
      assert.strictEqual(String(await fetch(server.address().port)), 'from fd');
      await close(server);
      raw.close();

      // A descriptor of a file cannot listen.
      const file = fs.openSync('plain.txt', 'w');
      const bad = net.createServer();
      bad.listen({ fd: file });
      const [error] = await once(bad, 'error');
      assert.strictEqual(error.message, 'listen EINVAL');
      fs.closeSync(file);

      // createServerHandle: a handle, or the negative status of the failed bind.
      assert.strictEqual(net._createServerHandle('192.0.2.1', 0, 4),
                         process.binding('uv').UV_EADDRNOTAVAIL);
    }],

  ['pipes: a path, its permissions, and a path in use', async () => {
    const server = net.createServer((sock) => sock.end('pipe'));
    backlogs.length = 0;
    assert.strictEqual(await listen(server, { path: 'srv.sock', backlog: 3, readableAll: true }),
                       'srv.sock');
    assert.deepStrictEqual(backlogs, [3]);
    assert.strictEqual(server._pipeName, 'srv.sock');
    assert.strictEqual(server._connectionKey, '-1:srv.sock:-1');
    assert.strictEqual(fs.statSync('srv.sock').mode & 0o444, 0o444);
    assert.strictEqual(String(await readAll(net.connect('srv.sock'))), 'pipe');

    const second = net.createServer();
    second.listen('srv.sock');
    const [error] = await once(second, 'error');
    assert.strictEqual(error.message, 'listen EADDRINUSE srv.sock');
    assert.strictEqual(second.listening, false);
    await close(server);
  }],

  ['accepting: sockets that read at once, counted until destroyed', async () => {
    const seen = [];
    const [server, port] = await serve({ allowHalfOpen: true }, (sock) => seen.push(sock));
    const client = net.connect(port, '127.0.0.1');
    await once(server, 'connection');
    const socket = seen[0];
    assert.strictEqual(socket.allowHalfOpen, true);
    assert.strictEqual(socket.readable, true);
    assert.strictEqual(socket.writable, true);
    assert.strictEqual(socket.server, server);
    assert.strictEqual(socket._server, server);
    assert.strictEqual(socket.remoteAddress, '127.0.0.1');
    assert.strictEqual(server._connections, 1);
    let count = await new Promise((resolve) => {
      server.getConnections((err, n) => resolve([err, n]));
    });
    assert.deepStrictEqual(count, [null, 1]);

    // close() stops listening at once; 'close' waits for the last connection.
    const closed = [];
    server.close(() => closed.push('closed'));
    assert.strictEqual(server.listening, false);
    client.write('still open');
    const [data] = await once(socket, 'data');
    assert.strictEqual(String(data), 'still open');
    assert.deepStrictEqual(closed, []);
    socket.destroy();
    await once(server, 'close');
    assert.deepStrictEqual(closed, ['closed']);
    assert.strictEqual(server._connections, 0);
    count = await new Promise((resolve) => server.getConnections((err, n) => resolve(n)));
    assert.strictEqual(count, 0);
    client.destroy();
  }],

  ['maxConnections: a connection past the limit is accepted and closed at once', async () => {
    const [server, port] = await serve({}, (sock) => sock.write('welcome'));
    server.maxConnections = 1;
    let connections = 0;
    server.on('connection', () => connections++);
    const first = net.connect(port, '127.0.0.1');
    await once(first, 'data');
    const second = net.connect(port, '127.0.0.1');
    second.on('error', () => {});
    const extra = await readAll(second);
    assert.strictEqual(extra.length, 0);
    assert.strictEqual(connections, 1);
    first.destroy();
    await close(server);
  }],

  ['pauseOnConnect: accepted sockets wait for resume', async () => {
    let socket;
    const [server, port] = await serve({ pauseOnConnect: true }, (s) => { socket = s; });
    const client = net.connect(port, '127.0.0.1', () => client.end('queued'));
    await once(server, 'connection');
    assert.strictEqual(socket.readableFlowing, false);
    await delay(20);
    assert.strictEqual(socket.bytesRead, 0, 'nothing read while paused');
    socket.resume();
    assert.strictEqual(String(await readAll(socket)), 'queued');
    await close(server);
  }],

  ['close(cb) on a server that never listened gets ERR_SERVER_NOT_RUNNING', async () => {
    const [error] = await new Promise((resolve) => {
      net.createServer().close((...args) => resolve(args));
    });
    assert.strictEqual(error.code, 'ERR_SERVER_NOT_RUNNING');
    assert.strictEqual(error.message, 'Server is not running.');
  }],

  ['ref and unref, also before listening; the deprecated connections accessor', async () => {
    const server = net.createServer();
    server.unref();
    await listen(server, 0, '127.0.0.1');
    assert.strictEqual(server._handle.hasRef(), false);
    server.ref();
    assert.strictEqual(server._handle.hasRef(), true);
    server.unref();
    assert.strictEqual(server._handle.hasRef(), false);

    const warnings = [];
    process.on('warning', (w) => warnings.push(`${w.code}: ${w.message}`));
    assert.strictEqual(server.connections, 0);
    server.connections = 0;
    await delay(1);
    // One warning per code.
    assert.deepStrictEqual(warnings, [
      'DEP0020: Server.connections property is deprecated. ' +
        'Use Server.getConnections method instead.',
    ]);
    await close(server);
  }],
]);
