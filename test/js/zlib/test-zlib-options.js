'use strict';
// Option checks of the stream classes, the flush values of flush() and _processChunk, and
// the module's tables.
const assert = require('assert');
const zlib = require('zlib');

const cases = [
  // [options, code, message part]
  [{ chunkSize: 63 }, 'ERR_OUT_OF_RANGE', 'It must be >= 64. Received 63'],
  [{ level: 10 }, 'ERR_OUT_OF_RANGE', 'It must be >= -1 and <= 9. Received 10'],
  [{ level: 'x' }, 'ERR_INVALID_ARG_TYPE', '"options.level" property must be of type number'],
  [{ level: Infinity }, 'ERR_OUT_OF_RANGE', 'It must be a finite number. Received Infinity'],
  [{ memLevel: 0 }, 'ERR_OUT_OF_RANGE', '"options.memLevel" is out of range'],
  [{ strategy: 5 }, 'ERR_OUT_OF_RANGE', '"options.strategy" is out of range'],
  [{ windowBits: 7 }, 'ERR_OUT_OF_RANGE', '"options.windowBits" is out of range'],
  [{ windowBits: 0 }, 'ERR_OUT_OF_RANGE', '"options.windowBits" is out of range'],
  [{ flush: 6 }, 'ERR_OUT_OF_RANGE', '"options.flush" is out of range'],
  [{ finishFlush: -1 }, 'ERR_OUT_OF_RANGE', '"options.finishFlush" is out of range'],
  [{ dictionary: 'words' }, 'ERR_INVALID_ARG_TYPE', '"options.dictionary" property'],
];
for (const [options, code, part] of cases) {
  assert.throws(() => zlib.createDeflate(options), (err) => {
    assert.strictEqual(err.code, code, JSON.stringify(options));
    assert(err.message.includes(part), err.message);
    return true;
  });
}
// What is accepted: the limits, NaN and undefined as defaults, windowBits 0 for the
// decompressors that read it from the header.
zlib.createDeflate({ chunkSize: 64, level: NaN, memLevel: undefined, strategy: 4 }).close();
for (const name of ['createInflate', 'createGunzip', 'createUnzip']) {
  zlib[name]({ windowBits: 0 }).close();
  zlib[name]({ windowBits: null }).close();
}
assert.throws(() => zlib.createInflateRaw({ windowBits: 0 }), { code: 'ERR_OUT_OF_RANGE' });
zlib.createDeflate({ dictionary: new ArrayBuffer(4) }).close();

// A raw deflater asked for windowBits 8 uses 9, and says so in the caller's options.
const raw = { windowBits: 8 };
const deflateRaw = zlib.createDeflateRaw(raw);
assert.strictEqual(raw.windowBits, 9);
deflateRaw.close();
assert(zlib.inflateRawSync(zlib.deflateRawSync('abc', { windowBits: 8 })).equals(
  Buffer.from('abc')));

// Object-mode and encoding options cannot turn the stream away from bytes.
const inflate = zlib.createInflate({ objectMode: true, encoding: 'hex' });
assert.strictEqual(inflate._readableState.objectMode, false);
inflate.close();

// flush values outside 0..5 are the caller's error, never the binding's abort.
{
  const z = zlib.createDeflate();
  assert.throws(() => z.flush(6), {
    code: 'ERR_OUT_OF_RANGE',
    message: 'The value of "kind" is out of range. It must be >= 0 and <= 5. Received 6',
  });
  assert.throws(() => z.flush('full'), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => z._processChunk(Buffer.from('x'), 7), { code: 'ERR_OUT_OF_RANGE' });
  assert.throws(() => z._processChunk(Buffer.from('x'), {}, () => {}),
                { code: 'ERR_INVALID_ARG_TYPE' });
  // A synchronous step while an asynchronous write is on the thread pool is refused.
  z.write(Buffer.alloc(100000));
  assert.throws(() => z._processChunk(Buffer.from('x'), zlib.constants.Z_FINISH),
                { code: 'ERR_ASSERTION', message: 'zlib write in progress' });
  z.close();
  assert.throws(() => z.reset(), { code: 'ERR_ASSERTION', message: 'zlib binding closed' });
  assert.strictEqual(z._closed, true);
}
// _processChunk's synchronous form returns the chunk's output and ends the stream.
{
  const z = zlib.createDeflate();
  const out = z._processChunk(Buffer.from('sync chunk'), zlib.constants.Z_FINISH);
  assert(zlib.inflateSync(out).equals(Buffer.from('sync chunk')));
  assert.strictEqual(z._closed, true);
}

// The result codes, both ways round, frozen; the constants table.
assert.strictEqual(zlib.codes.Z_DATA_ERROR, -3);
assert.strictEqual(zlib.codes['-3'], 'Z_DATA_ERROR');
assert.strictEqual(zlib.codes[2], 'Z_NEED_DICT');
assert(Object.isFrozen(zlib.codes));
for (const [name, value] of Object.entries(zlib.codes)) {
  if (typeof value === 'number') assert.strictEqual(zlib.codes[value], name);
}
assert.strictEqual(Object.keys(zlib.codes).length, 18);
assert.strictEqual(zlib.constants, process.binding('constants').zlib);
assert.strictEqual(zlib.constants.Z_BLOCK, 5);
assert.strictEqual(process.binding('zlib').ZLIB_VERSION.split('.')[0], '1');

// The constants also stand on the module itself, read-only, last and in the table's order; a
// level given that way is the one asked for.
const names = Object.keys(zlib.constants);
const keys = Object.keys(zlib);
assert.deepStrictEqual(keys.slice(-names.length), names);
assert.strictEqual(keys[keys.length - names.length - 1], 'codes');
for (const name of names) {
  assert.deepStrictEqual(Object.getOwnPropertyDescriptor(zlib, name),
                         { value: zlib.constants[name], writable: false, enumerable: true,
                           configurable: false }, name);
}
const plain = Buffer.from('words that compress well '.repeat(40));
assert(zlib.deflateSync(plain, { level: zlib.Z_NO_COMPRESSION }).length > plain.length);
