'use strict';
// Flags: --expose-internals --expose-gc
// v8.serialize and v8.deserialize, the module's classes over the serdes binding, and the
// engine statistics.
const assert = require('assert');
const v8 = require('v8');

// V8's own bytes, and the version the reader reports.
assert.strictEqual(v8.serialize({ a: 1 }).toString('hex'), 'ff0d6f22016149027b01');
{
  const der = new v8.Deserializer(v8.serialize('x'));
  assert.strictEqual(der.readHeader(), true);
  assert.strictEqual(der.getWireFormatVersion(), 13);
  assert.strictEqual(der.readValue(), 'x');
}

// Views travel as host records of their own bytes; a Buffer comes back a Buffer, any other
// Uint8Array (a subclass too) a Uint8Array.
{
  class Mine extends Uint8Array {}
  const pooled = Buffer.from('abc');  // a slice of the shared pool
  const value = [pooled, new Mine([7]), new Int16Array([-2, 3]), new DataView(new ArrayBuffer(3)),
                 new Float32Array([0.5])];
  const bytes = v8.serialize(value);
  assert(bytes.length < 80, 'only the views\' own bytes are written');
  const copy = v8.deserialize(bytes);
  assert(Buffer.isBuffer(copy[0]));
  assert.strictEqual(copy[0].toString(), 'abc');
  assert.strictEqual(Object.getPrototypeOf(copy[1]), Uint8Array.prototype);
  assert.deepStrictEqual(Array.from(copy[2]), [-2, 3]);
  assert(copy[3] instanceof DataView && copy[3].byteLength === 3);
  assert.strictEqual(copy[4][0], 0.5);
}

// A Float64Array read from an aligned input shares its memory; from a misaligned one it is an
// aligned copy with the same numbers.
{
  const bytes = v8.serialize(new Float64Array([1.25, -3]));
  for (const shift of [0, 1, 3]) {
    const holder = Buffer.alloc(bytes.length + 16);
    // The host record's bytes start at offset 5 of the serialization.
    const start = (16 - ((holder.byteOffset + 5) % 8) + shift) % 8;
    bytes.copy(holder, start);
    const input = holder.subarray(start, start + bytes.length);
    const result = v8.deserialize(input);
    assert.deepStrictEqual(Array.from(result), [1.25, -3]);
    assert.strictEqual(result.byteOffset % 8, 0);
    assert.strictEqual(result.buffer === holder.buffer, shift === 0, `shift ${shift}`);
  }
}

// What cannot be written: Error objects built by _getDataCloneError, and the host types the
// default serializer has no index for.
assert.throws(() => v8.serialize(function f() {}),
              { constructor: Error, message: 'function f() {} could not be cloned.' });
assert.throws(() => v8.serialize(new BigInt64Array(1)),
              { constructor: Error, message: 'Unknown host object type: [object BigInt64Array]' });
{
  const ser = new v8.Serializer();
  ser._getDataCloneError = 42;  // not a function: still an Error
  assert.throws(() => ser.writeValue(Symbol('s')), { message: 'Symbol(s) could not be cloned.' });
}
assert.throws(() => v8.Serializer(), TypeError);
assert.throws(() => v8.Deserializer(Buffer.alloc(1)), TypeError);

// Bad input and bad host records are Errors, never crashes or short views.
assert.throws(() => v8.deserialize(Buffer.from('ff0e5f', 'hex')),
              { message: 'Unable to deserialize cloned data due to invalid or unsupported version.' });
assert.throws(() => v8.deserialize(Buffer.from('ff0d22', 'hex')),
              { message: 'Unable to deserialize cloned data.' });
// A Float64Array record of 12 bytes, and one with an unknown type index.
assert.throws(() => v8.deserialize(Buffer.from('ff0d5c080c' + '00'.repeat(12), 'hex')),
              { message: 'Unable to deserialize cloned data.' });
assert.throws(() => v8.deserialize(Buffer.from('ff0d5c4001aa', 'hex')), TypeError);
{
  const original = v8.serialize({
    s: 'text', n: [1, 2.5, -3n, null], d: new Date(5), m: new Map([[1, new Set(['x'])]]),
    views: [Buffer.from('buf'), new Uint16Array([1, 2]), new DataView(new ArrayBuffer(4))],
  });
  let seed = 99;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  let read = 0;
  for (let round = 0; round < 3000; round++) {
    const mutated = Buffer.from(original);
    for (let edits = 1 + Math.floor(random() * 3); edits > 0; edits--) {
      mutated[2 + Math.floor(random() * (mutated.length - 2))] = Math.floor(random() * 256);
    }
    try {
      v8.deserialize(mutated);
      read++;
    } catch (e) {
      assert(e instanceof Error, `round ${round} threw ${e}`);
    }
  }
  assert(read > 0);
}

// The serdes classes' own methods.
{
  const ser = new v8.Serializer();
  ser.writeUint64(1, 2);
  ser.writeUint32(2 ** 32 + 5);  // converted to 32 bits
  ser.writeDouble(-0.5);
  ser.writeRawBytes(Buffer.from('raw'));
  assert.throws(() => ser.writeRawBytes([1]),
                { code: 'ERR_INVALID_ARG_TYPE', message: 'source must be a Uint8Array' });
  assert.throws(() => ser.transferArrayBuffer(0, new SharedArrayBuffer(1)),
                { code: 'ERR_INVALID_ARG_TYPE', message: 'arrayBuffer must be an ArrayBuffer' });
  const written = ser.releaseBuffer();
  // Read through a view with an offset: raw offsets count from the view's start.
  const holder = Buffer.alloc(written.length + 5);
  written.copy(holder, 5);
  const der = new v8.Deserializer(new Uint8Array(holder.buffer, holder.byteOffset + 5,
                                                 written.length));
  assert.deepStrictEqual(der.readUint64(), [1, 2]);
  assert.strictEqual(der.readUint32(), 5);
  assert.strictEqual(der.readDouble(), -0.5);
  assert.strictEqual(der._readRawBytes(3), written.length - 3);
  assert.throws(() => der.readUint32(), { message: 'ReadUint32() failed' });
  assert.throws(() => der.readUint64(), { message: 'ReadUint64() failed' });
  assert.throws(() => der.readDouble(), { message: 'ReadDouble() failed' });
  assert.throws(() => der._readRawBytes(1), { message: 'ReadRawBytes() failed' });
  assert.throws(() => der.transferArrayBuffer(0, {}), {
    code: 'ERR_INVALID_ARG_TYPE',
    message: 'arrayBuffer must be an ArrayBuffer or SharedArrayBuffer',
  });
  assert.throws(() => new v8.Deserializer(new ArrayBuffer(1)),
                { code: 'ERR_INVALID_ARG_TYPE', message: 'buffer must be a Uint8Array' });
  assert.throws(() => v8.Deserializer.prototype.readValue.call({}), TypeError);
}
{
  const ser = new v8.DefaultSerializer();
  ser.writeHeader();
  ser.writeValue(new Uint8Array(1));
  const der = new v8.Deserializer(ser.releaseBuffer());
  der._readHostObject = () => 7;
  der.readHeader();
  assert.throws(() => der.readValue(),
                { constructor: TypeError, message: 'readHostObject must return an object' });
}

// Transferred buffers: both sides name them by id.
{
  const ab = new ArrayBuffer(4);
  const ser = new v8.Serializer();
  ser.transferArrayBuffer(9, ab);
  ser.writeHeader();
  ser.writeValue([ab, new Uint8Array(ab, 1, 2)]);
  const bytes = ser.releaseBuffer();
  const target = new ArrayBuffer(4);
  const der = new v8.Deserializer(bytes);
  der.transferArrayBuffer(9, target);
  der.readHeader();
  const [buffer, view] = der.readValue();
  assert.strictEqual(buffer, target);
  assert.strictEqual(view.buffer, target);
  assert.strictEqual(view.byteOffset, 1);
}

// The reader keeps its input alive itself: with `buffer` replaced and the input collected,
// it still reads what it was given.
{
  const strings = Array.from({ length: 50 }, (_, i) => `value ${i} `.repeat(40));
  const bytes = v8.serialize(strings);
  const der = new v8.Deserializer(Buffer.from(bytes));
  der.readHeader();
  der.buffer = null;
  global.gc();
  const garbage = [];
  for (let i = 0; i < 20; i++) garbage.push(Buffer.alloc(bytes.length, 0xee));
  assert.deepStrictEqual(der.readValue(), strings);
}

// Engine statistics.
{
  const heap = v8.getHeapStatistics();
  assert.deepStrictEqual(Object.keys(heap), [
    'total_heap_size', 'total_heap_size_executable', 'total_physical_size',
    'total_available_size', 'used_heap_size', 'heap_size_limit', 'malloced_memory',
    'peak_malloced_memory', 'does_zap_garbage']);
  assert(heap.used_heap_size > 0 && heap.used_heap_size <= heap.total_heap_size);
  const spaces = v8.getHeapSpaceStatistics();
  const { kHeapSpaces } = process.binding('v8');
  assert.strictEqual(spaces.length, kHeapSpaces.length);
  for (const space of spaces) {
    assert.deepStrictEqual(Object.keys(space), ['space_name', 'space_size', 'space_used_size',
                                                'space_available_size', 'physical_space_size']);
  }
  assert.strictEqual(v8.cachedDataVersionTag() >>> 0, v8.cachedDataVersionTag());
  assert.throws(() => v8.setFlagsFromString(1), { code: 'ERR_INVALID_ARG_TYPE' });
  v8.setFlagsFromString('--no-such-flag-here');
}
