'use strict';
// net.Socket over real TCP connections on 127.0.0.1: connecting by address and by look-up,
// argument checks, failures as coded errors, writes while connecting and after, the half-open
// rule, pause and resume, idle timeouts, destroy and reconnect.
const {
  assert, once, listen, serve, pair, close, freePort, readAll, delay, recordEvents, run,
} = require('./net-fixture');
const net = require('net');
const dns = require('dns');

const kEvents = ['lookup', 'connect', 'ready', 'end', 'finish', 'timeout', 'error', 'close'];

// A server that echoes what it gets and ends when the client does.
const echo = () => serve({}, (sock) => sock.pipe(sock));

run([
  ['a literal address connects on the next tick without a look-up', async () => {
    const [server, port] = await echo();
    const socket = net.connect(port, '127.0.0.1');
    const log = recordEvents(socket, kEvents);
    assert.strictEqual(socket.connecting, true);
    assert.strictEqual(socket._connecting, true);
    assert.strictEqual(socket.readyState, 'opening');
    await once(socket, 'ready');
    assert.deepStrictEqual(log, ['connect', 'ready']);
    assert.strictEqual(socket.readyState, 'open');
    assert.strictEqual(socket.remoteAddress, '127.0.0.1');
    assert.strictEqual(socket.remoteFamily, 'IPv4');
    assert.strictEqual(socket.remotePort, port);
    assert.strictEqual(socket.localAddress, '127.0.0.1');
    assert.ok(socket.localPort > 0);
    assert.deepStrictEqual(socket.address(),
                           { address: '127.0.0.1', family: 'IPv4', port: socket.localPort });
    const desc = Object.getOwnPropertyDescriptor(net.Socket.prototype, 'remoteAddress');
    assert.strictEqual(desc.enumerable, true);
    assert.strictEqual(desc.configurable, false);

    socket.end('ping');
    assert.strictEqual(String(await readAll(socket)), 'ping');
    await once(socket, 'close');
    assert.deepStrictEqual(log, ['connect', 'ready', 'finish', 'end', 'close(false)']);
    assert.strictEqual(socket.readyState, 'closed');
    assert.strictEqual(socket.bytesRead, 4);
    assert.strictEqual(socket.bytesWritten, 4);
    assert.strictEqual(socket.remoteAddress, '127.0.0.1', 'the peer name stays cached');
    await close(server);
  }],

  ['IPv6: ::1 connects through connect6, a local address through bind6', async () => {
    const server = net.createServer((sock) => sock.end(sock.remoteAddress));
    const { port } = await listen(server, 0, '::1');
    const socket = net.connect({ port, host: '::1', localAddress: '::1' });
    const reply = readAll(socket);
    await once(socket, 'connect');
    assert.strictEqual(socket.remoteFamily, 'IPv6');
    assert.strictEqual(socket.localAddress, '::1');
    assert.strictEqual(String(await reply), '::1');
    await close(server);
  }],

  ['a host name is looked up with the ADDRCONFIG hint; "localhost" reaches the server',
    async () => {
      const [server, port] = await echo();
      const socket = net.connect({ port, host: 'localhost', family: 4 });
      assert.strictEqual(socket._host, 'localhost');
      const [err, address, family, host] = await once(socket, 'lookup');
      assert.deepStrictEqual([err, address, family, host], [null, '127.0.0.1', 4, 'localhost']);
      await once(socket, 'connect');
      assert.strictEqual(socket.remotePort, port);
      socket.destroy();

      // A look-up of the caller's own; a port given as text connects to localhost.
      const asked = [];
      const lookup = (name, options, cb) => {
        asked.push([name, options]);
        dns.lookup(name, options, cb);
      };
      for (const options of [{ port: String(port), lookup, family: 4 }, { port, lookup }]) {
        const other = net.connect(options);
        other.on('error', () => {});
        await once(other, 'lookup');
        other.destroy();
      }
      assert.deepStrictEqual(asked, [['localhost', { family: 4, hints: 0 }],
                                     ['localhost', { family: undefined, hints: dns.ADDRCONFIG }]]);
      await close(server);
    }],

  ['synchronous argument errors', async () => {
    const table = [
      [{ port: 65536 }, 'ERR_SOCKET_BAD_PORT', 'Port should be > 0 and < 65536. Received 65536.'],
      [{ port: '' }, 'ERR_SOCKET_BAD_PORT'],
      [{ port: -1 }, 'ERR_SOCKET_BAD_PORT'],
      [{ port: true }, 'ERR_INVALID_ARG_TYPE',
        'The "options.port" property must be one of type number or string. Received type boolean'],
      [{ port: 80, localAddress: 'nope' }, 'ERR_INVALID_IP_ADDRESS', 'Invalid IP address: nope'],
      [{ port: 80, localPort: '1' }, 'ERR_INVALID_ARG_TYPE'],
      [{ port: 80, host: 'x.test', lookup: 5 }, 'ERR_INVALID_ARG_TYPE'],
      [{ path: 5 }, 'ERR_INVALID_ARG_TYPE'],
    ];
    for (const [options, code, message] of table) {
      const expected = message ? { code, message } : { code };
      assert.throws(() => net.connect(options), expected, JSON.stringify(options));
    }
    const [options, cb] = net._normalizeArgs([8080, 'host.test', () => {}]);
    assert.deepStrictEqual(options, { port: 8080, host: 'host.test' });
    assert.strictEqual(typeof cb, 'function');
    const none = net._normalizeArgs([]);
    assert.deepStrictEqual([...none], [{}, null]);
    assert.strictEqual(Object.getOwnPropertySymbols(none).length, 1);
    assert.strictEqual(net._normalizeArgs([{ port: 1 }, 5])[1], null);
    assert.deepStrictEqual(net._normalizeArgs(['/tmp/x.sock'])[0], { path: '/tmp/x.sock' });
  }],

  ['a refused connect: the host-and-port error, then close(true)', async () => {
    const port = await freePort();
    const socket = net.connect(port, '127.0.0.1');
    const log = recordEvents(socket, kEvents);
    const [error] = await once(socket, 'error');
    await once(socket, 'close');
    assert.deepStrictEqual(log, ['error(ECONNREFUSED)', 'close(true)']);
    assert.strictEqual(error.message, `connect ECONNREFUSED 127.0.0.1:${port}`);
    assert.strictEqual(error.code, 'ECONNREFUSED');
    assert.strictEqual(error.errno, 'ECONNREFUSED');
    assert.strictEqual(error.syscall, 'connect');
    assert.strictEqual(error.address, '127.0.0.1');
    assert.strictEqual(error.port, port);
    assert.strictEqual(socket._handle, null);

    // With a local port the message names the local end too.
    const localPort = await freePort();
    const bound = net.connect({ port, host: '127.0.0.1', localPort });
    const [boundError] = await once(bound, 'error');
    assert.strictEqual(boundError.message,
                       `connect ECONNREFUSED 127.0.0.1:${port} - Local (0.0.0.0:${localPort})`);
    assert.strictEqual(boundError.localAddress, '0.0.0.0');
    assert.strictEqual(boundError.localPort, localPort);
  }],

  ['a local end that is taken fails the bind', async () => {
    const [server, port] = await echo();
    const socket = net.connect({ port, host: '127.0.0.1', localAddress: '127.0.0.1',
                                 localPort: port });
    const [error] = await once(socket, 'error');
    assert.strictEqual(error.message, `bind EADDRINUSE 127.0.0.1:${port}`);
    assert.strictEqual(error.syscall, 'bind');
    await close(server);
  }],

  ['a failed look-up: "lookup" with the error, then the error with host and port', async () => {
    const fail = (name, options, cb) => {
      const err = new Error(`getaddrinfo ENOTFOUND ${name}`);
      err.code = 'ENOTFOUND';
      process.nextTick(cb, err);
    };
    const socket = net.connect({ port: 81, host: 'missing.test', lookup: fail });
    const log = recordEvents(socket, kEvents);
    const [error] = await once(socket, 'error');
    await once(socket, 'close');
    assert.deepStrictEqual(log, ['lookup(ENOTFOUND)', 'error(ENOTFOUND)', 'close(true)']);
    assert.strictEqual(error.message, 'getaddrinfo ENOTFOUND missing.test missing.test:81');
    assert.strictEqual(error.host, 'missing.test');
    assert.strictEqual(error.port, 81);

    // An answer of an unknown family, and an answer for a socket destroyed meanwhile.
    const odd = net.connect({ port: 81, host: 'odd.test', lookup: (n, o, cb) => cb(null, 'x', 5) });
    const [oddError] = await once(odd, 'error');
    assert.strictEqual(oddError.code, 'ERR_INVALID_ADDRESS_FAMILY');
    let late;
    const gone = net.connect({ port: 81, host: 'late.test', lookup: (n, o, cb) => { late = cb; } });
    const goneLog = recordEvents(gone, kEvents);
    const goneClosed = once(gone, 'close');
    gone.destroy();
    late(null, '127.0.0.1', 4);
    await goneClosed;
    assert.deepStrictEqual(goneLog, ['lookup(null)', 'close(false)']);
  }],

  ['writes while connecting wait for the connection; bytesWritten counts them', async () => {
    const [server, port] = await serve({ allowHalfOpen: true }, (sock) => {
      readAll(sock).then((data) => sock.end(data));
    });
    const socket = net.connect(port, '127.0.0.1');
    const done = [];
    socket.write('h\u00e9llo', 'utf8', () => done.push('first'));
    const bothWritten = new Promise((resolve) => socket.write('m\u00f6re', 'latin1', () => {
      done.push('second');
      resolve();
    }));
    assert.strictEqual(socket._pendingData, 'h\u00e9llo');
    assert.strictEqual(socket.bytesWritten, 10);
    assert.strictEqual(socket._bytesDispatched, 0);
    await once(socket, 'connect');
    await bothWritten;
    assert.deepStrictEqual(done, ['first', 'second']);
    assert.strictEqual(socket._bytesDispatched, 10);

    // A write too large for the socket to take at once is queued natively: it counts in
    // bufferSize until it completes.
    const big = Buffer.alloc(16 << 20, 'x');
    const written = new Promise((resolve) => socket.write(big, resolve));
    assert.ok(socket.bufferSize > 0, 'queued bytes count');
    const reply = readAll(socket);
    await written;
    assert.strictEqual(socket.bufferSize, 0);
    socket.end();
    const data = await reply;
    assert.strictEqual(data.length, 10 + big.length);
    assert.strictEqual(data.toString('latin1', 0, 10), 'h\u00c3\u00a9llom\u00f6re');
    assert.strictEqual(socket.bytesWritten, 10 + big.length);
    await close(server);
  }],

  ['a write without a handle fails with ERR_SOCKET_CLOSED; a reset peer fails the write',
    async () => {
      const bare = new net.Socket({ writable: true });
      bare.on('error', () => {});
      const [closedError] = await new Promise((resolve) => bare.write('x', (e) => resolve([e])));
      assert.strictEqual(closedError.code, 'ERR_SOCKET_CLOSED');

      // A peer that closed: its kernel resets the connection at our first write after its end,
      // and a later write fails natively.
      const [server, port] = await serve({}, (sock) => sock.destroy());
      const socket = net.connect({ port, host: '127.0.0.1', allowHalfOpen: true });
      socket.resume();
      await once(socket, 'end');
      let error;
      socket.on('error', (e) => { error = error || e; });
      const closed = once(socket, 'close');
      for (let i = 0; i < 100 && !error; i++) {
        socket.write('x');
        await delay(5);
      }
      assert.ok(error, 'a write failed');
      assert.strictEqual(error.syscall, 'write');
      assert.ok(['EPIPE', 'ECONNRESET'].includes(error.code), error.code);
      assert.strictEqual(error.message, `write ${error.code}`);
      await closed;
      await close(server);
    }],

  ['the peer ends: without half-open our side ends too, and later writes are EPIPE',
    async () => {
      const [server, port] = await serve({ allowHalfOpen: true }, (sock) => {
        sock.end('bye');
        readAll(sock).then(() => sock.destroy());
      });
      const socket = net.connect(port, '127.0.0.1');
      const log = recordEvents(socket, kEvents);
      assert.strictEqual(String(await readAll(socket)), 'bye');
      await once(socket, 'close');
      assert.deepStrictEqual(log, ['connect', 'ready', 'end', 'finish', 'close(false)']);

      const errors = [];
      socket.on('error', (e) => errors.push(`event:${e.code}:${e.message}`));
      socket.write('late', (e) => errors.push(`cb:${e.code}`));
      assert.deepStrictEqual(errors,
                             ['event:EPIPE:This socket has been ended by the other party']);
      await delay(1);
      assert.strictEqual(errors[1], 'cb:EPIPE');
      await close(server);
    }],

  ['allowHalfOpen keeps our writing side open after the peer ends', async () => {
    const [server, port] = await serve({ allowHalfOpen: true }, (sock) => {
      sock.end();
      readAll(sock).then((data) => {
        assert.strictEqual(String(data), 'after');
        sock.destroy();
      });
    });
    const socket = net.connect({ port, host: '127.0.0.1', allowHalfOpen: true });
    const log = recordEvents(socket, kEvents);
    socket.resume();
    await once(socket, 'end');
    assert.strictEqual(socket.writable, true);
    assert.strictEqual(socket.readyState, 'writeOnly');
    socket.end('after');
    await once(socket, 'close');
    assert.deepStrictEqual(log, ['connect', 'ready', 'end', 'finish', 'close(false)']);
    await close(server);
  }],

  ['our end() first: the peer sees the end, and we close once it ends too', async () => {
    const { server, socket, peer } = await pair({ allowHalfOpen: true });
    socket.end();
    await once(socket, 'finish');
    peer.resume();
    await once(peer, 'end');
    assert.strictEqual(socket.destroyed, false);
    assert.strictEqual(socket.readyState, 'readOnly');
    peer.end();
    socket.resume();
    const [hadError] = await once(socket, 'close');
    assert.strictEqual(hadError, false);
    await close(server);
  }],

  ['pause stops the data events until resume; destroySoon ends and then destroys', async () => {
    const { server, socket, peer } = await pair();
    const got = [];
    socket.on('data', (d) => got.push(String(d)));
    socket.pause();
    peer.write('one');
    await delay(30);
    assert.deepStrictEqual(got, []);
    const data = once(socket, 'data');
    socket.resume();
    await data;
    assert.deepStrictEqual(got, ['one']);
    assert.strictEqual(socket.bytesRead, 3);

    socket.destroySoon();
    await once(socket, 'close');
    assert.strictEqual(socket.bytesRead, 3, 'counters stay after the handle is gone');
    peer.destroy();
    await close(server);
  }],

  ['idle timeouts: fired after the idle time, restarted by reads, removed by 0', async () => {
    const { server, socket, peer } = await pair();
    // Measured from the read, so that a late read on a busy machine does not matter; without
    // the restart the timeout would come at least 150 ms short of a whole idle time after it.
    // The timer restarts at the loop's time, which a busy turn of the loop (a collection
    // before the read's callback) leaves behind the clock: half the gap is the margin.
    let readAt;
    socket.once('data', () => { readAt = Date.now(); });
    let once1 = 0;
    socket.setTimeout(300, () => once1++);
    assert.strictEqual(socket.timeout, 300);
    socket.resume();
    await delay(150);
    peer.write('x');
    await once(socket, 'timeout');
    const sinceRead = Date.now() - readAt;
    assert.ok(sinceRead >= 225, `the read restarted the timer (${sinceRead} ms after it)`);
    assert.strictEqual(once1, 1);

    const cb = () => assert.fail('removed listener called');
    socket.setTimeout(50, cb);
    socket.setTimeout(0, cb);
    assert.strictEqual(socket.listenerCount('timeout'), 0);
    assert.strictEqual(socket.timeout, 0);
    await delay(80);

    assert.throws(() => socket.setTimeout(-1), { code: 'ERR_OUT_OF_RANGE' });
    assert.throws(() => socket.setTimeout('1'), { code: 'ERR_INVALID_ARG_TYPE' });
    socket.destroy();
    peer.destroy();
    await close(server);
  }],

  ['re-arming an idle timeout moves it to the new duration; hooks see a new timer each time',
    async () => {
      const { server, socket, peer } = await pair();
      let fired = 0;
      socket.on('timeout', () => fired++);
      // Longer to shorter: the short one fires (the guard only bounds the wait).
      socket.setTimeout(5000);
      socket.setTimeout(40);
      await Promise.race([once(socket, 'timeout'), delay(3000)]);
      assert.strictEqual(fired, 1);
      // Re-armed after it fired, then shorter to longer: nothing within the short time.
      socket.setTimeout(40);
      socket.setTimeout(5000);
      await delay(150);
      assert.strictEqual(fired, 1);
      assert.strictEqual(socket.timeout, 5000);
      // A replaced _onTimeout is the one that runs.
      let replaced = 0;
      socket._onTimeout = () => replaced++;
      socket.setTimeout(30);
      await delay(150);
      assert.deepStrictEqual([fired, replaced], [1, 1]);
      delete socket._onTimeout;

      const types = [];
      const hook = require('async_hooks').createHook({
        init(id, type) { if (type === 'Timeout') types.push(id); },
      }).enable();
      socket.setTimeout(1000);
      socket.setTimeout(2000);
      socket.setTimeout(3000);
      hook.disable();
      assert.strictEqual(new Set(types).size, 3);
      socket.destroy();
      peer.destroy();
      await close(server);
    }],

  ['a slow write that still makes progress holds the timeout off', async () => {
    // Over a Unix-domain socket, whose kernel buffer is small: each chunk the peer takes lets
    // the write go on. (Loopback TCP buffers megabytes, which a busy machine may not drain
    // within the idle time at this pace.)
    const server = net.createServer({ pauseOnConnect: true });
    await new Promise((resolve) => server.listen('slow-write.sock', resolve));
    const socket = net.connect('slow-write.sock');
    const [peer] = await once(server, 'connection');
    // The peer reads a chunk every 10 ms, so the queue of our one large write keeps shrinking.
    let dripping = true;
    peer.on('data', () => {
      peer.pause();
      if (dripping) setTimeout(() => peer.resume(), 10);
    });
    peer.resume();
    const timeouts = [];
    socket.setTimeout(400, () => timeouts.push(socket._handle.writeQueueSize));
    socket.write(Buffer.alloc(64 << 20));
    await delay(1000);
    assert.deepStrictEqual(timeouts, []);
    dripping = false;
    await once(socket, 'timeout');
    assert.strictEqual(timeouts.length, 1);
    assert.ok(timeouts[0] > 0, 'fired while the write was still queued');
    socket.destroy();
    peer.destroy();
    await close(server);
  }],

  ['the timeout option; destroy cancels the timers of the socket and its parent', async () => {
    const [server, port] = await echo();
    // A machine so busy that a timer came due before both connected tries again with a
    // longer one.
    for (let timeout = 250; ; timeout *= 2) {
      const parent = net.connect({ port, host: '127.0.0.1', timeout });
      const child = net.connect({ port, host: '127.0.0.1', timeout });
      assert.strictEqual(parent.timeout, timeout);
      child._parent = parent;
      const fired = [];
      parent.on('timeout', () => fired.push('parent'));
      child.on('timeout', () => fired.push('child'));
      await Promise.all([once(parent, 'connect'), once(child, 'connect')]);
      if (fired.length > 0 && timeout < 4000) {
        child.destroy();
        parent.destroy();
        continue;
      }
      child.destroy();
      await delay(timeout + 50);
      assert.deepStrictEqual(fired, []);
      parent.destroy();
      break;
    }
    await close(server);
  }],

  ['options that wait for the handle are applied on connect', async () => {
    const [server, port] = await echo();
    const socket = new net.Socket();
    assert.strictEqual(socket.readyState, 'closed');
    assert.strictEqual(socket.bufferSize, undefined);
    assert.deepStrictEqual(socket.address(), {});
    assert.strictEqual(socket.remoteAddress, undefined);
    socket.setNoDelay();
    socket.setKeepAlive(true, 2500);
    socket.unref();
    socket.connect(port, '127.0.0.1');
    const calls = [];
    const handle = socket._handle;
    handle.setNoDelay = (on) => calls.push(`noDelay(${on})`);
    handle.setKeepAlive = (on, secs) => calls.push(`keepAlive(${on},${secs})`);
    await once(socket, 'connect');
    assert.deepStrictEqual(calls, ['noDelay(true)', 'keepAlive(true,2)']);
    assert.strictEqual(handle.hasRef(), false);
    socket.ref();
    assert.strictEqual(handle.hasRef(), true);
    socket.setNoDelay(0);
    assert.deepStrictEqual(calls.slice(2), ['noDelay(false)']);
    socket.destroy();
    await close(server);
  }],

  ['a keep-alive setting the handle already has is not applied again', async () => {
    const [server, port] = await echo();
    const socket = net.connect(port, '127.0.0.1');
    await once(socket, 'connect');
    const handle = socket._handle;
    const native = handle.setKeepAlive;
    const calls = [];
    let result = 0;
    handle.setKeepAlive = function(on, secs) {
      calls.push(`${on},${secs}`);
      native.call(this, on, secs);
      return result;
    };
    // Repeats of one setting, as an agent makes for every request on a connection, then
    // changes, a call that failed (tried again), and settings the native side converts.
    const steps = [
      [true, 1000], [true, 1000], [true, 1999], [true, 3000], [false, 3000], [true, 3000],
      [true, 3000], ['fail', 5000], [true, 5000], [true, 5000], [1, 5000], [1, 5000],
    ];
    for (const [on, msecs] of steps) {
      if (on === 'fail') {
        result = -22;
        socket.setKeepAlive(true, msecs);
        result = 0;
      } else {
        socket.setKeepAlive(on, msecs);
      }
    }
    assert.deepStrictEqual(calls, [
      'true,1', 'true,3', 'false,3', 'true,3', 'true,5', 'true,5', '1,5', '1,5',
    ]);
    socket.destroy();
    await close(server);
  }],

  ['a destroyed socket connects again over a new handle', async () => {
    const [server, port] = await echo();
    const socket = net.connect(port, '127.0.0.1');
    await once(socket, 'connect');
    const first = socket._handle;
    socket.destroy();
    assert.strictEqual(first.onread.name, 'noop');
    await once(socket, 'close');
    const log = recordEvents(socket, kEvents);
    socket.connect(port, '127.0.0.1', () => socket.end('again'));
    assert.notStrictEqual(socket._handle, first);
    assert.strictEqual(String(await readAll(socket)), 'again');
    await once(socket, 'close');
    assert.deepStrictEqual(log, ['connect', 'ready', 'finish', 'end', 'close(false)']);
    await close(server);
  }],

  ['a socket over a descriptor', async () => {
    const [server, port] = await echo();
    // A descriptor outside the loop: a bound socket that another handle made. Both handles
    // then own it, so the second close comes right after the first.
    const { TCP, constants } = process.binding('tcp_wrap');
    const raw = new TCP(constants.SOCKET);
    assert.strictEqual(raw.bind('127.0.0.1', 0), 0);
    const socket = net.Socket({ fd: raw.fd });
    assert.ok(socket instanceof net.Socket);
    assert.strictEqual(socket._handle.constructor.name, 'TCP');
    assert.strictEqual(socket._handle.fd, raw.fd);
    socket.connect(port, '127.0.0.1', () => socket.end('via fd'));
    assert.strictEqual(String(await readAll(socket)), 'via fd');
    await once(socket, 'close');
    raw.close();

    const fs = require('fs');
    const file = fs.openSync('plain.txt', 'w');
    assert.throws(() => new net.Socket({ fd: file }), { code: 'ERR_INVALID_FD_TYPE',
                                                       message: 'Unsupported fd type: FILE' });
    fs.closeSync(file);
    assert.throws(() => new net.Socket({ fd: -1 }), { code: 'ERR_OUT_OF_RANGE' });
    assert.throws(() => new net.Socket({ fd: '3' }), { code: 'ERR_INVALID_ARG_TYPE' });
    await close(server);
  }],

  ['pipes: a path connects over a Unix-domain socket', async () => {
    const server = net.createServer((sock) => sock.end('over a pipe'));
    await new Promise((resolve) => server.listen('net-test.sock', resolve));
    const socket = net.connect('net-test.sock');
    assert.strictEqual(socket._handle.constructor.name, 'Pipe');
    assert.strictEqual(String(await readAll(socket)), 'over a pipe');
    assert.deepStrictEqual(socket.address(), {});
    const missing = net.connect({ path: 'missing.sock' });
    const [error] = await once(missing, 'error');
    assert.strictEqual(error.message, 'connect ENOENT missing.sock');
    await close(server);
  }],
]);

assert.strictEqual(net.Stream, net.Socket);
assert.strictEqual(net.createConnection, net.connect);
assert.strictEqual(net.isIP('::1'), 6);
