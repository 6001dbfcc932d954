'use strict';
// A write whose output fills many chunks: the stream hands out the same chunks, with the same
// bytesWritten at each, as a chunk-at-a-time loop over the bare binding; input in several
// writes comes out in output buffers of the stream's chunk size, none used twice; a close, a
// reset or corrupt input in the middle of such a write acts where it happens; and the output
// of a deferred change of parameters reaches the owner.
const assert = require('assert');
const zlib = require('zlib');
const { Zlib } = process.binding('zlib');
const { GUNZIP, INFLATE, DEFLATE, Z_NO_FLUSH, Z_FINISH } = zlib.constants;

const text = Buffer.from(Array.from({ length: 30000 }, (_, i) => `line ${i * 7919 % 10007}\n`)
  .join(''));
const gz = zlib.gzipSync(text);
const deflated = zlib.deflateSync(text);
const steps = [];
const next = () => steps.length && steps.shift()();

// [chunk length, input consumed so far] for each output chunk of `input` written, then
// finished by an empty write, through the binding one asynchronous write at a time (with a
// two-element result array), each write's output going on in the last chunk's space.
function bindingChunks(mode, input, chunkSize, done) {
  const handle = new Zlib(mode);
  const result = new Uint32Array(2);
  const pieces = [[input, Z_NO_FLUSH], [Buffer.alloc(0), Z_FINISH]];
  const seen = [];
  let out = Buffer.allocUnsafe(chunkSize);
  let outOff = 0;
  let piece, flush, inOff;
  let before = 0;
  const write = (avail) => handle.write(flush, piece, inOff, avail, out, outOff, chunkSize - outOff);
  const start = () => {
    [piece, flush] = pieces.shift();
    inOff = 0;
    write(piece.length);
  };
  handle.onerror = (message) => assert.fail(message);
  handle.init(15, 6, 8, 0, result, () => {
    const produced = chunkSize - outOff - result[0];
    inOff = piece.length - result[1];
    if (produced > 0) seen.push([produced, before + inOff]);
    outOff += produced;
    if (result[0] === 0 || outOff >= chunkSize) {
      out = Buffer.allocUnsafe(chunkSize);
      outOff = 0;
    }
    if (result[0] === 0) return write(result[1]);
    before += piece.length;
    if (pieces.length) return start();
    handle.close();
    done(seen);
  }, undefined);
  start();
}

// The stream's chunks match, for decompression and compression, small and default chunks.
for (const [make, mode, input, chunkSize] of [
  [zlib.createGunzip, GUNZIP, gz, 1024],
  [zlib.createGunzip, GUNZIP, gz, 16 * 1024],
  [zlib.createInflate, INFLATE, deflated, 4096],
  [zlib.createDeflate, DEFLATE, text, 64],
]) {
  steps.push(() => bindingChunks(mode, input, chunkSize, (expected) => {
    const stream = make({ chunkSize });
    const seen = [];
    stream.on('data', (chunk) => seen.push([chunk.length, stream.bytesWritten]));
    stream.on('end', () => {
      assert.deepStrictEqual(seen, expected, `${make.name} chunkSize ${chunkSize}`);
      next();
    });
    stream.write(input, () => stream.end());
  }));
}

// Input in several writes: each chunk is a view of an output buffer of its own (of chunkSize
// bytes), chunks of one buffer follow each other in it, and chunks kept while later output is
// made keep their bytes.
for (const chunkSize of [16 * 1024, 64 * 1024, 1024]) {
  steps.push(() => {
    const stream = zlib.createGunzip({ chunkSize });
    const chunks = [];
    stream.on('data', (chunk) => chunks.push(chunk));
    stream.on('end', () => {
      assert(Buffer.concat(chunks).equals(text), `chunkSize ${chunkSize}`);
      let previous = null;
      for (const chunk of chunks) {
        if (chunkSize >= Buffer.poolSize >>> 1) {
          assert.strictEqual(chunk.buffer.byteLength, chunkSize);
        }
        if (previous !== null && previous.buffer === chunk.buffer) {
          assert.strictEqual(chunk.byteOffset, previous.byteOffset + previous.length);
        } else if (chunkSize >= Buffer.poolSize >>> 1) {
          assert.strictEqual(chunk.byteOffset, 0);
          assert(chunks.filter((c) => c.buffer === chunk.buffer)[0] === chunk,
                 'an output buffer used again');
        }
        previous = chunk;
      }
      next();
    });
    const step = Math.ceil(gz.length / 5);
    for (let offset = 0; offset < gz.length; offset += step) {
      stream.write(gz.subarray(offset, offset + step));
    }
    stream.end();
  });
}

// close() from the third 'data': no chunk after it, and no error.
steps.push(() => {
  const stream = zlib.createGunzip({ chunkSize: 1024 });
  let chunks = 0;
  stream.on('data', () => {
    if (++chunks === 3) stream.close();
  });
  stream.on('error', assert.fail);
  stream.on('close', () => {
    setImmediate(() => {
      assert.strictEqual(chunks, 3);
      next();
    });
  });
  stream.write(gz);
});

// reset() from the second 'data' of a decompression: the rest of the input then meets a
// fresh stream, which takes it for a bad header.
steps.push(() => {
  const stream = zlib.createInflate({ chunkSize: 1024 });
  let chunks = 0;
  stream.on('data', () => {
    if (++chunks === 2) stream.reset();
  });
  stream.on('error', (err) => {
    assert.strictEqual(err.code, 'Z_DATA_ERROR');
    assert.strictEqual(chunks, 2);
    next();
  });
  stream.write(deflated);
});

// Corrupt bytes halfway into the input: the chunks before them come out, then the error.
steps.push(() => {
  const bad = Buffer.from(deflated);
  bad.fill(0xff, bad.length >> 1, (bad.length >> 1) + 64);
  const stream = zlib.createInflate({ chunkSize: 1024 });
  const out = [];
  stream.on('data', (chunk) => out.push(chunk));
  stream.on('error', (err) => {
    assert.strictEqual(err.code, 'Z_DATA_ERROR');
    const got = Buffer.concat(out);
    // What the corrupt bytes decode to before they fail is nobody's text.
    assert(got.length > 4096);
    assert(got.subarray(0, 4096).equals(text.subarray(0, 4096)));
    next();
  });
  stream.write(bad);
});

// A change of parameters asked for while a write is on the pool runs when it returns, and the
// output it flushes counts as that write's.
steps.push(() => {
  const handle = new Zlib(DEFLATE);
  const result = new Uint32Array(2);
  const out = Buffer.alloc(text.length * 2);
  let outOff = 0;
  let finished = false;
  handle.onerror = (message) => assert.fail(message);
  handle.init(15, 6, 8, 0, result, () => {
    outOff = out.length - result[0];
    if (finished) {
      handle.close();
      assert(zlib.inflateSync(out.subarray(0, outOff)).equals(text));
      return next();
    }
    finished = true;
    handle.write(Z_FINISH, text, text.length, 0, out, outOff, out.length - outOff);
  }, undefined);
  handle.write(Z_NO_FLUSH, text, 0, text.length, out, 0, out.length);
  handle.params(1, 0);
});

next();
process.on('exit', () => assert.strictEqual(steps.length, 0));
