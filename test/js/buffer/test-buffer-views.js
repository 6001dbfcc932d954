// Views and byte order: slice shares memory with its bounds rules, the parent and offset
// accessors, and the 16-, 32- and 64-bit swaps on both sides of the native threshold.
'use strict';
const assert = require('assert');
const { Buffer } = require('buffer');

// ---- slice ----
{
  const b = Buffer.from('abcde');
  // [arguments, text of the slice]
  const cases = [
    [[], 'abcde'],
    [[-2], 'de'],
    [[3, 1], ''],
    [[NaN], 'abcde'],
    [[1, NaN], ''],
    [[1.9, 3.9], 'bc'],
    [[-100, 2], 'ab'],
    [[2, 100], 'cde'],
    [[2, -1], 'cd'],
    [['1', '3'], 'bc'],
    [[2 ** 40], ''],
    [[-(2 ** 40), -(2 ** 40)], ''],
    [[0, undefined], 'abcde'],
    [[Infinity], ''],
    [[-Infinity], 'abcde'],
  ];
  for (const [args, expect] of cases) {
    const s = b.slice(...args);
    assert.ok(s instanceof Buffer);
    assert.strictEqual(s.toString(), expect, JSON.stringify(args.map(String)));
  }
  const s = b.slice(1, 3);
  s[0] = 0x7a;
  assert.strictEqual(b.toString(), 'azcde', 'a slice is a view, not a copy');
  assert.strictEqual(s.buffer, b.buffer);
  assert.strictEqual(s.byteOffset, b.byteOffset + 1);

  // On a plain Uint8Array the slice is still a Buffer over the same memory.
  const u = new Uint8Array([1, 2, 3]);
  const v = Buffer.prototype.slice.call(u, 1);
  assert.ok(v instanceof Buffer);
  v[0] = 9;
  assert.strictEqual(u[1], 9);
}

// ---- parent and offset ----
{
  const ab = new ArrayBuffer(8);
  const b = Buffer.from(ab, 3, 2);
  assert.strictEqual(b.parent, ab);
  assert.strictEqual(b.offset, 3);
  const proto = Buffer.prototype;
  for (const name of ['parent', 'offset']) {
    const desc = Object.getOwnPropertyDescriptor(proto, name);
    assert.strictEqual(desc.enumerable, true, name);
    assert.strictEqual(desc.get.call(new Uint8Array(2)), undefined, `${name} of a Uint8Array`);
  }
}

// ---- swaps ----
{
  // Short buffers are swapped in script, long ones natively: both must agree.
  for (const [method, width, lengths] of [['swap16', 2, [2, 126, 128, 130]],
                                          ['swap32', 4, [4, 188, 192, 196]],
                                          ['swap64', 8, [8, 184, 192, 200]]]) {
    for (const length of lengths) {
      const b = Buffer.alloc(length);
      for (let i = 0; i < length; i++) b[i] = i;
      assert.strictEqual(b[method](), b, `${method} returns the buffer`);
      for (let i = 0; i < length; i++) {
        const group = Math.floor(i / width) * width;
        assert.strictEqual(b[i], group + (width - 1 - (i - group)), `${method} ${length} [${i}]`);
      }
    }
  }
  // A view in the middle of the pool swaps only its own bytes.
  const whole = Buffer.from([1, 2, 3, 4, 5, 6]);
  whole.slice(1, 5).swap32();
  assert.deepStrictEqual(Array.from(whole), [1, 5, 4, 3, 2, 6]);
  whole.slice(0, 4).swap16();
  assert.deepStrictEqual(Array.from(whole), [5, 1, 3, 4, 2, 6]);

  for (const [method, bits, length] of [['swap16', '16-bits', 3], ['swap32', '32-bits', 6],
                                        ['swap64', '64-bits', 12], ['swap16', '16-bits', 201]]) {
    const b = Buffer.alloc(length);
    assert.throws(() => b[method](), {
      code: 'ERR_INVALID_BUFFER_SIZE',
      name: 'RangeError [ERR_INVALID_BUFFER_SIZE]',
      message: `Buffer size must be a multiple of ${bits}`,
    }, `${method} of ${length}`);
  }
  assert.strictEqual(Buffer.alloc(0).swap64().length, 0);
}
