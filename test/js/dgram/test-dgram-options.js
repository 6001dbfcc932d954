// Socket options on bound sockets: broadcast, TTLs, multicast loopback, buffer sizes (set
// through the setters and through the socket's options), and multicast on the loopback
// interface where the kernel allows it.
'use strict';
const assert = require('assert');
const dgram = require('dgram');

const pending = new Set();
function step(name) {
  pending.add(name);
  return () => pending.delete(name);
}
process.on('exit', () => assert.deepStrictEqual([...pending], []));

{
  const done = step('options');
  const s = dgram.createSocket({ type: 'udp4', recvBufferSize: 16384, sendBufferSize: 20480 });
  s.bind(0, '127.0.0.1', () => {
    // The kernel keeps twice what it is given, for its own bookkeeping.
    assert.ok(s.getRecvBufferSize() >= 16384);
    assert.ok(s.getSendBufferSize() >= 20480);
    s.setRecvBufferSize(32768);
    assert.ok(s.getRecvBufferSize() >= 32768);
    s.setSendBufferSize(40960);
    assert.ok(s.getSendBufferSize() >= 40960);

    assert.strictEqual(s.setBroadcast(true), undefined);
    assert.strictEqual(s.setTTL(64), 64);
    assert.strictEqual(s.setMulticastTTL(3), 3);
    assert.strictEqual(s.setMulticastLoopback(true), true);
    assert.strictEqual(s.setMulticastLoopback(0), 0);

    // Values the kernel refuses are the option's errno exception.
    assert.throws(() => s.setTTL(0), { code: 'EINVAL', syscall: 'setTTL', message: 'setTTL EINVAL' });
    assert.throws(() => s.setMulticastTTL(256), { code: 'EINVAL', syscall: 'setMulticastTTL' });
    assert.throws(() => s.setMulticastInterface('10.'), { code: 'EINVAL' });
    // A buffer size past what libuv takes as an int.
    assert.throws(() => s.setRecvBufferSize(2 ** 31), (err) => {
      assert.strictEqual(err.code, 'ERR_SOCKET_BUFFER_SIZE');
      assert.strictEqual(err.info.code, 'EINVAL');
      assert.strictEqual(err.info.syscall, 'uv_recv_buffer_size');
      return true;
    });
    s.close(done);
  });
}

{
  // A group joined on 127.0.0.1 receives what a socket sends there with multicast loopback
  // on; kernels without multicast on the loopback interface refuse the join or the send.
  const done = step('multicast');
  const group = '239.255.43.21';
  const skip = (why) => {
    console.log(`multicast on loopback skipped: ${why}`);
    receiver.close();
    sender.close();
    done();
  };
  const receiver = dgram.createSocket({ type: 'udp4', reuseAddr: true });
  const sender = dgram.createSocket('udp4');
  receiver.on('message', (msg, rinfo) => {
    assert.strictEqual(msg.toString(), 'to the group');
    assert.strictEqual(rinfo.port, sender.address().port);
    receiver.dropMembership(group, '127.0.0.1');
    assert.throws(() => receiver.dropMembership(group, '127.0.0.1'), { syscall: 'dropMembership' });
    receiver.close();
    sender.close(done);
  });
  receiver.bind(0, () => {
    try {
      receiver.addMembership(group, '127.0.0.1');
    } catch (err) {
      return skip(err.message);
    }
    sender.bind(0, () => {
      sender.setMulticastInterface('127.0.0.1');
      sender.setMulticastLoopback(true);
      sender.setMulticastTTL(1);
      sender.send('to the group', receiver.address().port, group, (err) => {
        if (err) skip(err.message);
      });
    });
  });
}
