'use strict';
// One-call runs stop once their output reaches the largest Buffer instead of first holding it
// all (a small input can inflate without limit), and a stream closed by its own 'data'
// listener in the middle of a chunk writes no more.
const assert = require('assert');
const buffer = require('buffer');
// The limit the module reads, lowered before it loads so that a test can reach it.
buffer.kMaxLength = 1 << 20;
const zlib = require('zlib');

// 64 MiB of zeros in some 64 KiB.
const bomb = zlib.deflateSync(Buffer.alloc(64 << 20), { level: 9 });
const { Zlib } = process.binding('zlib');
let writes = 0;
const writeSync = Zlib.prototype.writeSync;
Zlib.prototype.writeSync = function(...args) {
  writes++;
  return writeSync.apply(this, args);
};

assert.throws(() => zlib.inflateSync(bomb), {
  code: 'ERR_BUFFER_TOO_LARGE',
  message: 'Cannot create a Buffer larger than 0x7fffffff bytes',
});
// 1 MiB in 16 KiB pieces: the run stopped there, not after 4096 writes.
assert(writes <= 65, `${writes} writes`);

const writeAsync = Zlib.prototype.write;
let asyncWrites = 0;
Zlib.prototype.write = function(...args) {
  asyncWrites++;
  return writeAsync.apply(this, args);
};
zlib.inflate(bomb, (err, result) => {
  assert.strictEqual(err.code, 'ERR_BUFFER_TOO_LARGE');
  assert.strictEqual(result, undefined);
  setImmediate(() => {
    assert(asyncWrites <= 66, `${asyncWrites} writes`);
    closedFromData();
  });
});

function closedFromData() {
  const inflate = zlib.createInflate({ chunkSize: 64 });
  let pushes = 0;
  inflate.on('data', () => {
    if (++pushes === 3) inflate.close();
  });
  inflate.on('close', () => setImmediate(() => {
    assert.strictEqual(pushes, 3);
    console.log('limits done');
  }));
  inflate.write(zlib.deflateSync(Buffer.alloc(10000, 'x')));
}
