// The native buffer binding as the buffer module calls it: index rules, copy, compare, fill,
// the search offset rule, the slice and write methods and their errors.
'use strict';
const assert = require('assert');
const { Buffer } = require('buffer');
const binding = process.binding('buffer');

const b = (s, enc) => Buffer.from(s, enc);
const hex = (x) => Buffer.from(x.buffer, x.byteOffset, x.byteLength).toString('hex');
const indexError = {
  code: 'ERR_INDEX_OUT_OF_RANGE', name: 'RangeError', message: 'Index out of range',
};

assert.strictEqual(binding.kMaxLength, 0x7fffffff);
assert.strictEqual(binding.kStringMaxLength, 0x3fffffe7);
assert.strictEqual(binding.setupBufferJS, undefined, 'taken by internal/buffer');

// ---- copy ----
{
  assert.strictEqual(binding.copy(b('abc'), Buffer.alloc(3), 3), 0);
  assert.throws(() => binding.copy(Buffer.alloc(5), Buffer.alloc(5), 0, 10, 20), indexError);
  assert.strictEqual(binding.copy(Buffer.alloc(5), Buffer.alloc(5), 0, 10), 0);
  const target = Buffer.alloc(4);
  assert.strictEqual(binding.copy(b('abcdef'), target, 1, 2), 3);
  assert.strictEqual(target.toString(), '\0cde');
  assert.throws(() => binding.copy({}, target), {
    code: 'ERR_INVALID_ARG_TYPE', name: 'TypeError', message: 'argument must be a buffer',
  });
}

// ---- compare, compareOffset ----
{
  assert.strictEqual(binding.compare(b('ab'), b('abc')), -1);
  assert.strictEqual(binding.compare(b('b'), b('abc')), 1);
  assert.strictEqual(binding.compare(Buffer.alloc(0), Buffer.alloc(0)), 0);
  assert.strictEqual(binding.compare(new Uint16Array([0x0102]), b('0201', 'hex')), 0,
                     'any view is its bytes');
  assert.strictEqual(binding.compareOffset(b('xabx'), b('ab'), 0, 1, 2, 3), 0);
  assert.strictEqual(binding.compareOffset(b('xabx'), b('ab'), 0, 1, 1, 3), 1);
  assert.throws(() => binding.compareOffset(b('ab'), b('ab'), 0, 3), indexError);
}

// ---- fill ----
{
  const cases = [
    [5, ['ab', 0, 5, 'utf8'], undefined, '6162616261'],
    [5, ['zz', 0, 5, 'hex'], -1, '0000000000'],
    [5, [Buffer.alloc(0), 0, 5], -1, '0000000000'],
    [5, [0x61, 3, 2], -2, '0000000000'],
    [5, [0x61, 0, 6], -2, '0000000000'],
    [5, [257, 0, 5], undefined, '0101010101'],
    [5, ['ab', 1, 4, 'ucs2'], undefined, '0061006200'],
    [5, ['abcd', 0, 2], undefined, '6162000000'],
    [7, ['abc', 0, 7, 'latin1'], undefined, '61626361626361'],
  ];
  for (const [size, args, result, after] of cases) {
    const buf = Buffer.alloc(size);
    assert.strictEqual(binding.fill(buf, ...args), result, JSON.stringify(args));
    assert.strictEqual(hex(buf), after, JSON.stringify(args));
  }
  // A pattern that is a view of the buffer being filled, overlapping the range.
  const self = b('abcdefgh');
  binding.fill(self, self.subarray(2), 0, 8);
  assert.strictEqual(self.toString(), 'cdefghcd');
  const ahead = b('abcdefgh');
  binding.fill(ahead, ahead.subarray(0, 4), 2, 8);
  assert.strictEqual(ahead.toString(), 'ababcdab');
}

// ---- search ----
{
  const five = b('abcde');
  assert.strictEqual(binding.indexOfString(five, '', 100, 'utf8', true), 5);
  assert.strictEqual(binding.indexOfString(five, '', -100, 'utf8', true), 0);
  assert.strictEqual(binding.indexOfString(five, '', -100, 'utf8', false), 0);
  assert.strictEqual(binding.indexOfString(b('aXa'), 'a', -100, 'utf8', false), -1);
  assert.strictEqual(binding.indexOfString(b('aXa'), 'a', -100, 'utf8', true), 0);
  assert.strictEqual(binding.indexOfString(five, 'de', 4, 'utf8', false), 3);
  assert.strictEqual(binding.indexOfString(five, '63', 0, 'hex', true), -1, 'no search in hex');
  assert.strictEqual(binding.indexOfBuffer(five, b('x', 'ucs2'), 0, 'ucs2', true), -1);
  assert.strictEqual(binding.indexOfBuffer(b('abcd', 'ucs2'), b('c', 'ucs2'), 0, 'ucs2', true), 4);
  assert.strictEqual(binding.indexOfNumber(Buffer.alloc(1), 256, 0, true), 0);
  assert.strictEqual(binding.indexOfNumber(five, 0x64, -1, false), 3);
  assert.strictEqual(binding.indexOfNumber(five, 0x64, 5, true), -1);
  assert.strictEqual(binding.indexOfNumber(Buffer.alloc(0), 0, 0, true), -1);
}

// ---- slice and write methods ----
{
  const { utf8Slice, hexWrite, utf8Write, latin1Slice, ucs2Write } = Buffer.prototype;
  assert.throws(() => utf8Slice.call(Buffer.alloc(5), 0, 10), indexError);
  assert.strictEqual(utf8Slice.call(b('abcde'), 4, 2), '');
  assert.strictEqual(utf8Slice.call(Buffer.alloc(0), 5, 10), '', 'an empty buffer is checked last');
  assert.throws(() => utf8Slice.call(b('ab'), -1), indexError);
  assert.strictEqual(latin1Slice.call(new Uint16Array([0x4241])), 'AB', 'any view');
  assert.throws(() => utf8Slice.call({}), { code: 'ERR_INVALID_ARG_TYPE' });

  const buf = Buffer.alloc(4);
  assert.strictEqual(hexWrite.call(buf, 'abz1', 0), 1);
  assert.strictEqual(hex(buf), 'ab000000');
  assert.strictEqual(utf8Write.call(buf, 'xyz', 2), 2);
  assert.strictEqual(utf8Write.call(buf, 'xyz', 1, 1), 1);
  assert.strictEqual(utf8Write.call(buf, 'xyz', 4), 0);
  assert.strictEqual(hex(buf), 'ab787879');
  assert.strictEqual(ucs2Write.call(buf, 'AB', 1), 2, 'an odd last byte of room stays empty');
  assert.strictEqual(hex(buf), 'ab410079');
  assert.throws(() => utf8Write.call(buf, 'x', 5), {
    code: 'ERR_BUFFER_OUT_OF_BOUNDS', name: 'RangeError',
    message: '"offset" is outside of buffer bounds',
  });
  assert.throws(() => utf8Write.call(buf, 1), {
    code: 'ERR_INVALID_ARG_TYPE', name: 'TypeError', message: 'argument must be a string',
  });
}

// ---- whole strings ----
{
  assert.strictEqual(binding.byteLengthUtf8('\ud800€'), 6);
  const bytes = binding.encodeUtf8String('\ud800');
  assert.deepStrictEqual(Array.from(bytes), [0xef, 0xbf, 0xbd]);
  assert.strictEqual(Object.getPrototypeOf(bytes), Uint8Array.prototype, 'a plain Uint8Array');
  const made = binding.createFromString('aGk=', 'base64');
  assert.ok(made instanceof Buffer, 'made with the Buffer prototype');
  assert.strictEqual(made.toString(), 'hi');
  assert.strictEqual(made.length, 2, 'trimmed to the bytes written');
  const swapped = Buffer.from([1, 2, 3, 4]);
  assert.strictEqual(binding.swap16(swapped), swapped);
  assert.deepStrictEqual(Array.from(swapped), [2, 1, 4, 3]);
}
