// Flags: --experimental-worker
'use strict';
// The ArrayBuffer under small Buffers is shared; transferring it to another thread detaches it
// here, and every later small Buffer (and console.log, which makes them) comes from a new pool,
// while the receiver gets the old pool's bytes whole.
const assert = require('assert');
const { MessageChannel } = require('worker_threads');

const carved = Buffer.from('carved from the pool');
const pool = carved.buffer;
const offset = carved.byteOffset;
assert.strictEqual(pool.byteLength, Buffer.poolSize);
const { port1, port2 } = new MessageChannel();
port1.postMessage(pool, [pool]);
assert.strictEqual(pool.byteLength, 0);
assert.strictEqual(carved.length, 0);

// Each way of carving, in several encodings (the estimated lengths of base64 and hex are
// trimmed after the write) and once more after a second detach of the new pool.
const makers = [
  () => Buffer.from('text after the transfer'),
  () => Buffer.from('aGVsbG8=', 'base64'),
  () => Buffer.from('68656c6c6f', 'hex'),
  () => Buffer.from('latin1 \u00e9', 'latin1'),
  () => Buffer.allocUnsafe(100).fill(7),
  () => Buffer.from([1, 2, 3]),
];
const expected = [
  'text after the transfer', 'hello', 'hello', 'latin1 \u00e9', '\u0007'.repeat(100),
  '\u0001\u0002\u0003',
];
for (let round = 0; round < 2; round++) {
  const made = makers.map((make) => make());
  made.forEach((b, i) => {
    assert.notStrictEqual(b.buffer, pool);
    assert.strictEqual(b.toString('latin1'), expected[i]);
  });
  const { port1: a, port2: b } = new MessageChannel();
  a.postMessage(made[0].buffer, [made[0].buffer]);
  a.close();
  b.close();
}
console.log('console.log still writes');

let received = null;
port2.once('message', (buffer) => {
  received = buffer;
  port1.close();
});
process.on('exit', () => {
  assert.strictEqual(received.byteLength, Buffer.poolSize);
  const bytes = Buffer.from(received, offset, 'carved from the pool'.length);
  assert.strictEqual(bytes.toString(), 'carved from the pool');
});
