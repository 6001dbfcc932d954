'use strict';
// Every class pair, in the one-call forms (sync and async) and as streams fed in pieces, on
// inputs from empty to larger than several output chunks.
const assert = require('assert');
const noise = (() => {
  // Bytes that do not compress, without the crypto module.
  let seed = 7;
  return (n) => {
    const b = Buffer.alloc(n);
    for (let i = 0; i < n; i++) b[i] = (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
    return b;
  };
})();
const zlib = require('zlib');

const inputs = [
  Buffer.alloc(0),
  Buffer.from('a'),
  Buffer.from('compressible text '.repeat(5000)),
  noise(100000),
];
const pairs = [
  ['deflate', 'inflate'], ['deflate', 'unzip'], ['gzip', 'gunzip'], ['gzip', 'unzip'],
  ['deflateRaw', 'inflateRaw'],
];
const factory = (name) => `create${name[0].toUpperCase()}${name.slice(1)}`;

let pending = 0;
function done() {
  if (--pending === 0) console.log('all round trips done');
}

for (const input of inputs) {
  for (const [pack, unpack] of pairs) {
    const what = `${pack}/${unpack} of ${input.length} bytes`;
    const packed = zlib[`${pack}Sync`](input);
    assert(packed.length > 0, `${what}: an empty input still makes a complete stream`);
    assert(zlib[`${unpack}Sync`](packed).equals(input), `${what} (sync)`);

    pending++;
    zlib[pack](input, (err, async) => {
      assert.ifError(err);
      assert(async.equals(packed), `${what}: async output is the sync output`);
      zlib[unpack](async, (err, back) => {
        assert.ifError(err);
        assert(back.equals(input), `${what} (async)`);
        done();
      });
    });

    // Small output chunks: one written chunk comes out as several pushes.
    pending++;
    const packer = zlib[factory(pack)]({ chunkSize: 64 });
    const unpacker = zlib[factory(unpack)]();
    const out = [];
    let pushes = 0;
    packer.on('data', () => pushes++);
    packer.pipe(unpacker).on('data', (c) => out.push(c)).on('end', () => {
      assert(Buffer.concat(out).equals(input), `${what} (stream)`);
      if (input.length > 1000) assert(pushes > 2, `${what}: ${pushes} pushes`);
      assert.strictEqual(unpacker.bytesWritten, packed.length);
      assert.strictEqual(unpacker.bytesRead, unpacker.bytesWritten);
      assert.strictEqual(packer.bytesWritten, input.length);
      done();
    });
    for (let at = 0; at < input.length; at += 7777) packer.write(input.slice(at, at + 7777));
    packer.end();
  }
}

// Input kinds: typed arrays, DataViews and ArrayBuffers are read in place; strings as UTF-8.
const text = 'h\u00e9llo w\u00f6rld';
const utf8 = Buffer.from(text);
for (const input of [text, new Uint8Array(utf8), new DataView(utf8.buffer, utf8.byteOffset,
                                                              utf8.length),
  utf8.buffer.slice(utf8.byteOffset, utf8.byteOffset + utf8.length)]) {
  assert(zlib.inflateSync(zlib.deflateSync(input)).equals(utf8));
}
assert.throws(() => zlib.deflateSync(42), {
  code: 'ERR_INVALID_ARG_TYPE',
  message: 'The "buffer" argument must be one of type string, Buffer, TypedArray, DataView, or ' +
           'ArrayBuffer. Received type number',
});

// { info: true } hands back the engine as well.
const { buffer, engine } = zlib.gzipSync('x', { info: true });
assert(zlib.gunzipSync(buffer).equals(Buffer.from('x')));
assert(engine instanceof zlib.Gzip && engine._closed);
