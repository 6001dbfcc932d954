'use strict';
// net.Server over stand-in handles: the listen variants and their binds, listen failures,
// accepting, connection limits, closing and the connection count.
const assert = require('assert');
const { answers, takeCalls, lookups, probes, TCP } = require('./net-fixture');
const net = require('net');

const run = () => harness.runLoop();

// Runs listen(...args) on a new server and returns [server, calls made, events seen].
function listen(...args) {
  const server = net.createServer();
  const events = [];
  server.on('listening', () => events.push('listening'));
  server.on('error', (e) => events.push(`error(${e.syscall} ${e.code})`));
  takeCalls();
  server.listen(...args);
  run();
  return [server, takeCalls().map((c) => c.replace(/#\d+/, '')), events];
}

// The bind and listen each form makes: [arguments, calls, connection key].
{
  const table = [
    [[], ['TCP.bind6(::,0)', 'TCP.listen(511)'], '6::::0'],
    [[8080], ['TCP.bind6(::,8080)', 'TCP.listen(511)'], '6::::8080'],
    [[8080, 0], ['TCP.bind6(::,8080)', 'TCP.listen(511)'], '6::::8080'],
    [[8080, 20], ['TCP.bind6(::,8080)', 'TCP.listen(20)'], '6::::8080'],
    [[{ port: '8081', backlog: 7 }], ['TCP.bind6(::,8081)', 'TCP.listen(7)'], '6::::8081'],
    [[{ port: undefined }], ['TCP.bind6(::,0)', 'TCP.listen(511)'], '6::::0'],
    [[{ port: null }], ['TCP.bind6(::,0)', 'TCP.listen(511)'], '6::::0'],
    [['/tmp/app.sock'], ['Pipe.bind(/tmp/app.sock,-1)', 'Pipe.listen(511)'],
     '-1:/tmp/app.sock:-1'],
  ];
  for (const [args, calls, key] of table) {
    const [server, made, events] = listen(...args);
    assert.deepStrictEqual(made, calls, JSON.stringify(args));
    assert.deepStrictEqual(events, ['listening'], JSON.stringify(args));
    assert.strictEqual(server._connectionKey, key, JSON.stringify(args));
    assert.strictEqual(server.listening, true);
    server.close();
    run();
  }
}

// Without IPv6 the server binds IPv4's any address.
{
  answers.bind6 = -97;
  const [server, made] = listen(0);
  answers.bind6 = 0;
  assert.deepStrictEqual(made, ['TCP.bind6(::,0)', 'TCP.close', 'TCP.bind(0.0.0.0,0)',
                                'TCP.listen(511)']);
  assert.strictEqual(server._connectionKey, '4:0.0.0.0:0');
  assert.deepStrictEqual(server.address(), { address: '0.0.0.0', family: 'IPv4', port: 0 });
  server.close();
  run();
}

// A host is looked up first; a failed look-up is an 'error' and nothing listens.
{
  const server = net.createServer();
  const events = [];
  server.on('error', (e) => events.push(e.code));
  takeCalls();
  server.listen(8080, 'localhost', 10);
  const [host, , answer] = lookups.shift();
  assert.strictEqual(host, 'localhost');
  answer(null, '127.0.0.1', 4);
  run();
  assert.deepStrictEqual(takeCalls().map((c) => c.replace(/#\d+/, '')),
                         ['TCP.bind(127.0.0.1,8080)', 'TCP.listen(10)']);
  server.close();
  run();
  takeCalls();

  const missing = net.createServer();
  missing.on('error', (e) => events.push(e.code));
  missing.listen({ port: 8000, host: 'missing.test' });
  const err = new Error('getaddrinfo ENOTFOUND missing.test');
  err.code = 'ENOTFOUND';
  lookups.shift()[2](err);
  run();
  assert.deepStrictEqual(events, ['ENOTFOUND']);
  assert.strictEqual(missing.listening, false);
  assert.deepStrictEqual(takeCalls(), []);
}

// Failures: a failed bind or listen is an 'error' on the next tick with syscall "listen", the
// callback is not called, and the server may listen again.
{
  answers.bind6 = -98;
  answers.bind = -98;
  let called = false;
  const [server, , events] = listen(80, () => { called = true; });
  answers.bind6 = answers.bind = 0;
  assert.deepStrictEqual(events, ['error(listen EADDRINUSE)']);
  assert.strictEqual(called, false);
  assert.strictEqual(server.listening, false);

  answers.listen = -98;
  const [again, made, events2] = listen(81);
  answers.listen = 0;
  assert.deepStrictEqual(events2, ['error(listen EADDRINUSE)']);
  assert.deepStrictEqual(made, ['TCP.bind6(::,81)', 'TCP.listen(511)', 'TCP.close']);
  again.listen(82);
  run();
  assert.strictEqual(again.listening, true);
  assert.throws(() => again.listen(83), { code: 'ERR_SERVER_ALREADY_LISTEN' });
  again.close();
  run();
  takeCalls();
}

// Argument errors.
{
  assert.throws(() => net.createServer().listen(65536), { code: 'ERR_SOCKET_BAD_PORT' });
  assert.throws(() => net.createServer().listen({ port: -1 }), { code: 'ERR_SOCKET_BAD_PORT' });
  assert.throws(() => net.createServer().listen({ host: 'x' }), { code: 'ERR_INVALID_OPT_VALUE' });
  assert.throws(() => net.createServer().listen(true), { code: 'ERR_INVALID_OPT_VALUE' });
  assert.throws(() => net.createServer(5), {
    code: 'ERR_INVALID_ARG_TYPE',
    message: 'The "options" argument must be of type Object. Received type number',
  });
  assert.ok(net.Server() instanceof net.Server);
}

// Descriptors and handles: an open descriptor is adopted; a TCP handle listens as it is.
{
  const [server, made] = listen({ fd: 5 });
  assert.deepStrictEqual(made, ['TCP.open(5)', 'TCP.listen(511)']);
  assert.strictEqual(server._handle.readable, true);
  assert.strictEqual(server._handle.writable, true);
  server.close();
  answers.fdType = 'UNKNOWN';
  const [bad, , events] = listen({ fd: 6 });
  answers.fdType = 'TCP';
  assert.deepStrictEqual(events, ['error(listen EINVAL)']);

  const handle = new TCP(1);
  const [adopted, made2] = listen({ handle });
  assert.strictEqual(adopted._handle, handle);
  assert.deepStrictEqual(made2, ['TCP.listen(511)']);
  assert.strictEqual(handle.owner, adopted);
  adopted.close();
  run();
  takeCalls();
}

// Pipe permissions: readableAll and writableAll change the socket file's mode.
{
  const [server, made] = listen({ path: '/tmp/all.sock', readableAll: true, writableAll: true });
  assert.deepStrictEqual(made, ['Pipe.bind(/tmp/all.sock,-1)', 'Pipe.listen(511)',
                                'Pipe.fchmod(3)']);
  assert.strictEqual(server.address(), '/tmp/all.sock');
  server.close();

  answers.fchmod = -1;
  assert.throws(() => net.createServer().listen({ path: '/tmp/x.sock', readableAll: true }),
                { syscall: 'uv_pipe_chmod' });
  answers.fchmod = 0;

  // A listen that failed leaves no handle to change; its error still arrives.
  answers.listen = -98;
  const [failed, , events] = listen({ path: '/tmp/busy.sock', writableAll: true });
  answers.listen = 0;
  assert.deepStrictEqual(events, ['error(listen EADDRINUSE)']);
  assert.strictEqual(failed.listening, false);
  run();
  takeCalls();
}

// Accepting: each connection becomes a readable, writable socket that reads at once and
// counts in _connections; errors are 'error' with syscall "accept"; maxConnections closes
// the extra handles.
{
  const seen = [];
  const server = net.createServer({ allowHalfOpen: true }, (socket) => seen.push(socket));
  const errors = [];
  server.on('error', (e) => errors.push(`${e.syscall} ${e.code}`));
  server.listen(0);
  run();
  takeCalls();
  const client = new TCP(0);
  server._handle.onconnection(0, client);
  assert.strictEqual(seen.length, 1);
  const socket = seen[0];
  assert.strictEqual(socket._handle, client);
  assert.strictEqual(socket.allowHalfOpen, true);
  assert.strictEqual(socket.readable, true);
  assert.strictEqual(socket.writable, true);
  assert.strictEqual(socket.server, server);
  assert.strictEqual(server._connections, 1);
  assert.deepStrictEqual(takeCalls(), [`TCP#${client.id}.readStart`]);
  assert.ok(probes.some(([what, s]) => what === 'connection' && s === socket));

  server._handle.onconnection(-24);
  assert.deepStrictEqual(errors, ['accept Unknown system error -24']);

  server.maxConnections = 1;
  const extra = new TCP(0);
  server._handle.onconnection(0, extra);
  assert.strictEqual(seen.length, 1);
  assert.strictEqual(extra.closed, true);

  // getConnections answers on the next tick.
  let count;
  server.getConnections((err, n) => { count = [err, n]; });
  assert.strictEqual(count, undefined);
  run();
  assert.deepStrictEqual(count, [null, 1]);

  // close() stops listening at once; 'close' waits for the last connection.
  const closed = [];
  server.close(() => closed.push('closed'));
  assert.strictEqual(server.listening, false);
  run();
  assert.deepStrictEqual(closed, []);
  socket.destroy();
  run();
  assert.deepStrictEqual(closed, ['closed']);
  assert.strictEqual(server._connections, 0);
  takeCalls();
}

// pauseOnConnect: accepted sockets start paused.
{
  const server = net.createServer({ pauseOnConnect: true });
  let socket;
  server.on('connection', (s) => { socket = s; });
  server.listen(0);
  run();
  takeCalls();
  const client = new TCP(0);
  server._handle.onconnection(0, client);
  assert.deepStrictEqual(takeCalls(), [`TCP#${client.id}.readStop`]);
  assert.strictEqual(socket.readableFlowing, false);
  socket.destroy();
  server.close();
  run();
  takeCalls();
}

// close(cb) on a server that never listened calls cb with ERR_SERVER_NOT_RUNNING.
{
  let error;
  net.createServer().close((e) => { error = e; });
  run();
  assert.strictEqual(error.code, 'ERR_SERVER_NOT_RUNNING');
  assert.strictEqual(error.message, 'Server is not running.');
}

// ref and unref, also before listening; the deprecated connections accessor.
{
  const server = net.createServer();
  server.unref();
  server.listen(0);
  run();
  assert.strictEqual(server._handle.refed, false);
  server.ref();
  assert.strictEqual(server._handle.refed, true);
  const before = harness.warnings.length;
  assert.strictEqual(server.connections, 0);
  assert.strictEqual(harness.warnings[before].message,
                     'Server.connections property is deprecated. ' +
                     'Use Server.getConnections method instead.');
  server.close();
  run();
  assert.strictEqual(server.address(), null);
  takeCalls();
}

// createServerHandle: the handle or a negative status.
{
  const handle = net._createServerHandle('127.0.0.1', 9000, 4);
  assert.deepStrictEqual(takeCalls(), [`TCP#${handle.id}.bind(127.0.0.1,9000)`]);
  answers.bind6 = -22;
  assert.strictEqual(net._createServerHandle('::1', 9000, 6), -22);
  answers.bind6 = 0;
  takeCalls();
}
