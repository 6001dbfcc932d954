'use strict';

// The number readers and writers of Buffer.prototype, in plain script over element access: a
// range is in bounds when its first and last bytes exist, and every check passes before the
// first byte is written. The binding's setupBufferJS is taken here and removed from the binding,
// so that only the buffer module reaches it.

const binding = process.binding('buffer');
const {
  ERR_BUFFER_OUT_OF_BOUNDS,
  ERR_INVALID_ARG_TYPE,
  ERR_OUT_OF_RANGE,
} = require('internal/errors').codes;
const { validateNumber } = require('internal/validators');

const { setupBufferJS } = binding;
delete binding.setupBufferJS;

// Scratch space for the float conversions, shared by every call.
const float32Array = new Float32Array(1);
const uInt8Float32Array = new Uint8Array(float32Array.buffer);
const float64Array = new Float64Array(1);
const uInt8Float64Array = new Uint8Array(float64Array.buffer);

// -1 as a float32 is BF 80 00 00: the last byte in memory is 0 on a big-endian host.
float32Array[0] = -1;
const bigEndian = uInt8Float32Array[3] === 0;

function checkBounds(buf, offset, byteLength) {
  validateNumber(offset, 'offset');
  if (buf[offset] === undefined || buf[offset + byteLength] === undefined)
    boundsError(offset, buf.length - (byteLength + 1));
}

function checkInt(value, min, max, buf, offset, byteLength) {
  if (value > max || value < min)
    throw new ERR_OUT_OF_RANGE('value', `>= ${min} and <= ${max}`, value);
  checkBounds(buf, offset, byteLength);
}

// The error for a position (or a byteLength, when `name` is given) that is not in [lower, limit].
function boundsError(value, limit, name) {
  if (Math.floor(value) !== value) {
    if (typeof value !== 'number') {
      throw new ERR_INVALID_ARG_TYPE(name || 'offset', 'number', value);
    }
    throw new ERR_OUT_OF_RANGE(name || 'offset', 'an integer', value);
  }
  if (limit < 0) throw new ERR_BUFFER_OUT_OF_BOUNDS();
  throw new ERR_OUT_OF_RANGE(name || 'offset', `>= ${name ? 1 : 0} and <= ${limit}`, value);
}

// ---- readers ----

function readUInt8(offset = 0) {
  validateNumber(offset, 'offset');
  const val = this[offset];
  if (val === undefined) boundsError(offset, this.length - 1);
  return val;
}

function readInt8(offset = 0) {
  validateNumber(offset, 'offset');
  const val = this[offset];
  if (val === undefined) boundsError(offset, this.length - 1);
  return (val << 24) >> 24;
}

// The first and last byte of a width-byte range, or the bounds error.
function edges(buf, offset, width) {
  validateNumber(offset, 'offset');
  const first = buf[offset];
  const last = buf[offset + width - 1];
  if (first === undefined || last === undefined) boundsError(offset, buf.length - width);
}

function readUInt16LE(offset = 0) {
  edges(this, offset, 2);
  return this[offset] + this[offset + 1] * 2 ** 8;
}

function readUInt16BE(offset = 0) {
  edges(this, offset, 2);
  return this[offset] * 2 ** 8 + this[offset + 1];
}

function readInt16LE(offset = 0) {
  edges(this, offset, 2);
  return ((this[offset] | (this[offset + 1] << 8)) << 16) >> 16;
}

function readInt16BE(offset = 0) {
  edges(this, offset, 2);
  return (((this[offset] << 8) | this[offset + 1]) << 16) >> 16;
}

function readUInt24LE(buf, offset) {
  edges(buf, offset, 3);
  return buf[offset] + buf[offset + 1] * 2 ** 8 + buf[offset + 2] * 2 ** 16;
}

function readUInt24BE(buf, offset) {
  edges(buf, offset, 3);
  return buf[offset] * 2 ** 16 + buf[offset + 1] * 2 ** 8 + buf[offset + 2];
}

function readInt24LE(buf, offset) {
  return (readUInt24LE(buf, offset) << 8) >> 8;
}

function readInt24BE(buf, offset) {
  return (readUInt24BE(buf, offset) << 8) >> 8;
}

function readUInt32LE(offset = 0) {
  edges(this, offset, 4);
  return this[offset] + this[offset + 1] * 2 ** 8 + this[offset + 2] * 2 ** 16 +
         this[offset + 3] * 2 ** 24;
}

function readUInt32BE(offset = 0) {
  edges(this, offset, 4);
  return this[offset] * 2 ** 24 + this[offset + 1] * 2 ** 16 + this[offset + 2] * 2 ** 8 +
         this[offset + 3];
}

function readInt32LE(offset = 0) {
  edges(this, offset, 4);
  return this[offset] + this[offset + 1] * 2 ** 8 + this[offset + 2] * 2 ** 16 +
         (this[offset + 3] << 24);
}

function readInt32BE(offset = 0) {
  edges(this, offset, 4);
  return (this[offset] << 24) + this[offset + 1] * 2 ** 16 + this[offset + 2] * 2 ** 8 +
         this[offset + 3];
}

// 40 and 48 bits: a low 32-bit part and a high part times 2 ** 32, exact in a double.
function low32LE(buf, offset) {
  return buf[offset] + buf[offset + 1] * 2 ** 8 + buf[offset + 2] * 2 ** 16 +
         buf[offset + 3] * 2 ** 24;
}

function low32BE(buf, offset) {
  return buf[offset] * 2 ** 24 + buf[offset + 1] * 2 ** 16 + buf[offset + 2] * 2 ** 8 +
         buf[offset + 3];
}

function readUInt40LE(buf, offset) {
  edges(buf, offset, 5);
  return low32LE(buf, offset) + buf[offset + 4] * 2 ** 32;
}

function readUInt40BE(buf, offset) {
  edges(buf, offset, 5);
  return buf[offset] * 2 ** 32 + low32BE(buf, offset + 1);
}

function readInt40LE(buf, offset) {
  edges(buf, offset, 5);
  return ((buf[offset + 4] << 24) >> 24) * 2 ** 32 + low32LE(buf, offset);
}

function readInt40BE(buf, offset) {
  edges(buf, offset, 5);
  return ((buf[offset] << 24) >> 24) * 2 ** 32 + low32BE(buf, offset + 1);
}

function readUInt48LE(buf, offset) {
  edges(buf, offset, 6);
  return low32LE(buf, offset) + (buf[offset + 4] + buf[offset + 5] * 2 ** 8) * 2 ** 32;
}

function readUInt48BE(buf, offset) {
  edges(buf, offset, 6);
  return (buf[offset] * 2 ** 8 + buf[offset + 1]) * 2 ** 32 + low32BE(buf, offset + 2);
}

function readInt48LE(buf, offset) {
  edges(buf, offset, 6);
  const high = ((buf[offset + 4] | (buf[offset + 5] << 8)) << 16) >> 16;
  return high * 2 ** 32 + low32LE(buf, offset);
}

function readInt48BE(buf, offset) {
  edges(buf, offset, 6);
  const high = (((buf[offset] << 8) | buf[offset + 1]) << 16) >> 16;
  return high * 2 ** 32 + low32BE(buf, offset + 2);
}

// byteLength 1 to 6 picks the fixed-width routine; undefined means 1.
function byVariableWidth(byteLength, routines) {
  switch (byteLength) {
    case 6: return routines[5];
    case 5: return routines[4];
    case 3: return routines[2];
    case 4: return routines[3];
    case 2: return routines[1];
    case 1: case undefined: return routines[0];
  }
  boundsError(byteLength, 6, 'byteLength');
}

const call = (method) => (buf, offset) => method.call(buf, offset);
const uintLE = [call(readUInt8), call(readUInt16LE), readUInt24LE, call(readUInt32LE),
                readUInt40LE, readUInt48LE];
const uintBE = [call(readUInt8), call(readUInt16BE), readUInt24BE, call(readUInt32BE),
                readUInt40BE, readUInt48BE];
const intLE = [call(readInt8), call(readInt16LE), readInt24LE, call(readInt32LE), readInt40LE,
               readInt48LE];
const intBE = [call(readInt8), call(readInt16BE), readInt24BE, call(readInt32BE), readInt40BE,
               readInt48BE];

function readUIntLE(offset = 0, byteLength) {
  return byVariableWidth(byteLength, uintLE)(this, offset);
}

function readUIntBE(offset = 0, byteLength) {
  return byVariableWidth(byteLength, uintBE)(this, offset);
}

function readIntLE(offset = 0, byteLength) {
  return byVariableWidth(byteLength, intLE)(this, offset);
}

function readIntBE(offset = 0, byteLength) {
  return byVariableWidth(byteLength, intBE)(this, offset);
}

// Floats: bytes in memory order ("forwards") or reversed ("backwards") through the scratch.
function readFloatForwards(offset = 0) {
  edges(this, offset, 4);
  for (let i = 0; i < 4; i++) uInt8Float32Array[i] = this[offset + i];
  return float32Array[0];
}

function readFloatBackwards(offset = 0) {
  edges(this, offset, 4);
  for (let i = 0; i < 4; i++) uInt8Float32Array[3 - i] = this[offset + i];
  return float32Array[0];
}

function readDoubleForwards(offset = 0) {
  edges(this, offset, 8);
  for (let i = 0; i < 8; i++) uInt8Float64Array[i] = this[offset + i];
  return float64Array[0];
}

function readDoubleBackwards(offset = 0) {
  edges(this, offset, 8);
  for (let i = 0; i < 8; i++) uInt8Float64Array[7 - i] = this[offset + i];
  return float64Array[0];
}

// ---- writers ----

// The 8-bit writer checks the offset's type before the value's range.
function writeU_Int8(buf, value, offset, min, max) {
  value = +value;
  validateNumber(offset, 'offset');
  if (value > max || value < min)
    throw new ERR_OUT_OF_RANGE('value', `>= ${min} and <= ${max}`, value);
  if (buf[offset] === undefined) boundsError(offset, buf.length - 1);
  buf[offset] = value;
  return offset + 1;
}

// The low `width` bytes (at most 4) of value, least significant first, from `at` in `step`.
function storeLow(buf, value, at, width, step) {
  for (let i = 0; i < width; i++) buf[at + i * step] = value >>> (8 * i);
}

function writeU_Int16LE(buf, value, offset, min, max) {
  value = +value;
  checkInt(value, min, max, buf, offset, 1);
  storeLow(buf, value, offset, 2, 1);
  return offset + 2;
}

function writeU_Int16BE(buf, value, offset, min, max) {
  value = +value;
  checkInt(value, min, max, buf, offset, 1);
  storeLow(buf, value, offset + 1, 2, -1);
  return offset + 2;
}

function writeU_Int24LE(buf, value, offset, min, max) {
  value = +value;
  checkInt(value, min, max, buf, offset, 2);
  storeLow(buf, value, offset, 3, 1);
  return offset + 3;
}

function writeU_Int24BE(buf, value, offset, min, max) {
  value = +value;
  checkInt(value, min, max, buf, offset, 2);
  storeLow(buf, value, offset + 2, 3, -1);
  return offset + 3;
}

function writeU_Int32LE(buf, value, offset, min, max) {
  value = +value;
  checkInt(value, min, max, buf, offset, 3);
  storeLow(buf, value, offset, 4, 1);
  return offset + 4;
}

function writeU_Int32BE(buf, value, offset, min, max) {
  value = +value;
  checkInt(value, min, max, buf, offset, 3);
  storeLow(buf, value, offset + 3, 4, -1);
  return offset + 4;
}

// Above 32 bits: the low 32 bits, then floor(value / 2 ** 32) in the remaining bytes (the floor
// keeps a negative value in two's complement).
function writeU_Int40LE(buf, value, offset, min, max) {
  value = +value;
  checkInt(value, min, max, buf, offset, 4);
  storeLow(buf, value, offset, 4, 1);
  buf[offset + 4] = Math.floor(value * 2 ** -32);
  return offset + 5;
}

function writeU_Int40BE(buf, value, offset, min, max) {
  value = +value;
  checkInt(value, min, max, buf, offset, 4);
  buf[offset] = Math.floor(value * 2 ** -32);
  storeLow(buf, value, offset + 4, 4, -1);
  return offset + 5;
}

function writeU_Int48LE(buf, value, offset, min, max) {
  value = +value;
  checkInt(value, min, max, buf, offset, 5);
  storeLow(buf, value, offset, 4, 1);
  storeLow(buf, Math.floor(value * 2 ** -32), offset + 4, 2, 1);
  return offset + 6;
}

function writeU_Int48BE(buf, value, offset, min, max) {
  value = +value;
  checkInt(value, min, max, buf, offset, 5);
  storeLow(buf, Math.floor(value * 2 ** -32), offset + 1, 2, -1);
  storeLow(buf, value, offset + 5, 4, -1);
  return offset + 6;
}

function writeUInt8(value, offset = 0) {
  return writeU_Int8(this, value, offset, 0, 0xff);
}

function writeInt8(value, offset = 0) {
  return writeU_Int8(this, value, offset, -0x80, 0x7f);
}

function writeUInt16LE(value, offset = 0) {
  return writeU_Int16LE(this, value, offset, 0, 0xffff);
}

function writeUInt16BE(value, offset = 0) {
  return writeU_Int16BE(this, value, offset, 0, 0xffff);
}

function writeInt16LE(value, offset = 0) {
  return writeU_Int16LE(this, value, offset, -0x8000, 0x7fff);
}

function writeInt16BE(value, offset = 0) {
  return writeU_Int16BE(this, value, offset, -0x8000, 0x7fff);
}

function writeUInt32LE(value, offset = 0) {
  return writeU_Int32LE(this, value, offset, 0, 0xffffffff);
}

function writeUInt32BE(value, offset = 0) {
  return writeU_Int32BE(this, value, offset, 0, 0xffffffff);
}

function writeInt32LE(value, offset = 0) {
  return writeU_Int32LE(this, value, offset, -0x80000000, 0x7fffffff);
}

function writeInt32BE(value, offset = 0) {
  return writeU_Int32BE(this, value, offset, -0x80000000, 0x7fffffff);
}

// Writers by byteLength 1 to 6, with the unsigned and the signed range of each width.
const writersLE = [writeU_Int8, writeU_Int16LE, writeU_Int24LE, writeU_Int32LE, writeU_Int40LE,
                   writeU_Int48LE];
const writersBE = [writeU_Int8, writeU_Int16BE, writeU_Int24BE, writeU_Int32BE, writeU_Int40BE,
                   writeU_Int48BE];
const unsignedMax = [0xff, 0xffff, 0xffffff, 0xffffffff, 0xffffffffff, 0xffffffffffff];
const signedMin = [-0x80, -0x8000, -0x800000, -0x80000000, -0x8000000000, -0x800000000000];
const signedMax = [0x7f, 0x7fff, 0x7fffff, 0x7fffffff, 0x7fffffffff, 0x7fffffffffff];
const widths = [1, 2, 3, 4, 5, 6];

function writeUIntLE(value, offset = 0, byteLength) {
  const i = byVariableWidth(byteLength, widths) - 1;
  return writersLE[i](this, value, offset, 0, unsignedMax[i]);
}

function writeUIntBE(value, offset = 0, byteLength) {
  const i = byVariableWidth(byteLength, widths) - 1;
  return writersBE[i](this, value, offset, 0, unsignedMax[i]);
}

function writeIntLE(value, offset = 0, byteLength) {
  const i = byVariableWidth(byteLength, widths) - 1;
  return writersLE[i](this, value, offset, signedMin[i], signedMax[i]);
}

function writeIntBE(value, offset = 0, byteLength) {
  const i = byVariableWidth(byteLength, widths) - 1;
  return writersBE[i](this, value, offset, signedMin[i], signedMax[i]);
}

function writeFloatForwards(val, offset = 0) {
  val = +val;
  checkBounds(this, offset, 3);
  float32Array[0] = val;
  for (let i = 0; i < 4; i++) this[offset + i] = uInt8Float32Array[i];
  return offset + 4;
}

function writeFloatBackwards(val, offset = 0) {
  val = +val;
  checkBounds(this, offset, 3);
  float32Array[0] = val;
  for (let i = 0; i < 4; i++) this[offset + i] = uInt8Float32Array[3 - i];
  return offset + 4;
}

function writeDoubleForwards(val, offset = 0) {
  val = +val;
  checkBounds(this, offset, 7);
  float64Array[0] = val;
  for (let i = 0; i < 8; i++) this[offset + i] = uInt8Float64Array[i];
  return offset + 8;
}

function writeDoubleBackwards(val, offset = 0) {
  val = +val;
  checkBounds(this, offset, 7);
  float64Array[0] = val;
  for (let i = 0; i < 8; i++) this[offset + i] = uInt8Float64Array[7 - i];
  return offset + 8;
}

const readWrites = {
  readUInt8,
  readUInt16LE,
  readUInt16BE,
  readUInt32LE,
  readUInt32BE,
  readUIntLE,
  readUIntBE,
  readInt8,
  readInt16LE,
  readInt16BE,
  readInt32LE,
  readInt32BE,
  readIntLE,
  readIntBE,
  readFloatLE: bigEndian ? readFloatBackwards : readFloatForwards,
  readFloatBE: bigEndian ? readFloatForwards : readFloatBackwards,
  readDoubleLE: bigEndian ? readDoubleBackwards : readDoubleForwards,
  readDoubleBE: bigEndian ? readDoubleForwards : readDoubleBackwards,
  writeUInt8,
  writeUInt16LE,
  writeUInt16BE,
  writeUInt32LE,
  writeUInt32BE,
  writeUIntLE,
  writeUIntBE,
  writeInt8,
  writeInt16LE,
  writeInt16BE,
  writeInt32LE,
  writeInt32BE,
  writeIntLE,
  writeIntBE,
  writeFloatLE: bigEndian ? writeFloatBackwards : writeFloatForwards,
  writeFloatBE: bigEndian ? writeFloatForwards : writeFloatBackwards,
  writeDoubleLE: bigEndian ? writeDoubleBackwards : writeDoubleForwards,
  writeDoubleBE: bigEndian ? writeDoubleForwards : writeDoubleBackwards,
};

module.exports = { setupBufferJS, readWrites };
