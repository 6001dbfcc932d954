'use strict';
// net.Socket over stand-in handles: connect with and without a look-up, argument checks,
// failures, writes while connecting and after, the half-open rule, idle timeouts, destroy and
// reconnect.
const assert = require('assert');
const { Buffer } = require('buffer');
const { answers, takeCalls, lookups, probes, recordEvents, UV_EOF } = require('./net-fixture');
const net = require('net');

const run = () => harness.runLoop();
const kEvents = ['lookup', 'connect', 'ready', 'data', 'end', 'finish', 'timeout', 'error', 'close'];

function watch(socket) {
  const log = [];
  recordEvents(socket, kEvents, log);
  return log;
}

// A literal address connects on the next tick without a look-up; 'connect' then 'ready', and
// reading starts.
{
  takeCalls();
  const socket = net.connect(80, '127.0.0.1');
  const log = watch(socket);
  assert.strictEqual(socket.connecting, true);
  assert.strictEqual(socket.readyState, 'opening');
  assert.deepStrictEqual(takeCalls(), []);
  run();
  const handle = socket._handle;
  assert.deepStrictEqual(takeCalls(), [`TCP#${handle.id}.connect(127.0.0.1,80)`]);
  assert.strictEqual(handle.connectReq.address, '127.0.0.1');
  assert.strictEqual(handle.connectReq.port, 80);
  handle.completeConnect(0);
  assert.deepStrictEqual(log, ['connect', 'ready']);
  assert.deepStrictEqual(takeCalls(), [`TCP#${handle.id}.readStart`]);
  assert.strictEqual(socket.readyState, 'open');
  assert.strictEqual(lookups.length, 0);
  socket.destroy();
  run();
  takeCalls();
}

// A host name is looked up first, with the ADDRCONFIG hint unless a family is given, and
// 'lookup' reports the answer.
{
  const socket = net.connect(80);
  const log = watch(socket);
  assert.strictEqual(lookups.length, 1);
  const [host, options, answer] = lookups.shift();
  assert.strictEqual(host, 'localhost');
  assert.deepStrictEqual(options, { family: undefined, hints: 1024 });
  assert.strictEqual(socket._host, 'localhost');
  answer(null, '::1', 6);
  assert.deepStrictEqual(log, ['lookup(null)']);
  assert.deepStrictEqual(takeCalls(), [`TCP#${socket._handle.id}.connect6(::1,80)`]);
  socket.destroy();

  net.connect({ port: 80, host: 'example.test', family: 4 }).destroy();
  assert.deepStrictEqual(lookups.shift().slice(0, 2), ['example.test', { family: 4, hints: 0 }]);
  // The look-up's answer for a socket destroyed meanwhile connects nothing.
  takeCalls();
  run();
}

// Synchronous argument errors.
{
  const table = [
    [{ port: 65536 }, 'ERR_SOCKET_BAD_PORT'],
    [{ port: '' }, 'ERR_SOCKET_BAD_PORT'],
    [{ port: -1 }, 'ERR_SOCKET_BAD_PORT'],
    [{ port: true }, 'ERR_INVALID_ARG_TYPE'],
    [{ port: 80, localAddress: 'nope' }, 'ERR_INVALID_IP_ADDRESS'],
    [{ port: 80, localPort: '1' }, 'ERR_INVALID_ARG_TYPE'],
    [{ port: 80, host: 'x.test', lookup: 5 }, 'ERR_INVALID_ARG_TYPE'],
    [{ path: 5 }, 'ERR_INVALID_ARG_TYPE'],
  ];
  for (const [options, code] of table) {
    assert.throws(() => net.connect(options), { code }, JSON.stringify(options));
  }
  assert.throws(() => net.connect({ port: 65536 }),
                { message: 'Port should be > 0 and < 65536. Received 65536.' });
  assert.throws(() => net.connect({ port: true }),
                { message: 'The "options.port" property must be one of type number or string. ' +
                           'Received type boolean' });
  // A port given as text is accepted.
  net.connect({ port: '80' }).destroy();
  assert.strictEqual(lookups.length, 1);
  lookups.length = 0;
  run();
  takeCalls();
}

// Arguments: a non-numeric string is a pipe path, a numeric one a port on localhost.
{
  const pipe = net.connect('/tmp/sock');
  assert.deepStrictEqual(takeCalls(), [`Pipe#${pipe._handle.id}.connect(/tmp/sock,fn)`]);
  assert.strictEqual(pipe._handle.connectReq.address, '/tmp/sock');
  pipe.destroy();

  const tcp = net.connect('8080');
  assert.strictEqual(lookups.shift()[0], 'localhost');
  assert.strictEqual(tcp._handle.constructor.name, 'TCP');
  tcp.destroy();
  run();
  takeCalls();

  const [options, cb] = net._normalizeArgs([8080, 'host.test', () => {}]);
  assert.deepStrictEqual(options, { port: 8080, host: 'host.test' });
  assert.strictEqual(typeof cb, 'function');
  const none = net._normalizeArgs([]);
  assert.deepStrictEqual([...none], [{}, null]);
  assert.strictEqual(Object.getOwnPropertySymbols(none).length, 1);
  assert.deepStrictEqual(net._normalizeArgs([{ port: 1 }, 5])[1], null);
}

// A refused connect destroys the socket with the host-and-port error, then 'close' with true.
{
  const socket = net.connect(80, '127.0.0.1');
  const log = watch(socket);
  run();
  const handle = socket._handle;
  handle.completeConnect(-111);
  run();
  assert.deepStrictEqual(log, ['error(ECONNREFUSED)', 'close(true)']);
  assert.strictEqual(handle.closed, true);
  assert.strictEqual(socket._handle, null);
  takeCalls();
}
{
  const socket = net.connect(80, '127.0.0.1');
  let error;
  socket.on('error', (e) => { error = e; });
  run();
  socket._handle.completeConnect(-111);
  run();
  assert.strictEqual(error.message, 'connect ECONNREFUSED 127.0.0.1:80');
  assert.strictEqual(error.code, 'ECONNREFUSED');
  assert.strictEqual(error.errno, 'ECONNREFUSED');
  assert.strictEqual(error.syscall, 'connect');
  assert.strictEqual(error.address, '127.0.0.1');
  assert.strictEqual(error.port, 80);
  takeCalls();
}

// A failed look-up: 'lookup' with the error, then the error with host and port appended.
{
  const socket = net.connect({ port: 81, host: 'missing.test' });
  const log = watch(socket);
  let error;
  socket.on('error', (e) => { error = e; });
  const err = new Error('getaddrinfo ENOTFOUND missing.test');
  err.code = 'ENOTFOUND';
  lookups.shift()[2](err);
  assert.deepStrictEqual(log, ['lookup(ENOTFOUND)']);
  run();
  assert.deepStrictEqual(log, ['lookup(ENOTFOUND)', 'error(ENOTFOUND)', 'close(true)']);
  assert.strictEqual(error.message, 'getaddrinfo ENOTFOUND missing.test missing.test:81');
  assert.strictEqual(error.host, 'missing.test');
  assert.strictEqual(error.port, 81);

  // An answer of an unknown family.
  const other = net.connect({ port: 81, host: 'odd.test' });
  const otherLog = watch(other);
  lookups.shift()[2](null, '1.2.3.4', 5);
  run();
  assert.deepStrictEqual(otherLog, ['lookup(null)', 'error(ERR_INVALID_ADDRESS_FAMILY)', 'close(true)']);
  takeCalls();
}

// Binding the local end: the address family picks bind or bind6, and a bind that landed on
// another port is address-in-use.
{
  const socket = net.connect({ port: 80, host: '127.0.0.1', localPort: 5000 });
  run();
  const id = socket._handle.id;
  assert.deepStrictEqual(takeCalls(), [`TCP#${id}.bind(0.0.0.0,5000)`, `TCP#${id}.connect(127.0.0.1,80)`]);
  assert.strictEqual(socket._handle.connectReq.localAddress, '0.0.0.0');
  socket._handle.completeConnect(-111);
  let error;
  socket.on('error', (e) => { error = e; });
  run();
  assert.strictEqual(error.message, 'connect ECONNREFUSED 127.0.0.1:80 - Local (0.0.0.0:5000)');
  assert.strictEqual(error.localAddress, '0.0.0.0');
  assert.strictEqual(error.localPort, 5000);

  answers.boundPort = 6000;
  const taken = net.connect({ port: 80, host: '::1', localAddress: '::1', localPort: 5000 });
  let bindError;
  taken.on('error', (e) => { bindError = e; });
  run();
  answers.boundPort = 0;
  assert.strictEqual(bindError.message, 'bind EADDRINUSE ::1:5000');
  assert.strictEqual(bindError.syscall, 'bind');
  takeCalls();
}

// A connect call that fails at once destroys the socket; the detail names the local end only
// when it is known.
{
  answers.connect = -22;
  const socket = net.connect(80, '127.0.0.1');
  let error;
  socket.on('error', (e) => { error = e; });
  run();
  answers.connect = 0;
  assert.strictEqual(error.message, 'connect EINVAL 127.0.0.1:80');
  takeCalls();
}

// Writes while connecting are held back and go out on 'connect'; bytesWritten counts them.
{
  const socket = net.connect(80, '127.0.0.1');
  const done = [];
  socket.write('héllo', 'utf8', () => done.push('first'));
  socket.write('more', 'latin1', () => done.push('second'));
  assert.strictEqual(socket.bytesWritten, 10);
  assert.strictEqual(socket._pendingData, 'héllo');
  run();
  const handle = socket._handle;
  takeCalls();
  handle.completeConnect(0);
  run();
  assert.deepStrictEqual(takeCalls().filter((c) => c.includes('write')),
                         [`TCP#${handle.id}.writeUtf8String(héllo)`,
                          `TCP#${handle.id}.writeLatin1String(more)`]);
  assert.deepStrictEqual(done, ['first', 'second']);
  assert.strictEqual(socket.bytesWritten, 10);
  assert.strictEqual(socket._bytesDispatched, 10);

  // A write that completes later: its callback waits for the native completion, and the bytes
  // still queued count into bufferSize.
  answers.writeAsync = true;
  socket.write(Buffer.from('queued'), () => done.push('queued'));
  answers.writeAsync = false;
  assert.strictEqual(socket.bufferSize, 12);
  run();
  assert.deepStrictEqual(done, ['first', 'second']);
  handle.completeWrite(0);
  assert.deepStrictEqual(done, ['first', 'second', 'queued']);
  assert.strictEqual(socket.bufferSize, 0);

  // A write that fails later destroys the socket with the write error and its text.
  answers.writeAsync = true;
  const log = watch(socket);
  let cbError;
  socket.write('lost', (e) => { cbError = e; });
  answers.writeAsync = false;
  handle.completeWrite(-32);
  run();
  assert.strictEqual(cbError.message, 'write EPIPE peer gone');
  assert.deepStrictEqual(log, ['error(EPIPE)', 'close(true)']);
  assert.strictEqual(socket.bytesWritten, 20);
  takeCalls();
}

// A write dispatch that fails at once, and a write without a handle.
{
  const socket = net.connect(80, '127.0.0.1');
  run();
  socket._handle.completeConnect(0);
  answers.writeStatus = -32;
  let error;
  socket.on('error', (e) => { error = e; });
  socket.write('x');
  answers.writeStatus = 0;
  run();
  assert.strictEqual(error.message, 'write EPIPE');

  const bare = new net.Socket({ writable: true });
  let closed;
  bare.on('error', () => {});
  bare.write('x', (e) => { closed = e; });
  run();
  assert.strictEqual(closed.code, 'ERR_SOCKET_CLOSED');
  takeCalls();
}

// Accepted sockets (a handle given): data flows at once; the peer's end without half-open
// ends our side, which shuts down and then destroys.
{
  const handle = new (require('./net-fixture').TCP)(0);
  const socket = new net.Socket({ handle, readable: true, writable: true });
  const log = watch(socket);
  assert.strictEqual(handle.onread.name, 'onStreamRead');
  assert.deepStrictEqual(takeCalls(), [`TCP#${handle.id}.readStart`]);
  handle.receive('ping');
  socket.write('pong');
  handle.receiveEnd();
  run();
  assert.deepStrictEqual(log, ['data(ping)', 'end', 'finish', 'close(false)']);
  // The peer has ended already, so no shutdown is sent.
  assert.deepStrictEqual(takeCalls(), [`TCP#${handle.id}.writeUtf8String(pong)`,
                                       `TCP#${handle.id}.close`]);
  assert.strictEqual(socket.bytesRead, 4);
  assert.strictEqual(socket.bytesWritten, 4);
  assert.strictEqual(probes.filter(([what, s]) => what === 'end' && s === socket).length, 1);

  // Writing after the peer ended: 'error' with EPIPE now and the callback on the next tick.
  const errors = [];
  socket.on('error', (e) => errors.push(`event:${e.code}`));
  socket.write('late', (e) => errors.push(`cb:${e.code}`));
  assert.deepStrictEqual(errors, ['event:EPIPE']);
  run();
  assert.deepStrictEqual(errors, ['event:EPIPE', 'cb:EPIPE']);
}

// Our end() first: a shutdown goes out, and the socket is destroyed once the peer ends too.
{
  const handle = new (require('./net-fixture').TCP)(0);
  const socket = new net.Socket({ handle, readable: true, writable: true });
  const log = watch(socket);
  takeCalls();
  socket.end();
  run();
  assert.deepStrictEqual(log, ['finish']);
  assert.deepStrictEqual(takeCalls(), [`TCP#${handle.id}.shutdown`]);
  assert.strictEqual(socket.destroyed, false);
  handle.receiveEnd();
  run();
  assert.deepStrictEqual(log, ['finish', 'end', 'close(false)']);
  assert.deepStrictEqual(takeCalls(), [`TCP#${handle.id}.close`]);

  // A shutdown that fails at once destroys the socket with the error.
  answers.shutdown = -107;
  const other = new net.Socket({ handle: new (require('./net-fixture').TCP)(0), readable: true,
                                 writable: true });
  let error;
  other.on('error', (e) => { error = e; });
  other.end();
  run();
  answers.shutdown = 0;
  assert.strictEqual(error.syscall, 'shutdown');
  takeCalls();
}

// With allowHalfOpen the writing side stays open after the peer's end.
{
  const handle = new (require('./net-fixture').TCP)(0);
  const socket = new net.Socket({ handle, readable: true, writable: true, allowHalfOpen: true });
  const log = watch(socket);
  handle.receiveEnd();
  run();
  assert.deepStrictEqual(log, ['end']);
  assert.strictEqual(socket.writable, true);
  assert.strictEqual(socket.readyState, 'writeOnly');
  socket.end('bye');
  run();
  assert.deepStrictEqual(log, ['end', 'finish', 'close(false)']);
  takeCalls();
}

// pauseOnCreate stops the handle; manualStart leaves reading to the caller.
{
  const { TCP } = require('./net-fixture');
  const paused = new net.Socket({ handle: new TCP(0), readable: true, pauseOnCreate: true });
  assert.deepStrictEqual(takeCalls(), [`TCP#${paused._handle.id}.readStop`]);
  assert.strictEqual(paused.readableFlowing, false);
  const manual = new net.Socket({ handle: new TCP(0), readable: true, manualStart: true });
  assert.deepStrictEqual(takeCalls(), []);
  manual.destroy();
  paused.destroy();
  run();
  takeCalls();
}

// Idle timeouts: 'timeout' after the idle time, reads restart it, a write that still makes
// progress holds it off, setTimeout(0, cb) disables it and removes cb.
{
  const socket = net.connect(80, '127.0.0.1');
  run();
  const handle = socket._handle;
  handle.completeConnect(0);
  const log = watch(socket);
  const keepAlive = setTimeout(() => {}, 1000);
  const start = harness.now;
  const times = [];
  let once = 0;
  socket.setTimeout(100, () => once++);
  socket.on('timeout', () => times.push(harness.now - start));
  setTimeout(() => handle.receive('x'), 50);
  // Fires 100 ms after the read.
  setTimeout(() => {
    assert.deepStrictEqual(times, [150]);
    answers.writeAsync = true;
    socket.write('big');
    answers.writeAsync = false;
  }, 160);
  // The write queue shrinks between expiries, so the timeout is held off once.
  setTimeout(() => { handle.writeQueueSize = 1; }, 200);
  setTimeout(() => {
    assert.deepStrictEqual(times, [150, 360]);
    const cb = () => times.push('removed');
    socket.setTimeout(200, cb);
    socket.setTimeout(0, cb);
    assert.strictEqual(socket.listenerCount('timeout'), 2);
    assert.strictEqual(socket.timeout, 0);
    clearTimeout(keepAlive);
  }, 370);
  run();
  assert.deepStrictEqual(log.filter((e) => e === 'timeout').length, 2);
  assert.strictEqual(once, 1);
  assert.throws(() => socket.setTimeout(-1), { code: 'ERR_OUT_OF_RANGE' });
  assert.throws(() => socket.setTimeout('1'), { code: 'ERR_INVALID_ARG_TYPE' });
  socket.destroy();
  run();
  takeCalls();
}

// net.connect's timeout option; destroy clears the idle timer of the socket and its parent.
{
  const parent = net.connect({ port: 80, host: '127.0.0.1', timeout: 50 });
  const child = net.connect({ port: 80, host: '127.0.0.1', timeout: 50 });
  child._parent = parent;
  const fired = [];
  parent.on('timeout', () => fired.push('parent'));
  child.on('timeout', () => fired.push('child'));
  const keepAlive = setTimeout(() => {}, 200);
  setTimeout(() => child.destroy(), 10);
  run();
  clearTimeout(keepAlive);
  assert.deepStrictEqual(fired, []);
  parent.destroy();
  run();
  takeCalls();
}

// Options that wait for the handle, names, destroy and reconnecting.
{
  const socket = new net.Socket();
  assert.strictEqual(socket.readyState, 'closed');
  assert.strictEqual(socket.bufferSize, undefined);
  assert.deepStrictEqual(socket.address(), {});
  socket.setNoDelay();
  socket.setKeepAlive(true, 2500);
  socket.unref();
  socket.connect(80, '127.0.0.1');
  run();
  const handle = socket._handle;
  takeCalls();
  answers.peername = { address: '127.0.0.1', family: 'IPv4', port: 80 };
  answers.sockname = { address: '127.0.0.1', family: 'IPv4', port: 40000 };
  handle.completeConnect(0);
  assert.deepStrictEqual(takeCalls(), [`TCP#${handle.id}.setNoDelay(true)`,
                                       `TCP#${handle.id}.setKeepAlive(true,2)`,
                                       `TCP#${handle.id}.readStart`]);
  assert.strictEqual(handle.refed, false);
  assert.strictEqual(socket.remoteAddress, '127.0.0.1');
  assert.strictEqual(socket.remoteFamily, 'IPv4');
  assert.strictEqual(socket.remotePort, 80);
  assert.strictEqual(socket.localPort, 40000);
  assert.deepStrictEqual(socket.address(), { address: '127.0.0.1', family: 'IPv4', port: 40000 });
  answers.peername = answers.sockname = null;
  socket.setNoDelay(0);
  assert.deepStrictEqual(takeCalls(), [`TCP#${handle.id}.setNoDelay(false)`]);
  const desc = Object.getOwnPropertyDescriptor(net.Socket.prototype, 'remoteAddress');
  assert.strictEqual(desc.enumerable, true);
  assert.strictEqual(desc.configurable, false);

  handle.bytesRead = 3;
  socket.destroy();
  assert.strictEqual(socket.bytesRead, 3);
  assert.strictEqual(handle.onread.name, 'noop');
  run();

  // A destroyed socket connects again over a new handle.
  const log = watch(socket);
  socket.connect(80, '127.0.0.1');
  run();
  assert.notStrictEqual(socket._handle, handle);
  socket._handle.completeConnect(0);
  assert.deepStrictEqual(log, ['connect', 'ready']);
  assert.strictEqual(socket.destroyed, false);
  socket.destroy();
  run();
  takeCalls();
}

// Sockets over descriptors, and Socket without new.
{
  const socket = net.Socket(7);
  assert.ok(socket instanceof net.Socket);
  assert.strictEqual(socket._handle.constructor.name, 'TCP');
  assert.deepStrictEqual(takeCalls(), [`TCP#${socket._handle.id}.open(7)`]);
  answers.fdType = 'PIPE';
  assert.strictEqual(new net.Socket({ fd: 8 })._handle.constructor.name, 'Pipe');
  answers.fdType = 'UDP';
  assert.throws(() => new net.Socket({ fd: 9 }), { code: 'ERR_INVALID_FD_TYPE',
                                                  message: 'Unsupported fd type: UDP' });
  answers.fdType = 'TCP';
  assert.throws(() => new net.Socket({ fd: -1 }), { code: 'ERR_OUT_OF_RANGE' });
  assert.throws(() => new net.Socket({ fd: '3' }), { code: 'ERR_INVALID_ARG_TYPE' });
  answers.open = -9;
  assert.throws(() => new net.Socket({ fd: 3 }), { message: 'open EBADF' });
  answers.open = 0;
  takeCalls();
}

assert.strictEqual(net.Stream, net.Socket);
assert.strictEqual(net.createConnection, net.connect);
assert.strictEqual(net.isIP('::1'), 6);
