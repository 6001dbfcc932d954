// dgram sockets over real UDP on 127.0.0.1 and ::1: sends made before the bind go out in call
// order after 'listening', empty datagrams, buffer lists, the long form and sendto, the IPv6
// defaults, rinfo, and the close and bind life cycle.
'use strict';
const assert = require('assert');
const dgram = require('dgram');

const pending = new Set();
function step(name) {
  pending.add(name);
  return () => pending.delete(name);
}
process.on('exit', () => assert.deepStrictEqual([...pending], []));

// A bound receiver on `address`; `onMessages(list)` once `count` datagrams have arrived.
function receiver(type, address, count, onMessages) {
  const sock = dgram.createSocket(type);
  const got = [];
  sock.on('message', (msg, rinfo) => {
    got.push({ text: msg.toString(), rinfo });
    if (got.length === count) {
      sock.close();
      onMessages(got);
    }
  });
  return new Promise((resolve) => sock.bind(0, address, () => resolve(sock.address().port)));
}

{
  // Sends before the socket is bound queue up: it binds a free port of its own, emits
  // 'listening', then sends in call order; each callback gets the datagram's size.
  const done = step('queue');
  let sender;
  let senderPort;
  receiver('udp4', '127.0.0.1', 4, (got) => {
    assert.deepStrictEqual(got.map((m) => m.text), ['one', 'two', 'three', 'fourth']);
    const { rinfo } = got[0];
    assert.deepStrictEqual(rinfo, { address: '127.0.0.1', family: 'IPv4', port: senderPort,
                                    size: 3 });
    assert.deepStrictEqual(Object.keys(rinfo), ['address', 'family', 'port', 'size']);
    assert.strictEqual(Object.getPrototypeOf(rinfo), Object.prototype);
    assert.notStrictEqual(senderPort, 0);
    done();
  }).then((port) => {
    sender = dgram.createSocket('udp4');
    const events = [];
    sender.on('listening', () => {
      events.push('listening');
      senderPort = sender.address().port;
    });
    const sizes = [];
    sender.send('one', port, '127.0.0.1', (err, n) => { sizes.push(n); events.push('sent'); });
    sender.send(Buffer.from('two'), port, '127.0.0.1');
    sender.send('three', port, '127.0.0.1', (err, n) => sizes.push(n));
    assert.strictEqual(sender._bindState, 1);
    assert.strictEqual(sender._queue.length, 3);
    sender.send('fourth', port, '127.0.0.1', (err, n) => {
      assert.ifError(err);
      sizes.push(n);
      assert.deepStrictEqual(sizes, [3, 5, 6]);
      assert.deepStrictEqual(events, ['listening', 'sent']);
      assert.strictEqual(sender.fd, -42);
      sender.close();
    });
  });
}
{
  // An empty list, a zero-length buffer and a list of strings and Uint8Arrays; the long form
  // sends its slice, and sendto is the long form with checked types.
  const done = step('shapes');
  receiver('udp4', '127.0.0.1', 5, (got) => {
    assert.deepStrictEqual(got.map((m) => [m.text, m.rinfo.size]),
                           [['', 0], ['', 0], ['abcde', 5], ['llo', 3], ['wor', 3]]);
    done();
  }).then((port) => {
    const s = dgram.createSocket('udp4');
    s.bind(0, '127.0.0.1', () => {
      s.send([], port, '127.0.0.1');
      s.send(Buffer.alloc(0), port, '127.0.0.1');
      s.send(['ab', Buffer.from('cd'), new Uint8Array([0x65])], port, '127.0.0.1');
      s.send('hello', 2, 3, port, '127.0.0.1', (err, n) => {
        assert.strictEqual(err, null);
        assert.strictEqual(n, 3);
      });
      s.sendto(new Uint8Array(Buffer.from('world')), 0, 3, port, '127.0.0.1', () => s.close());
    });
  });
}

{
  // A udp6 socket without an address binds "::" and, without a destination, sends to ::1.
  const done = step('udp6');
  receiver('udp6', '::1', 1, (got) => {
    assert.strictEqual(got[0].text, 'six');
    assert.strictEqual(got[0].rinfo.family, 'IPv6');
    assert.strictEqual(got[0].rinfo.address, '::1');
    done();
  }).then((port) => {
    const s = dgram.createSocket({ type: 'udp6' });
    s.bind(() => {
      const { address, family } = s.address();
      assert.strictEqual(address, '::');
      assert.strictEqual(family, 'IPv6');
      s.send('six', port, () => s.close());
    });
  });
}

{
  // Every message is a Buffer of its own, exactly its size: a large datagram and the small
  // ones read after it into the same memory keep their bytes.
  const done = step('message buffers');
  const large = Buffer.alloc(60000);
  for (let i = 0; i < large.length; i++) large[i] = (i * 7) & 0xff;
  const sock = dgram.createSocket('udp4');
  const got = [];
  sock.on('message', (msg) => {
    got.push(msg);
    if (got.length < 3) return;
    sock.close();
    assert.ok(got[0].equals(large));
    assert.deepStrictEqual(got.slice(1).map(String), ['x', 'yz']);
    for (const msg of got) {
      assert.ok(msg instanceof Buffer);
      assert.strictEqual(msg.byteOffset, 0);
      assert.strictEqual(msg.buffer.byteLength, msg.length);
    }
    done();
  });
  sock.bind(0, '127.0.0.1', () => {
    const s = dgram.createSocket('udp4');
    const { port } = sock.address();
    s.send(large, port, '127.0.0.1');
    s.send('x', port, '127.0.0.1');
    s.send('yz', port, '127.0.0.1', () => s.close());
  });
}

{
  // What a send schedules, its callback or the report of its failure, is triggered by the
  // socket, with a callback and without one.
  const done = step('send triggers');
  const asyncHooks = require('async_hooks');
  const s = dgram.createSocket('udp4');
  s.bind(0, '127.0.0.1', () => {
    const { port } = s.address();
    let waiting = 3;
    const settle = () => {
      if (--waiting > 0) return;
      s.close();
      done();
    };
    s.on('error', (err) => {
      assert.strictEqual(err.code, 'EINVAL');
      settle();
    });
    // The ticks are made during the sends: none of the other cases' runs meanwhile.
    const ticks = [];
    const hook = asyncHooks.createHook({
      init(id, type, triggerId) {
        if (type === 'TickObject') ticks.push(triggerId);
      },
    }).enable();
    s.send('sent', port, '127.0.0.1', (err) => {
      assert.ifError(err);
      settle();
    });
    // An IPv6 destination on an IPv4 socket fails at once.
    s.send('refused', port, '::1', (err) => {
      assert.strictEqual(err.code, 'EINVAL');
      settle();
    });
    s.send('refused', port, '::1');
    hook.disable();
    const socketId = s._handle.getAsyncId();
    assert.deepStrictEqual(ticks, [socketId, socketId, socketId]);
  });
}

{
  // bind(port, address, cb) and bind(options, cb); a second bind throws, a second close too;
  // 'close' comes on a later tick and the close callback runs with it.
  const done = step('life cycle');
  const s = dgram.createSocket('udp4');
  s.bind({ port: 0, address: '127.0.0.1' }, () => {
    assert.strictEqual(s.address().address, '127.0.0.1');
    assert.throws(() => s.bind(0), { code: 'ERR_SOCKET_ALREADY_BOUND' });
    let closed = false;
    s.close(() => {
      closed = true;
      assert.throws(() => s.address(), { code: 'ERR_SOCKET_DGRAM_NOT_RUNNING' });
      done();
    });
    assert.strictEqual(closed, false);
    assert.strictEqual(s.fd, null);
    assert.throws(() => s.close(), {
      code: 'ERR_SOCKET_DGRAM_NOT_RUNNING', message: 'Not running',
    });
    assert.throws(() => s.send('x', 1234), { code: 'ERR_SOCKET_DGRAM_NOT_RUNNING' });
  });
  assert.throws(() => s.bind(0), { code: 'ERR_SOCKET_ALREADY_BOUND', message: 'Socket is already bound' });
}

{
  // A close made while sends are queued waits until they are out; the socket counts as
  // closed meanwhile.
  const done = step('close after queued sends');
  const closed = step('closed after the sends');
  receiver('udp4', '127.0.0.1', 2, (got) => {
    assert.deepStrictEqual(got.map((m) => m.text), ['a', 'b']);
    done();
  }).then((port) => {
    const s = dgram.createSocket('udp4');
    const order = [];
    s.send('a', port, '127.0.0.1', (err) => order.push(err || 'a'));
    s.send('b', port, '127.0.0.1');
    s.close(() => {
      assert.deepStrictEqual(order, ['a']);
      closed();
    });
    assert.throws(() => s.send('c', port, '127.0.0.1'), { code: 'ERR_SOCKET_DGRAM_NOT_RUNNING' });
    assert.throws(() => s.close(), { code: 'ERR_SOCKET_DGRAM_NOT_RUNNING' });
  });
}

{
  // An unreferenced socket does not keep the loop alive; ref() undoes it.
  const s = dgram.createSocket('udp4');
  assert.strictEqual(s.unref(), s);
  assert.strictEqual(s._handle.hasRef(), false);
  assert.strictEqual(s.ref(), s);
  assert.strictEqual(s._handle.hasRef(), true);
  s.close();
  assert.strictEqual(s.ref(), s);
}

{
  // A handle made apart, as cluster's master makes them, takes the place of the socket's own
  // and keeps its look-up; making one fails with the bind's error number.
  const done = step('lent handle');
  const { UDP } = process.binding('udp_wrap');
  const { UV_EINVAL } = process.binding('uv');
  assert.strictEqual(dgram._createSocketHandle('not an address', 0, 'udp4', -1, 0), UV_EINVAL);
  const handle = dgram._createSocketHandle('127.0.0.1', 0, 'udp4', -1, 0);
  assert.ok(handle instanceof UDP);
  const s = dgram.createSocket('udp4');
  s.on('message', (msg) => {
    assert.strictEqual(msg.toString(), 'to myself');
    s.close(done);
  });
  s.bind(handle, () => {
    assert.strictEqual(s._handle, handle);
    assert.strictEqual(handle.owner, s);
    const { address, port } = s.address();
    assert.strictEqual(address, '127.0.0.1');
    s.send('to myself', port);
  });
}
