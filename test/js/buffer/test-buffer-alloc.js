// Buffer allocation: the pool and its alignment, the size checks, the factory functions, concat
// and byteLength, and what the module exports.
'use strict';
const assert = require('assert');
const bufferModule = require('buffer');
const { Buffer, SlowBuffer } = bufferModule;

const bytes = (b) => Array.from(b);

// ---- the pool ----
{
  const a = Buffer.allocUnsafe(3);
  const b = Buffer.allocUnsafe(3);
  assert.strictEqual(a.buffer, b.buffer, 'small buffers share the pool');
  assert.strictEqual(b.byteOffset - a.byteOffset, 8, 'carves are 8-byte aligned');
  assert.strictEqual(a.buffer.byteLength, 8192);

  const big = Buffer.allocUnsafe(4096);
  assert.notStrictEqual(big.buffer, a.buffer, 'half the pool size or more is unpooled');
  assert.strictEqual(big.buffer.byteLength, 4096);
  const edge = Buffer.allocUnsafe(4095);
  assert.strictEqual(edge.buffer.byteLength, 8192, 'just below half the pool size is pooled');

  // A carve that does not fit starts a new pool; older buffers keep theirs.
  const c = Buffer.allocUnsafe(4000);
  const d = Buffer.allocUnsafe(4000);
  assert.notStrictEqual(c.buffer, d.buffer);
  assert.strictEqual(d.byteOffset, 0);

  assert.notStrictEqual(Buffer.allocUnsafeSlow(3).buffer, Buffer.allocUnsafeSlow(3).buffer,
                        'allocUnsafeSlow never pools');
  assert.strictEqual(Buffer.alloc(3).buffer.byteLength, 3, 'alloc never pools');
  // Large unsafe buffers come from memory laid out for huge pages: every byte is theirs, also
  // past the last whole huge page.
  for (const size of [4 << 20, (6 << 20) + 3]) {
    const large = Buffer.allocUnsafeSlow(size);
    large.fill(0x5a, 0, 4096).fill(0xa5, size - 4096);
    assert.strictEqual(large[0] + large[size - 1], 0x5a + 0xa5);
    assert.strictEqual(large.buffer.byteLength, size);
  }
  assert.strictEqual(Buffer.allocUnsafe(0).length, 0);
}

// Buffer.poolSize: the threshold follows at once, the pool size from the next pool on.
{
  const saved = Buffer.poolSize;
  try {
    Buffer.poolSize = 64;
    assert.strictEqual(Buffer.allocUnsafe(40).buffer.byteLength, 40, 'threshold is halved size');
    // The current pool fills up; the carve that no longer fits makes a pool of the new size.
    const old = Buffer.allocUnsafe(24).buffer;
    let small;
    do small = Buffer.allocUnsafe(24); while (small.buffer === old);
    assert.strictEqual(small.buffer.byteLength, 64);
    assert.strictEqual(small.byteOffset, 0);
  } finally {
    Buffer.poolSize = saved;
  }
}

// Strings: an estimate that was too high is trimmed and the pool advances by what was written.
{
  const before = Buffer.allocUnsafe(1);
  const s = Buffer.from('aG k', 'base64');
  assert.deepStrictEqual(bytes(s), [0x68, 0x69]);
  const after = Buffer.allocUnsafe(1);
  assert.strictEqual(s.buffer, before.buffer);
  assert.strictEqual(s.byteOffset - before.byteOffset, 8);
  assert.strictEqual(after.byteOffset - s.byteOffset, 8, 'offset advanced by 2, then aligned');

  const long = 'x'.repeat(5000);
  const fromLong = Buffer.from(long);
  assert.strictEqual(fromLong.buffer.byteLength, 5000, 'long strings get an exact buffer');
  assert.strictEqual(fromLong.toString(), long);
  assert.ok(fromLong instanceof Buffer);
}

// ---- sizes ----
for (const [what, fn] of [['alloc', Buffer.alloc], ['allocUnsafe', Buffer.allocUnsafe],
                          ['allocUnsafeSlow', Buffer.allocUnsafeSlow]]) {
  assert.throws(() => fn('5'), {
    code: 'ERR_INVALID_ARG_TYPE',
    name: 'TypeError [ERR_INVALID_ARG_TYPE]',
    message: 'The "size" argument must be of type number. Received type string',
  }, what);
  for (const size of [-1, 0x80000000]) {
    assert.throws(() => fn(size), {
      code: 'ERR_INVALID_OPT_VALUE',
      name: 'RangeError [ERR_INVALID_OPT_VALUE]',
      message: `The value "${size}" is invalid for option "size"`,
    }, `${what}(${size})`);
  }
}
{
  // The size error's stack starts at the caller, not inside the check.
  let err;
  try { Buffer.alloc(-1); } catch (e) { err = e; }
  assert.ok(!/assertSize/.test(err.stack), err.stack);
}

// ---- alloc with a fill ----
{
  const cases = [
    [[5], [0, 0, 0, 0, 0]],
    [[5, ''], [0, 0, 0, 0, 0]],
    [[5, 'a'], [97, 97, 97, 97, 97]],
    [[5, 'ab'], [97, 98, 97, 98, 97]],
    [[4, 'abcd', 'base64'], [0x69, 0xb7, 0x1d, 0x69]],
    [[3, 0x101], [1, 1, 1]],
    [[3, Buffer.from([7, 8])], [7, 8, 7]],
    [[3, 'é', 'latin1'], [0xe9, 0xe9, 0xe9]],
    [[0, 'a'], []],
  ];
  for (const [args, expect] of cases) {
    assert.deepStrictEqual(bytes(Buffer.alloc(...args)), expect, JSON.stringify(args));
  }
  assert.throws(() => Buffer.alloc(2, 'zz', 'hex'), {
    code: 'ERR_INVALID_ARG_VALUE',
    message: "The argument 'value' is invalid. Received 'zz'",
  });
  assert.throws(() => Buffer.alloc(2, 'a', 'nope'), { code: 'ERR_UNKNOWN_ENCODING' });
  assert.throws(() => Buffer.alloc(2, 'a', 5), { code: 'ERR_INVALID_ARG_TYPE' });
}

// ---- Buffer.from ----
{
  assert.strictEqual(Buffer.from('').length, 0);
  assert.strictEqual(Buffer.from('', 'hex').length, 0);
  assert.throws(() => Buffer.from('abc', 'nope'), {
    code: 'ERR_UNKNOWN_ENCODING', message: 'Unknown encoding: nope',
  });

  // Array buffers are shared, with the offset and length rules.
  const ab = new ArrayBuffer(8);
  const view = Buffer.from(ab, 2, 3);
  view[0] = 9;
  assert.strictEqual(new Uint8Array(ab)[2], 9, 'shares the memory');
  assert.strictEqual(view.length, 3);
  assert.strictEqual(Buffer.from(ab).length, 8);
  assert.strictEqual(Buffer.from(ab, 'x').byteOffset, 0, 'NaN offset is 0');
  assert.strictEqual(Buffer.from(ab, 6).length, 2);
  assert.strictEqual(Buffer.from(ab, 2, -4).length, 0, 'a length that is not positive is 0');
  assert.throws(() => Buffer.from(ab, 9), {
    code: 'ERR_BUFFER_OUT_OF_BOUNDS', message: '"offset" is outside of buffer bounds',
  });
  assert.throws(() => Buffer.from(ab, 2, 7), {
    code: 'ERR_BUFFER_OUT_OF_BOUNDS', message: '"length" is outside of buffer bounds',
  });

  // Copies: Uint8Arrays, array-likes, the toJSON form, valueOf and toPrimitive.
  const src = new Uint8Array([1, 2, 3]);
  const copy = Buffer.from(src);
  src[0] = 0;
  assert.deepStrictEqual(bytes(copy), [1, 2, 3], 'a Uint8Array is copied');
  const cases = [
    [[1, 2, 257, -1], [1, 2, 1, 255]],
    [new Float32Array([1.5, 300]), [1, 44]],
    [{ length: 2, 0: 5, 1: 6 }, [5, 6]],
    [{ length: 'x' }, []],
    [{ type: 'Buffer', data: [1, 2] }, [1, 2]],
    [new String('ab'), [97, 98]],
    [{ valueOf() { return [3]; } }, [3]],
    [{ [Symbol.toPrimitive](hint) { return hint === 'string' ? 'hi' : 1; } }, [104, 105]],
    [new Uint8Array(0), []],
  ];
  for (const [value, expect] of cases) {
    const b = Buffer.from(value);
    assert.ok(b instanceof Buffer);
    assert.deepStrictEqual(bytes(b), expect, String(expect));
  }
  // An array-like too long for a Buffer fails at once, as Buffer.alloc does, without reading
  // (or allocating for) its elements.
  for (const length of [2 ** 32, Infinity]) {
    assert.throws(() => Buffer.from({ length, get 0() { throw new Error('read'); } }), {
      code: 'ERR_INVALID_OPT_VALUE',
      message: `The value "${length}" is invalid for option "size"`,
    });
  }

  const firstArg = 'The first argument must be one of type string, Buffer, ArrayBuffer, Array, ' +
                   'or Array-like Object.';
  for (const bad of [null, undefined, {}, true, Symbol('s')]) {
    assert.throws(() => Buffer.from(bad), {
      code: 'ERR_INVALID_ARG_TYPE',
      message: `${firstArg} Received type ${typeof bad}`,
    }, String(bad));
  }
  assert.throws(() => Buffer.from(5), {
    code: 'ERR_INVALID_ARG_TYPE',
    message: 'The "value" argument must not be of type number. Received type number',
  });
}

// ---- of, SlowBuffer, the deprecated constructor ----
{
  const b = Buffer.of(1, 256, 'x', 3.7);
  assert.deepStrictEqual(bytes(b), [1, 0, 0, 3]);
  assert.strictEqual(b.buffer.byteLength, 4, 'of is never pooled');
  assert.throws(() => new Buffer.of(1), TypeError, 'of is no constructor');

  const slow = SlowBuffer(5);
  assert.strictEqual(slow.length, 5);
  assert.ok(slow instanceof Buffer);
  assert.strictEqual(slow.buffer.byteLength, 5);
  assert.strictEqual(SlowBuffer('abc').length, 0, 'a non-numeric length is 0');
  assert.strictEqual(SlowBuffer('4').length, 4);
  assert.throws(() => SlowBuffer(-1), { code: 'ERR_INVALID_OPT_VALUE' });
  assert.strictEqual(Object.getPrototypeOf(SlowBuffer.prototype), Uint8Array.prototype);
  assert.strictEqual(Object.getPrototypeOf(SlowBuffer), Uint8Array);

  const emitted = [];
  const emitWarning = process.emitWarning;
  process.emitWarning = (...args) => emitted.push(args);
  try {
    assert.deepStrictEqual(bytes(Buffer(2)), [0, 0]);
    assert.deepStrictEqual(bytes(new Buffer('ab')), [97, 98]);
    assert.deepStrictEqual(bytes(new Buffer([1, 2, 3])), [1, 2, 3]);
    assert.throws(() => Buffer(2, 'utf8'), {
      code: 'ERR_INVALID_ARG_TYPE',
      message: 'The "string" argument must be of type string. Received type number',
    });
  } finally {
    process.emitWarning = emitWarning;
  }
  assert.deepStrictEqual(emitted, [[
    'Buffer() is deprecated due to security and usability issues. Please use the ' +
    'Buffer.alloc(), Buffer.allocUnsafe(), or Buffer.from() methods instead.',
    'DeprecationWarning', 'DEP0005',
  ]], 'the deprecation warning is emitted once');
}

// ---- concat ----
{
  const a = Buffer.from([1, 2, 3]);
  const b = Buffer.from([4, 5]);
  const cases = [
    [[[a, b]], [1, 2, 3, 4, 5]],
    [[[a, b], 2], [1, 2]],
    [[[a, b], 4], [1, 2, 3, 4]],
    [[[a, b], 7], [1, 2, 3, 4, 5, 0, 0]],
    [[[a, new Uint8Array([9])]], [1, 2, 3, 9]],
    [[[]], []],
  ];
  for (const [args, expect] of cases) {
    const out = Buffer.concat(...args);
    assert.ok(out instanceof Buffer);
    assert.deepStrictEqual(bytes(out), expect, JSON.stringify(expect));
  }
  // The tail past the elements is cleared, not left with what the pool held.
  assert.deepStrictEqual(bytes(Buffer.concat([a], 12).slice(3)), new Array(9).fill(0));

  assert.throws(() => Buffer.concat('ab'), {
    code: 'ERR_INVALID_ARG_TYPE',
    message: 'The "list" argument must be one of type Array, Buffer, or Uint8Array. ' +
             'Received type string',
  });
  for (const list of [[a, 'x'], [a, null], [a, [1]]]) {
    assert.throws(() => Buffer.concat(list), {
      code: 'ERR_INVALID_ARG_TYPE',
      message: /^The "list\[1\]" argument must be one of type Buffer or Uint8Array/,
    });
  }
}

// ---- byteLength ----
{
  const cases = [
    ['aGk=', 'base64', 2],
    ['aGk', 'base64', 2],
    ['aG==', 'base64', 1],
    ['abc', 'hex', 1],
    ['€', undefined, 3],
    ['€', 'utf8', 3],
    ['€', 'UTF-8', 3],
    ['€', 'ucs2', 2],
    ['€', 'utf-16le', 2],
    ['€', 'latin1', 1],
    ['€', 'BINARY', 1],
    ['€', 'ascii', 1],
    ['€', 'nope', 3],
    ['\ud800', 'utf8', 3],
    ['', 'hex', 0],
  ];
  for (const [s, enc, expect] of cases) {
    assert.strictEqual(Buffer.byteLength(s, enc), expect, `${s} ${enc}`);
  }
  assert.strictEqual(Buffer.byteLength(new ArrayBuffer(7)), 7);
  assert.strictEqual(Buffer.byteLength(new Uint16Array(3)), 6);
  assert.strictEqual(Buffer.byteLength(new DataView(new ArrayBuffer(5), 1)), 4);
  assert.throws(() => Buffer.byteLength(5), {
    code: 'ERR_INVALID_ARG_TYPE',
    message: 'The "string" argument must be one of type string, Buffer, or ArrayBuffer. ' +
             'Received type number',
  });
}

// ---- isBuffer, isEncoding and the exports ----
{
  assert.strictEqual(Buffer.isBuffer(Buffer.alloc(1)), true);
  assert.strictEqual(Buffer.isBuffer(new Uint8Array(1)), false);
  for (const enc of ['utf8', 'UTF-8', 'ucs2', 'utf16le', 'latin1', 'binary', 'base64', 'hex',
                     'ascii', 'Hex']) {
    assert.strictEqual(Buffer.isEncoding(enc), true, enc);
  }
  for (const enc of ['', 'nope', 'utf16', undefined, null, 8, 'buffer']) {
    assert.strictEqual(Buffer.isEncoding(enc), false, String(enc));
  }
  const { kIsEncodingSymbol } = require('internal/util');
  assert.strictEqual(Buffer[kIsEncodingSymbol], Buffer.isEncoding);

  assert.strictEqual(bufferModule.kMaxLength, 0x7fffffff);
  assert.strictEqual(bufferModule.kStringMaxLength, 0x3fffffe7);
  assert.strictEqual(bufferModule.INSPECT_MAX_BYTES, 50);
  assert.strictEqual(typeof bufferModule.transcode, 'function', 'transcode over ICU');
  const { constants } = bufferModule;
  assert.deepStrictEqual(Object.keys(constants), ['MAX_LENGTH', 'MAX_STRING_LENGTH']);
  assert.strictEqual(constants.MAX_LENGTH, 0x7fffffff);
  assert.strictEqual(constants.MAX_STRING_LENGTH, 0x3fffffe7);
  assert.strictEqual(Object.getOwnPropertyDescriptor(constants, 'MAX_LENGTH').writable, false);
  assert.strictEqual(Object.getOwnPropertyDescriptor(bufferModule, 'constants').configurable,
                     false);
  assert.strictEqual(Buffer.poolSize, 8192);
}

// ---- the class ----
{
  const b = Buffer.alloc(4);
  assert.ok(b instanceof Uint8Array);
  assert.strictEqual(b.constructor, Buffer);
  assert.strictEqual(Object.getPrototypeOf(Buffer), Uint8Array);
  const species = Object.getOwnPropertyDescriptor(Buffer, Symbol.species);
  assert.strictEqual(species.enumerable, false);
  assert.strictEqual(species.configurable, true);
  assert.ok(b.subarray(1) instanceof Buffer, 'typed-array methods make Buffers');
  assert.ok(b.map((x) => x) instanceof Buffer);
  const { FastBuffer } = require('internal/buffer');
  assert.strictEqual(FastBuffer.prototype, Buffer.prototype);
  assert.ok(new FastBuffer(2) instanceof Buffer);
  assert.strictEqual(new FastBuffer(2).constructor.name, 'Buffer');
}
