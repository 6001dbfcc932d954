// Many datagrams from several senders at once, over IPv4 (from two loopback hosts) and IPv6,
// under the collector's stress mode: every datagram's bytes and sender ({address, family, port,
// size}) are its own although the handle keeps the last sender's text and the last
// destination it parsed, and echoes sent back to each sender in turn reach the right one.
// Env: ZELK_GC_STRESS=1
'use strict';
const assert = require('assert');
const dgram = require('dgram');

const ROUNDS = 25;
const senders = [
  { type: 'udp4', host: '127.0.0.1' },
  { type: 'udp4', host: '127.0.0.2' },
  { type: 'udp4', host: '127.0.0.1' },
  { type: 'udp4', host: '127.0.0.2' },
  { type: 'udp6', host: '::1' },
  { type: 'udp6', host: '::1' },
];

// The bytes of one sender's round: the sender's index and the round, then a filler whose
// length and content vary with both.
function payload(index, round) {
  const buf = Buffer.alloc(2 + ((index * 37 + round * 11) % 200));
  buf[0] = index;
  buf[1] = round;
  for (let i = 2; i < buf.length; i++) buf[i] = (index * 13 + round * 7 + i) & 0xff;
  return buf;
}

// An echo server per family that checks each datagram against its sender's address.
function echoServer(type, host) {
  const sock = dgram.createSocket(type);
  sock.expected = new Map(); // sender port -> host it must come from
  sock.seen = 0;
  sock.on('message', (msg, rinfo) => {
    sock.seen++;
    const from = sock.expected.get(rinfo.port);
    assert.ok(from, `a datagram from port ${rinfo.port}`);
    assert.deepStrictEqual(rinfo, {
      address: from,
      family: type === 'udp4' ? 'IPv4' : 'IPv6',
      port: rinfo.port,
      size: msg.length,
    });
    assert.ok(msg.equals(payload(msg[0], msg[1])), `sender ${msg[0]} round ${msg[1]} intact`);
    sock.send(msg, rinfo.port, rinfo.address);
  });
  return new Promise((resolve) => sock.bind(0, host, () => resolve(sock)));
}

let running = senders.length;
Promise.all([echoServer('udp4', '127.0.0.1'), echoServer('udp6', '::1')]).then(([four, six]) => {
  senders.forEach(({ type, host }, index) => {
    const server = type === 'udp4' ? four : six;
    const target = type === 'udp4' ? '127.0.0.1' : '::1';
    const sock = dgram.createSocket(type);
    let round = 0;
    const next = () => sock.send(payload(index, round), server.address().port, target);
    sock.on('message', (msg, rinfo) => {
      assert.deepStrictEqual(rinfo, {
        address: target,
        family: type === 'udp4' ? 'IPv4' : 'IPv6',
        port: server.address().port,
        size: msg.length,
      });
      assert.ok(msg.equals(payload(index, round)), `echo of sender ${index} round ${round}`);
      if (++round < ROUNDS) return next();
      sock.close();
      if (--running > 0) return;
      assert.strictEqual(four.seen + six.seen, senders.length * ROUNDS);
      four.close();
      six.close();
    });
    sock.bind(0, host, () => {
      server.expected.set(sock.address().port, host);
      next();
    });
  });
});

// Every sender got all its echoes back.
process.on('exit', () => assert.strictEqual(running, 0));
