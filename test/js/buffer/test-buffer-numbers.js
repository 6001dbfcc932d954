// The number readers and writers: every width and byte order, the value ranges, and the offset
// and byteLength errors, with nothing written when a check fails.
'use strict';
const assert = require('assert');
const { Buffer } = require('buffer');

const hex = (b) => b.toString('hex');
const from = (h) => Buffer.from(h, 'hex');

// ---- reading: [bytes, method, arguments, value] ----
{
  const cases = [
    ['ff', 'readUInt8', [], 255],
    ['00ff', 'readUInt8', [1], 255],
    ['ff', 'readInt8', [], -1],
    ['7f', 'readInt8', [0], 127],
    ['0102', 'readUInt16LE', [], 0x0201],
    ['0102', 'readUInt16BE', [], 0x0102],
    ['fffe', 'readInt16BE', [], -2],
    ['feff', 'readInt16LE', [], -2],
    ['01020304', 'readUInt32LE', [], 0x04030201],
    ['ffffffff', 'readUInt32BE', [], 0xffffffff],
    ['ffffffff', 'readInt32LE', [], -1],
    ['80000000', 'readInt32BE', [], -0x80000000],
    ['00000080', 'readInt32LE', [], -0x80000000],
    ['010203', 'readUIntLE', [0, 3], 0x030201],
    ['010203', 'readUIntBE', [0, 3], 0x010203],
    ['ffff7f', 'readIntLE', [0, 3], 0x7fffff],
    ['800000', 'readIntBE', [0, 3], -0x800000],
    ['0102030405', 'readUIntLE', [0, 5], 0x0504030201],
    ['0102030405', 'readUIntBE', [0, 5], 0x0102030405],
    ['ffffffffff', 'readIntLE', [0, 5], -1],
    ['8000000000', 'readIntBE', [0, 5], -0x8000000000],
    ['ffffffffffff', 'readUIntBE', [0, 6], 281474976710655],
    ['ffffffffffff', 'readIntLE', [0, 6], -1],
    ['010203040506', 'readUIntLE', [0, 6], 0x060504030201],
    ['000000000080', 'readIntLE', [0, 6], -0x800000000000],
    ['7fffffffffff', 'readIntBE', [0, 6], 0x7fffffffffff],
    ['0102', 'readUIntLE', [0, 2], 0x0201],
    ['0102', 'readIntBE', [1, 1], 2],
    ['0102', 'readUIntBE', [1], 2, 'byteLength undefined is 1'],
    ['0000803f', 'readFloatLE', [], 1],
    ['bf800000', 'readFloatBE', [], -1],
    ['0000c07f', 'readFloatLE', [], NaN],
    ['000000000000f03f', 'readDoubleLE', [], 1],
    ['c000000000000000', 'readDoubleBE', [], -2],
    ['7ff0000000000000', 'readDoubleBE', [], Infinity],
  ];
  for (const [h, method, args, expect, what] of cases) {
    assert.strictEqual(from(h)[method](...args), expect, what || `${method}(${args}) of ${h}`);
  }
}

// ---- writing: [buffer size, method, arguments, result, bytes afterwards] ----
{
  const cases = [
    [1, 'writeUInt8', [255], 1, 'ff'],
    [2, 'writeUInt8', [1, 1], 2, '0001'],
    [1, 'writeInt8', [-1], 1, 'ff'],
    [1, 'writeInt8', [-128], 1, '80'],
    [2, 'writeUInt16LE', [0x0102], 2, '0201'],
    [2, 'writeUInt16BE', [0x0102], 2, '0102'],
    [2, 'writeInt16LE', [-2], 2, 'feff'],
    [2, 'writeInt16BE', [-2], 2, 'fffe'],
    [4, 'writeUInt32LE', [0x01020304], 4, '04030201'],
    [4, 'writeUInt32BE', [0xffffffff], 4, 'ffffffff'],
    [4, 'writeInt32LE', [-0x80000000], 4, '00000080'],
    [4, 'writeInt32BE', [-1], 4, 'ffffffff'],
    [3, 'writeUIntLE', [0x010203, 0, 3], 3, '030201'],
    [3, 'writeUIntBE', [0x010203, 0, 3], 3, '010203'],
    [3, 'writeIntLE', [-0x800000, 0, 3], 3, '000080'],
    [3, 'writeIntBE', [-2, 0, 3], 3, 'fffffe'],
    [5, 'writeUIntLE', [0x0102030405, 0, 5], 5, '0504030201'],
    [5, 'writeUIntBE', [0x0102030405, 0, 5], 5, '0102030405'],
    [5, 'writeIntLE', [-2, 0, 5], 5, 'feffffffff'],
    [5, 'writeIntBE', [-0x8000000000, 0, 5], 5, '8000000000'],
    [6, 'writeUIntBE', [2 ** 48 - 1, 0, 6], 6, 'ffffffffffff'],
    [6, 'writeUIntLE', [0x010203040506, 0, 6], 6, '060504030201'],
    [6, 'writeIntLE', [-1, 0, 6], 6, 'ffffffffffff'],
    [6, 'writeIntBE', [-0x800000000000, 0, 6], 6, '800000000000'],
    [6, 'writeIntBE', [0x7fffffffffff, 0, 6], 6, '7fffffffffff'],
    [3, 'writeUIntLE', [5, 1, 2], 3, '000500'],
    [2, 'writeUIntBE', [7, 1], 2, '0007', 'byteLength undefined is 1'],
    [1, 'writeUInt8', ['7'], 1, '07', 'values are converted with unary plus'],
    [4, 'writeFloatBE', [-1], 4, 'bf800000'],
    [4, 'writeFloatLE', [1], 4, '0000803f'],
    [4, 'writeFloatLE', [1.1], 4, 'cdcc8c3f'],
    [4, 'writeFloatBE', [NaN], 4, '7fc00000'],
    [8, 'writeDoubleLE', [1], 8, '000000000000f03f'],
    [8, 'writeDoubleBE', [-Infinity], 8, 'fff0000000000000'],
    [10, 'writeDoubleBE', ['2', 2], 10, '00004000000000000000'],
  ];
  for (const [size, method, args, result, after, what] of cases) {
    const b = Buffer.alloc(size);
    const label = what || `${method}(${args})`;
    assert.strictEqual(b[method](...args), result, label);
    assert.strictEqual(hex(b), after, label);
  }
}

// Reading back what was written, across each variable width.
for (let width = 1; width <= 6; width++) {
  const b = Buffer.alloc(6);
  const max = 2 ** (8 * width) - 1;
  const min = -(2 ** (8 * width - 1));
  for (const [write, read, value] of [['writeUIntLE', 'readUIntLE', max],
                                      ['writeUIntBE', 'readUIntBE', max],
                                      ['writeIntLE', 'readIntLE', min],
                                      ['writeIntBE', 'readIntBE', min],
                                      ['writeIntLE', 'readIntLE', -min - 1],
                                      ['writeIntBE', 'readIntBE', -1]]) {
    b[write](value, 0, width);
    assert.strictEqual(b[read](0, width), value, `${write} ${width} ${value}`);
  }
}

// ---- errors ----
function outOfRange(name, range, received) {
  return {
    code: 'ERR_OUT_OF_RANGE',
    name: 'RangeError [ERR_OUT_OF_RANGE]',
    message: `The value of "${name}" is out of range. It must be ${range}. Received ${received}`,
  };
}
const notNumber = (name, type) => ({
  code: 'ERR_INVALID_ARG_TYPE',
  name: 'TypeError [ERR_INVALID_ARG_TYPE]',
  message: `The "${name}" argument must be of type number. Received type ${type}`,
});
const outside = {
  code: 'ERR_BUFFER_OUT_OF_BOUNDS',
  name: 'RangeError [ERR_BUFFER_OUT_OF_BOUNDS]',
  message: 'Attempt to write outside buffer bounds',
};
{
  const four = Buffer.alloc(4);
  const cases = [
    [four, 'readUInt8', [1.5], outOfRange('offset', 'an integer', 1.5)],
    [four, 'readUInt8', ['1'], notNumber('offset', 'string')],
    [four, 'readUInt8', [4], outOfRange('offset', '>= 0 and <= 3', 4)],
    [four, 'readInt8', [-1], outOfRange('offset', '>= 0 and <= 3', -1)],
    [four, 'readUInt32LE', [1], outOfRange('offset', '>= 0 and <= 0', 1)],
    [Buffer.alloc(3), 'readUInt32LE', [0], outside],
    [Buffer.alloc(3), 'readDoubleLE', [0], outside],
    [four, 'readUInt16BE', [NaN], outOfRange('offset', 'an integer', NaN)],
    [four, 'readFloatBE', [Infinity], outOfRange('offset', '>= 0 and <= 0', Infinity)],
    [four, 'readUInt16LE', [null], notNumber('offset', 'object')],
    [four, 'readIntLE', [0, 7], outOfRange('byteLength', '>= 1 and <= 6', 7)],
    [four, 'readUIntBE', [0, 0], outOfRange('byteLength', '>= 1 and <= 6', 0)],
    [four, 'readUIntLE', [0, 2.5], outOfRange('byteLength', 'an integer', 2.5)],
    [four, 'readIntBE', [0, '2'], notNumber('byteLength', 'string')],
    [four, 'readUIntLE', [1, 4], outOfRange('offset', '>= 0 and <= 0', 1)],
    [four, 'readIntBE', [0, 5], outside],
    [four, 'writeUInt16BE', [0x10000], outOfRange('value', '>= 0 and <= 65535', 65536)],
    [four, 'writeUInt8', [256], outOfRange('value', '>= 0 and <= 255', 256)],
    [four, 'writeInt8', [128], outOfRange('value', '>= -128 and <= 127', 128)],
    [four, 'writeInt16LE', [-0x8001], outOfRange('value', '>= -32768 and <= 32767', -32769)],
    [four, 'writeUInt32LE', [-1], outOfRange('value', '>= 0 and <= 4294967295', -1)],
    [four, 'writeInt32BE', [2 ** 31],
     outOfRange('value', '>= -2147483648 and <= 2147483647', 2 ** 31)],
    [four, 'writeUIntBE', [2 ** 48, 0, 6],
     outOfRange('value', '>= 0 and <= 281474976710655', 2 ** 48)],
    [four, 'writeIntLE', [2 ** 39, 0, 5],
     outOfRange('value', '>= -549755813888 and <= 549755813887', 2 ** 39)],
    [four, 'writeUIntLE', [1, 0, 7], outOfRange('byteLength', '>= 1 and <= 6', 7)],
    [four, 'writeUInt32LE', [1, 2], outOfRange('offset', '>= 0 and <= 0', 2)],
    [four, 'writeUInt16LE', [1, '0'], notNumber('offset', 'string')],
    [four, 'writeUInt8', [1, 4], outOfRange('offset', '>= 0 and <= 3', 4)],
    [four, 'writeFloatLE', [1, 1], outOfRange('offset', '>= 0 and <= 0', 1)],
    [four, 'writeDoubleBE', [1, 0], outside],
    [four, 'writeIntBE', [1, 0, 6], outside],
    // The 8-bit writers check the offset's type first, the wider ones the value first.
    [four, 'writeUInt8', [300, 'x'], notNumber('offset', 'string')],
    [four, 'writeUInt16LE', [1e6, 'x'], outOfRange('value', '>= 0 and <= 65535', 1000000)],
  ];
  for (const [buf, method, args, expected] of cases) {
    const before = hex(buf);
    assert.throws(() => buf[method](...args), expected, `${method}(${args.map(String)})`);
    assert.strictEqual(hex(buf), before, `${method} wrote nothing`);
  }
}

// All 36 methods are on the prototype, taken from the internal module.
{
  const { readWrites } = require('internal/buffer');
  const names = Object.keys(readWrites);
  assert.strictEqual(names.length, 36);
  for (const name of names) assert.strictEqual(Buffer.prototype[name], readWrites[name], name);
}
