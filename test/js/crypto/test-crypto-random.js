// Random bytes: sizes and offsets in elements of the view, which bytes change, the
// synchronous and asynchronous forms, and jobs on the pool keeping the loop alive.
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const { run } = require('../common/cases');
const { waitFor } = require('../common/check');

// Whether the bytes outside [start, end) are still zero and those inside not all zero (four
// or more random bytes are all zero once in 2^32 runs).
function filledOnly(view, start, end) {
  const bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
  const outside = [...bytes.slice(0, start), ...bytes.slice(end)];
  return outside.every((b) => b === 0) && bytes.slice(start, end).some((b) => b !== 0);
}

{
  assert.deepStrictEqual(crypto.randomBytes(0), Buffer.alloc(0));
  assert.strictEqual(crypto.randomBytes(32).length, 32);
  assert.notDeepStrictEqual(crypto.randomBytes(16), crypto.randomBytes(16));
  assert.strictEqual(crypto.pseudoRandomBytes, crypto.randomBytes);
  assert.strictEqual(crypto.rng, crypto.randomBytes);
  assert.strictEqual(crypto.prng, crypto.randomBytes);

  assert.ok(filledOnly(crypto.randomFillSync(new Uint32Array(4), 1), 4, 16));
  assert.ok(filledOnly(crypto.randomFillSync(new Uint8Array(8), 4, 4), 4, 8));
  assert.ok(filledOnly(crypto.randomFillSync(new DataView(new ArrayBuffer(8)), 2, 4), 2, 6));
  assert.deepStrictEqual(crypto.randomFillSync(Buffer.alloc(8), 8), Buffer.alloc(8));
  const untouched = Buffer.alloc(8);
  process.binding('crypto').randomBytes(untouched, 0, 0);
  assert.deepStrictEqual(untouched, Buffer.alloc(8));
}

{
  const cases = [
    [() => crypto.randomBytes(-1), 'ERR_OUT_OF_RANGE', /"size"/],
    [() => crypto.randomBytes(2 ** 31), 'ERR_OUT_OF_RANGE', /"size"/],
    [() => crypto.randomBytes(NaN), 'ERR_OUT_OF_RANGE', /"size"/],
    [() => crypto.randomBytes('8'), 'ERR_INVALID_ARG_TYPE', /"size"/],
    [() => crypto.randomBytes(8, 'not a function'), 'ERR_INVALID_CALLBACK', /Callback/],
    [() => crypto.randomFillSync(new Uint32Array(4), 1, 4), 'ERR_OUT_OF_RANGE', /"size \+ offset"/],
    [() => crypto.randomFillSync(new Uint32Array(4), 5), 'ERR_OUT_OF_RANGE', /"offset"/],
    [() => crypto.randomFillSync(new Uint32Array(4), -1), 'ERR_OUT_OF_RANGE', /"offset"/],
    [() => crypto.randomFillSync(new Uint32Array(4), '1'), 'ERR_INVALID_ARG_TYPE', /"offset"/],
    [() => crypto.randomFillSync([1, 2]), 'ERR_INVALID_ARG_TYPE', /"buf"/],
    [() => crypto.randomFill(Buffer.alloc(4)), 'ERR_INVALID_CALLBACK', /Callback/],
    [() => crypto.randomFill(Buffer.alloc(4), 0, 5, () => {}), 'ERR_OUT_OF_RANGE', /"size \+ offset"/],
  ];
  for (const [fn, code, message] of cases) assert.throws(fn, { code, message });
}

function fill(...args) {
  return new Promise((resolve, reject) => {
    crypto.randomFill(...args, function(err, buf) {
      assert.strictEqual(this.constructor.name, 'AsyncWrap');
      if (err) reject(err);
      else resolve(buf);
    });
  });
}

run([
  ['randomBytes with a callback', async () => {
    const buf = await new Promise((resolve, reject) => {
      crypto.randomBytes(16, (err, bytes) => (err ? reject(err) : resolve(bytes)));
    });
    assert.strictEqual(buf.length, 16);
  }],
  ['randomFill with the callback in each place', async () => {
    assert.ok(filledOnly(await fill(new Uint8Array(8)), 0, 8));
    assert.ok(filledOnly(await fill(new Uint32Array(4), 1), 4, 16));
    assert.ok(filledOnly(await fill(new Uint16Array(8), 2, 4), 4, 12));
  }],
  ['many jobs at once all complete', async () => {
    const bufs = await Promise.all(Array.from({ length: 32 }, () => fill(Buffer.alloc(64))));
    assert.strictEqual(new Set(bufs.map((b) => b.toString('hex'))).size, 32);
  }],
  ['a job whose wrap has no ondone completes silently', async () => {
    const { AsyncWrap, Providers } = process.binding('async_wrap');
    const wrap = new AsyncWrap(Providers.RANDOMBYTESREQUEST);
    const buf = Buffer.alloc(16);
    process.binding('crypto').randomBytes(buf, 0, 16, wrap);
    await new Promise((resolve) => waitFor(() => !buf.equals(Buffer.alloc(16)), resolve, 'fill'));
  }],
]);
