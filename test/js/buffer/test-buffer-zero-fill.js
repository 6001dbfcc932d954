// Flags: --zero-fill-buffers --expose-gc
// With --zero-fill-buffers every unsafe allocation is cleared too, also where memory that held
// data before is handed out again, and outside the pool.
'use strict';
const assert = require('assert');

for (let round = 0; round < 20; round++) {
  for (const size of [16, 4096, 64 * 1024, 1 << 20]) {
    Buffer.allocUnsafe(size).fill(0xa5);
    global.gc();  // its memory goes back to malloc, to be handed out next
    const fresh = Buffer.allocUnsafe(size);
    assert.strictEqual(fresh.length, size);
    assert.strictEqual(fresh.every((byte) => byte === 0), true, `allocUnsafe(${size})`);
    assert.strictEqual(Buffer.allocUnsafeSlow(size).every((byte) => byte === 0), true,
                       `allocUnsafeSlow(${size})`);
  }
}
