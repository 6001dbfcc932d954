'use strict';
// The chunks a socket reads: every read lands in one block shared by all streams and is copied
// out for script, so a chunk that script keeps must never change when later reads (of this
// socket or another) reuse the block, whether it stayed young, was moved by a collection, or
// was given an ArrayBuffer or sliced along the way; and a chunk written back as it was read
// (its bytes maybe still inside the view) must arrive whole when the kernel takes only part.
// test-net-read-chunks-gc-stress.js runs these again under the collector's stress mode.
const { assert, once, serve, close, run } = require('./net-fixture');
const net = require('net');

// Sizes around the engine's inline views and the read block.
const kSizes = [1, 95, 96, 97, 1000, 4096, 65535, 65536, 65537, 200000, 3];
const kTotal = kSizes.reduce((a, b) => a + b, 0);
// Enough to fill the kernel's buffers of a loopback connection both ways.
const kRounds = 24;

function pattern(seed, length) {
  const buf = Buffer.allocUnsafe(length);
  for (let i = 0; i < length; i++) buf[i] = (seed + i * 31 + (i >> 8)) & 0xff;
  return buf;
}

// Sends `seed`'s bytes in kSizes writes, then ends unless told not to.
function sendAll(sock, seed, end = true) {
  const all = pattern(seed, kTotal);
  let at = 0;
  for (const size of kSizes) {
    sock.write(all.subarray(at, at + size));
    at += size;
  }
  if (end) sock.end();
  return all;
}

// Keeps every chunk of `socket` with a copy made on arrival; some chunks are given an
// ArrayBuffer or a slice at once, as script that touches them would.
function keepChunks(socket) {
  const kept = [];
  socket.on('data', (d) => {
    assert(Buffer.isBuffer(d));
    const copy = Buffer.from(d);
    if (kept.length % 3 === 1) assert.strictEqual(d.buffer.byteLength >= d.length, true);
    const view = kept.length % 3 === 2 ? d.subarray(1) : null;
    kept.push({ d, copy, view });
    // Pausing now and then stops the reads, so later ones start again from script.
    if (kept.length % 4 === 0) {
      socket.pause();
      setImmediate(() => socket.resume());
    }
  });
  return kept;
}

// Reads a few hundred chunks one by one, so that the runtime's code that makes the Buffers of
// longer reads is compiled (compiled, it makes views whose bytes have no ArrayBuffer yet).
async function warmUpReads() {
  const [server, port] = await serve({}, (sock) => {
    let left = 300;
    (function next() {
      if (left-- === 0) return sock.end();
      sock.write(Buffer.alloc(200, left), () => setImmediate(next));
    })();
  });
  const client = net.connect(port, '127.0.0.1');
  client.resume();
  await once(client, 'end');
  client.destroy();
  await close(server);
}

function checkKept(kept, expected) {
  for (const { d, copy, view } of kept) {
    assert(d.equals(copy), 'a kept chunk changed after later reads');
    if (view) assert(view.equals(copy.subarray(1)));
  }
  assert(Buffer.concat(kept.map((k) => k.d)).equals(expected));
}

run([
  ['chunks kept by script keep their bytes while two sockets read', async () => {
    const sent = [];
    const [server, port] = await serve({}, (sock) => sent.push(sendAll(sock, sent.length * 17)));
    const a = net.connect(port, '127.0.0.1');
    const b = net.connect(port, '127.0.0.1');
    const keptA = keepChunks(a);
    const keptB = keepChunks(b);
    await Promise.all([once(a, 'end'), once(b, 'end')]);
    assert.strictEqual(sent.length, 2);
    // Which accepted socket served which client is the server's order; the seeds tell apart.
    const first = keptA[0].copy[0] === sent[0][0] ? 0 : 1;
    checkKept(keptA, sent[first]);
    checkKept(keptB, sent[1 - first]);
    assert.strictEqual(a.bytesRead, kTotal);
    assert.strictEqual(b.bytesRead, kTotal);
    a.destroy();
    b.destroy();
    await close(server);
  }],

  ['chunks written back as they were read arrive whole, even when the writes queue', async () => {
    await warmUpReads();
    let echoed;
    let queued = 0;
    const [server, port] = await serve({}, (sock) => {
      echoed = sock;
      // Written back unchanged. The client reads nothing until a write had to queue, so
      // the kernel takes part of some chunk and the rest waits.
      sock.on('data', (d) => {
        if (!sock.write(d) && queued++ === 0) setImmediate(() => client.resume());
      });
      sock.on('end', () => sock.end());
    });
    const client = net.connect(port, '127.0.0.1');
    client.pause();
    await once(client, 'connect');
    const kept = keepChunks(client);
    client.pause();
    const expected = [];
    for (let round = 0; round < kRounds; round++) expected.push(sendAll(client, round, false));
    client.end();
    await once(client, 'end');
    assert(queued > 0, 'no write queued');
    checkKept(kept, Buffer.concat(expected));
    assert.strictEqual(echoed.bytesWritten, kTotal * kRounds);
    client.destroy();
    await close(server);
  }],
]);
