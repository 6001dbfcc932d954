// dgram's failures: bad arguments throw coded errors at once; look-up, bind and send failures
// reach the callback or 'error'; a bind whose look-up fails drops the queued sends but still
// runs a queued close.
'use strict';
const assert = require('assert');
const dgram = require('dgram');

const pending = new Set();
function step(name) {
  pending.add(name);
  return () => pending.delete(name);
}
process.on('exit', () => assert.deepStrictEqual([...pending], []));

// A look-up that fails every name, the way the system's does for an unknown host.
function failingLookup(address, family, cb) {
  const err = new Error(`getaddrinfo ENOTFOUND ${address}`);
  err.code = 'ENOTFOUND';
  process.nextTick(cb, err);
}

{
  const s = dgram.createSocket('udp4');
  const bufferTypes = 'The "buffer" argument must be one of type Buffer, Uint8Array, or string.';
  const cases = [
    [() => dgram.createSocket('udp5'), 'ERR_SOCKET_BAD_TYPE', TypeError,
      'Bad socket type specified. Valid types are: udp4, udp6'],
    [() => dgram.createSocket(), 'ERR_SOCKET_BAD_TYPE', TypeError],
    [() => dgram.createSocket({ type: 'udp4', lookup: 'dns' }), 'ERR_INVALID_ARG_TYPE', TypeError],
    [() => dgram.createSocket({ type: 'udp4', recvBufferSize: -1 }), 'ERR_SOCKET_BAD_BUFFER_SIZE',
      TypeError],
    [() => s.send('x', 0), 'ERR_SOCKET_BAD_PORT', RangeError,
      'Port should be > 0 and < 65536. Received 0.'],
    [() => s.send('x', 65536), 'ERR_SOCKET_BAD_PORT', RangeError],
    [() => s.send('x', -1), 'ERR_SOCKET_BAD_PORT', RangeError,
      'Port should be > 0 and < 65536. Received -1.'],
    [() => s.send(42, 1234), 'ERR_INVALID_ARG_TYPE', TypeError,
      `${bufferTypes} Received type number`],
    [() => s.send({}, 0, 1, 1234, '127.0.0.1'), 'ERR_INVALID_ARG_TYPE', TypeError],
    [() => s.send(['ok', 7], 1234), 'ERR_INVALID_ARG_TYPE', TypeError,
      'The "buffer list arguments" argument must be one of type Buffer or string. ' +
      'Received type object'],
    [() => s.send('x', 1234, 5), 'ERR_INVALID_ARG_TYPE', TypeError],
    [() => s.sendto('x', '0', 1, 1234, '127.0.0.1'), 'ERR_INVALID_ARG_TYPE', TypeError],
    [() => s.sendto('x', 0, 1, 1234), 'ERR_INVALID_ARG_TYPE', TypeError],
    [() => s.bind(70000), 'ERR_SOCKET_BAD_PORT', RangeError],
    [() => s.bind({ port: -5 }), 'ERR_SOCKET_BAD_PORT', RangeError],
    [() => s.setTTL('64'), 'ERR_INVALID_ARG_TYPE', TypeError],
    [() => s.setMulticastTTL(null), 'ERR_INVALID_ARG_TYPE', TypeError],
    [() => s.setMulticastInterface(1), 'ERR_INVALID_ARG_TYPE', TypeError],
    [() => s.addMembership(), 'ERR_MISSING_ARGS', TypeError,
      'The "multicastAddress" argument must be specified'],
    [() => s.dropMembership(''), 'ERR_MISSING_ARGS', TypeError],
    [() => s.setRecvBufferSize(-1), 'ERR_SOCKET_BAD_BUFFER_SIZE', TypeError,
      'Buffer size must be a positive integer'],
    [() => s.setSendBufferSize(1.5), 'ERR_SOCKET_BAD_BUFFER_SIZE', TypeError],
    // Without a bound socket there is no descriptor to ask.
    [() => s.getRecvBufferSize(), 'ERR_SOCKET_BUFFER_SIZE', Error,
      'Could not get or set buffer size: uv_recv_buffer_size returned EBADF ' +
      '(bad file descriptor)'],
    [() => s.addMembership('not an address'), 'EINVAL', Error, 'addMembership EINVAL'],
  ];
  for (const [fn, code, type, message] of cases) {
    assert.throws(fn, (err) => {
      assert.strictEqual(err.code, code, fn.toString());
      assert.ok(err instanceof type, fn.toString());
      if (message !== undefined) assert.strictEqual(err.message, message);
      return true;
    });
  }
  // None of that started a bind.
  assert.strictEqual(s._bindState, 0);
  let sizeErr;
  try {
    s.getSendBufferSize();
  } catch (e) {
    sizeErr = e;
  }
  assert.strictEqual(sizeErr.info.syscall, 'uv_send_buffer_size');
  assert.strictEqual(sizeErr.info.code, 'EBADF');
  s.close();
  // The option setters look for the handle without a health check.
  assert.throws(() => s.setBroadcast(true), TypeError);
}

{
  // Sends queued behind a bind whose look-up fails: the look-up error, then "cannot send";
  // the sends are dropped, and the close queued behind them still closes the socket.
  const done = step('queued close');
  const s = dgram.createSocket({ type: 'udp4', lookup: failingLookup });
  const errors = [];
  s.on('error', (err) => errors.push(err.code));
  s.bind(0, 'nowhere.invalid');
  s.send('a', 1234, '127.0.0.1', () => assert.fail('a dropped send completed'));
  s.send('b', 1234, '127.0.0.1');
  s.close(() => {
    assert.deepStrictEqual(errors, ['ENOTFOUND', 'ERR_SOCKET_CANNOT_SEND']);
    assert.strictEqual(s._handle, null);
    done();
  });
}

{
  // A failed bind leaves the socket unbound, so it may bind again.
  const done = step('rebind');
  const s = dgram.createSocket({ type: 'udp4', lookup: failingLookup });
  s.once('error', (err) => {
    assert.strictEqual(err.code, 'ENOTFOUND');
    assert.strictEqual(s._bindState, 0);
    s._handle.lookup = (address, cb) => cb(null, '127.0.0.1', 4);
    s.bind(0, 'here', () => {
      assert.strictEqual(s.address().address, '127.0.0.1');
      s.close(done);
    });
  });
  s.bind(0, 'nowhere.invalid');
}

{
  // A port in use: 'error' with the bind's host-and-port exception; with reuseAddr on both,
  // two sockets share the port.
  const done = step('address in use');
  const first = dgram.createSocket({ type: 'udp4', reuseAddr: true });
  first.bind(0, '127.0.0.1', () => {
    const { port } = first.address();
    const taken = dgram.createSocket('udp4');
    taken.on('error', (err) => {
      assert.strictEqual(err.code, 'EADDRINUSE');
      assert.strictEqual(err.syscall, 'bind');
      assert.strictEqual(err.address, '127.0.0.1');
      assert.strictEqual(err.port, port);
      assert.strictEqual(err.message, `bind EADDRINUSE 127.0.0.1:${port}`);
      taken.close();
      const shared = dgram.createSocket({ type: 'udp4', reuseAddr: true });
      shared.bind(port, '127.0.0.1', () => {
        assert.strictEqual(shared.address().port, port);
        shared.close();
        first.close(done);
      });
    });
    taken.bind(port, '127.0.0.1');
  });
}

{
  // Send failures: a failed look-up and a datagram too large for UDP go to the callback when
  // there is one, and to 'error' otherwise; a look-up answering no address is refused.
  const done = step('send failures');
  const s = dgram.createSocket({
    type: 'udp4',
    lookup: (address, family, cb) => {
      if (address === 'odd') return cb(null, undefined, 4);
      if (address === '127.0.0.1') return cb(null, address, 4);
      failingLookup(address, family, cb);
    },
  });
  const big = Buffer.alloc(70000);
  const seen = [];
  s.on('error', (err) => {
    seen.push(`error:${err.code}:${err.syscall}`);
    if (seen.length === 5) finish();
  });
  s.bind(0, '127.0.0.1', () => {
    const port = s.address().port;
    s.send('x', port, 'nowhere.invalid', (err) => {
      seen.push(`cb:${err.code}`);
      s.send('x', port, 'nowhere.invalid');
    });
    s.send(big, port, '127.0.0.1', (err) => {
      assert.strictEqual(err.message, `send EMSGSIZE 127.0.0.1:${port}`);
      assert.strictEqual(err.address, '127.0.0.1');
      assert.strictEqual(err.port, port);
      seen.push(`cb:${err.code}:${err.syscall}`);
      s.send(big, port, '127.0.0.1');
    });
    s.send('x', port, 'odd', (err) => seen.push(`cb:${err.code}`));
  });
  function finish() {
    assert.deepStrictEqual(seen.sort(), [
      'cb:EMSGSIZE:send', 'cb:ENOTFOUND', 'cb:ERR_INVALID_IP_ADDRESS',
      'error:EMSGSIZE:send', 'error:ENOTFOUND:undefined',
    ]);
    s.close(done);
  }
}

{
  // A failed receive is 'error' with the syscall recvmsg.
  const done = step('receive failure');
  const { UV_ECONNREFUSED } = process.binding('uv');
  const s = dgram.createSocket('udp4');
  s.on('error', (err) => {
    assert.strictEqual(err.code, 'ECONNREFUSED');
    assert.strictEqual(err.syscall, 'recvmsg');
    s.close(done);
  });
  s.bind(0, '127.0.0.1', () => s._handle.onmessage(UV_ECONNREFUSED, s._handle));
}
