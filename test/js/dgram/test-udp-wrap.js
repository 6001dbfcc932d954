// The udp_wrap binding under the dgram module: what its methods return, the descriptor, the
// buffer-size context, sends that fail before they start, and a handle whose native side is
// gone.
'use strict';
const assert = require('assert');
const { UDP, SendWrap, kSentAtOnce } = process.binding('udp_wrap');
const { UV_EBADF, UV_EINVAL } = process.binding('uv');

const handle = new UDP();
assert.strictEqual(handle.fd, UV_EBADF, 'no descriptor before the bind');
{
  // Without a descriptor the size cannot be read; the context says why.
  const ctx = {};
  assert.strictEqual(handle.bufferSize(0, false, ctx), undefined);
  assert.deepStrictEqual([ctx.code, ctx.errno, ctx.syscall], ['EBADF', UV_EBADF, 'uv_send_buffer_size']);
}
assert.strictEqual(handle.bind('127.0.0.1', 0, 0), 0);
assert.ok(handle.fd >= 0);
assert.strictEqual(handle.bind('no address', 0, 0), UV_EINVAL);

const name = {};
assert.strictEqual(handle.getsockname(name), 0);
assert.strictEqual(name.address, '127.0.0.1');
assert.strictEqual(name.family, 'IPv4');
assert.ok(name.port > 0);

assert.strictEqual(handle.recvStart(), 0);
assert.strictEqual(handle.recvStart(), 0, 'starting twice is no error');
{
  const ctx = {};
  assert.strictEqual(handle.bufferSize(2 ** 31, true, ctx), undefined);
  assert.deepStrictEqual([ctx.code, ctx.syscall], ['EINVAL', 'uv_recv_buffer_size']);
  assert.ok(handle.bufferSize(0, true, {}) > 0);
}

{
  // An IPv6 destination on the IPv4 send is refused at once and calls nothing back.
  const req = new SendWrap();
  req.oncomplete = () => assert.fail('a refused send called back');
  const bufs = [Buffer.from('a'), Buffer.from('b')];
  assert.strictEqual(handle.send(req, bufs, 2, name.port, '::1', true), UV_EINVAL);
}

// A datagram to itself made of two buffers, and an empty one: onmessage gets the count, the
// handle, a Buffer of exactly that size, and the sender. Both go out at once, so their requests
// are never used and call nothing back.
const got = [];
handle.onmessage = function(nread, h, buf, rinfo) {
  assert.strictEqual(this, handle);
  assert.strictEqual(h, handle);
  got.push([nread, buf.length, buf.toString(), rinfo.port, rinfo.address]);
  if (got.length < 2) return;
  assert.deepStrictEqual(got, [[6, 6, 'pingpo', name.port, '127.0.0.1'],
                               [0, 0, '', name.port, '127.0.0.1']]);
  assert.strictEqual(handle.recvStop(), 0);
  handle.close(closed);
};
const req = new SendWrap();
req.oncomplete = () => assert.fail('a datagram sent at once completed through its request');
// The count decides how many of the list's buffers go.
const parts = [Buffer.from('ping'), Buffer.from('po'), Buffer.from('ignored')];
assert.strictEqual(handle.send(req, parts, 2, name.port, '127.0.0.1', true), kSentAtOnce);
// The text just sent to is no IPv6 address, nor does a port refused before stand for it.
assert.strictEqual(handle.send6(req, parts, 1, name.port, '127.0.0.1', false), UV_EINVAL);
assert.strictEqual(handle.send(req, parts, 1, 0, '127.0.0.1', false), UV_EINVAL);
assert.strictEqual(handle.send(req, [Buffer.alloc(0)], 1, name.port, '127.0.0.1', false),
                   kSentAtOnce);

function closed() {
  // Once the close has completed the native side is gone: the methods answer EBADF.
  setImmediate(() => {
    assert.strictEqual(handle.fd, UV_EBADF);
    assert.strictEqual(handle.bind('127.0.0.1', 0, 0), UV_EBADF);
    assert.strictEqual(handle.recvStart(), UV_EBADF);
    assert.strictEqual(handle.setTTL(5), UV_EBADF);
    assert.strictEqual(handle.getsockname({}), UV_EBADF);
    assert.strictEqual(handle.bufferSize(0, true, {}), UV_EBADF);
    assert.strictEqual(handle.send(req, parts, 1, name.port, '127.0.0.1', false), UV_EBADF);
  });
}
