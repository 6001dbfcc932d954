'use strict';
// The write methods of a native stream, called directly with a bare WriteWrap as code written
// for the handles does: each write that was attempted leaves `bytes` (the encoded length) and
// `async` (whether `oncomplete` comes later) on the request, as the shared streamBaseState says
// too; a write refused before it starts touches neither.
const assert = require('assert');
const net = require('net');
const { WriteWrap, streamBaseState, kBytesWritten, kLastWriteWasAsync } =
  process.binding('stream_wrap');

function request() {
  const req = new WriteWrap();
  req.oncomplete = () => {};
  return req;
}

function checkResult(req, bytes, async, what) {
  assert.deepStrictEqual([req.bytes, req.async], [bytes, async], what);
  assert.deepStrictEqual([streamBaseState[kBytesWritten], streamBaseState[kLastWriteWasAsync]],
                         [bytes, async ? 1 : 0], `${what} (shared state)`);
}

const server = net.createServer();
server.listen(0, '127.0.0.1', () => {
  const socket = net.connect(server.address().port, '127.0.0.1');
  server.once('connection', (peer) => {
    peer.pause();
    socket.once('connect', () => run(socket, peer));
  });
});

function run(socket, peer) {
  const handle = socket._handle;
  let received = 0;
  let expectedTotal = 0;
  let completed = false;
  const finish = () => {
    if (!completed || received < expectedTotal) return;
    assert.strictEqual(received, expectedTotal);
    socket.destroy();
    peer.destroy();
    server.close();
  };
  const big = Buffer.alloc(32 * 1024 * 1024, 'z');
  // [writer call, bytes]: each taken at once by a socket with room.
  const table = [
    [(req) => handle.writeUtf8String(req, 'h\u00e9llo'), 6],
    [(req) => handle.writeLatin1String(req, 'h\u00e9llo'), 5],
    [(req) => handle.writeAsciiString(req, 'hello'), 5],
    [(req) => handle.writeUcs2String(req, 'hi'), 4],
    [(req) => handle.writeBuffer(req, Buffer.from('abc')), 3],
    [(req) => handle.writev(req, [Buffer.from('ab'), Buffer.from('cde')], true), 5],
    [(req) => handle.writev(req, ['\u00e9', 'utf8', Buffer.from('x'), 'buffer'], false), 3],
  ];
  for (const [write, bytes] of table) {
    const req = request();
    assert.strictEqual(write(req), 0);
    checkResult(req, bytes, false, write.toString());
    expectedTotal += bytes;
  }

  // Refused before it starts: nothing on the request.
  const refused = request();
  assert.throws(() => handle.writeBuffer(refused, 'not a buffer'),
                { code: 'ERR_INVALID_ARG_TYPE' });
  assert.deepStrictEqual([refused.bytes, refused.async], [undefined, undefined]);

  // More than the paused peer's socket holds: the rest goes later, with the buffer kept.
  const later = request();
  later.oncomplete = (status) => {
    assert.strictEqual(status, 0);
    completed = true;
    finish();
  };
  assert.strictEqual(handle.writeBuffer(later, big), 0);
  checkResult(later, big.length, true, 'a write that completes later');
  assert.strictEqual(later.buffer, big);
  expectedTotal += big.length;

  peer.on('data', (chunk) => {
    received += chunk.length;
    finish();
  });
  peer.resume();
  process.on('exit', () => assert(completed && received === expectedTotal, 'all arrived'));
}
