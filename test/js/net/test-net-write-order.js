'use strict';
// Writes that finish at once and writes the kernel cannot take at once, mixed on one socket
// (texts, Buffers, corked batches): every byte arrives once and in order, and every write's
// callback runs once, in the order of the writes, whichever kind went before it.
const assert = require('assert');
const net = require('net');

const big = Buffer.alloc(8 * 1024 * 1024, 'b');
const server = net.createServer((peer) => {
  const chunks = [];
  peer.on('data', (d) => chunks.push(d));
  peer.on('end', () => {
    const got = Buffer.concat(chunks);
    assert.strictEqual(got.length, expected.length);
    assert(got.equals(expected), 'bytes out of order');
    peer.end();
    server.close();
  });
});

const pieces = [];
let expected;
let finished = false;
server.listen(0, '127.0.0.1', () => {
  const socket = net.connect(server.address().port, '127.0.0.1');
  const done = [];
  const write = (data, encoding) => {
    const n = pieces.length;
    pieces.push(Buffer.from(data, encoding));
    socket.write(data, encoding, (err) => {
      assert.ifError(err);
      done.push(n);
    });
  };
  socket.on('connect', () => {
    for (let round = 0; round < 3; round++) {
      write(`text ${round} `, 'utf8');
      write(Buffer.from(`buffer ${round} `));
      // Larger than the socket takes at once: this one finishes later.
      write(big);
      write(`after ${round} `, 'latin1');
      socket.cork();
      write('corked one ');
      write(Buffer.from('corked two '));
      socket.uncork();
    }
    expected = Buffer.concat(pieces);
    socket.end();
  });
  socket.on('finish', () => {
    finished = true;
    assert.deepStrictEqual(done, pieces.map((p, i) => i));
    assert.strictEqual(socket.bufferSize, 0);
  });
  socket.resume();
});

process.on('exit', () => {
  assert.strictEqual(pieces.length, 18);
  assert(finished, 'the socket never finished');
});
