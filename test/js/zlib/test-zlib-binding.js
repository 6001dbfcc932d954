'use strict';
// The binding under the module: results at the result array's own offset, operations that
// wait for a write on the thread pool (close, reset, params), the unzip header detection
// across writes, and the ZLIB async resource.
const assert = require('assert');
const async_hooks = require('async_hooks');
const zlib = require('zlib');
const { Zlib } = process.binding('zlib');
const { DEFLATE, INFLATE, GZIP, UNZIP, Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FINISH } = zlib.constants;

const types = [];
async_hooks.createHook({ init(id, type) { types.push(type); } }).enable();

// A binding object with its result array inside a larger one, at an offset.
function make(mode, onWrite) {
  const handle = new Zlib(mode);
  const backing = new Uint32Array(6).fill(0xdead);
  const result = new Uint32Array(backing.buffer, 8, 2);
  handle.onerror = (message, errno) => { throw new Error(`${message} (${errno})`); };
  assert.strictEqual(handle.init(15, 6, 8, 0, result, onWrite || (() => {}), undefined), true);
  return { handle, backing, result };
}

const input = Buffer.from('binding level text '.repeat(2000));
const steps = [];
const next = () => steps.length && steps.shift()();

// writeSync: [output space left, input left] land in the view's own two elements.
{
  const { handle, backing, result } = make(DEFLATE);
  const out = Buffer.alloc(100);
  handle.writeSync(Z_NO_FLUSH, input, 0, input.length, out, 0, out.length);
  assert.strictEqual(result[1] < input.length, true);
  assert.deepStrictEqual([backing[0], backing[1], backing[4], backing[5]],
                         [0xdead, 0xdead, 0xdead, 0xdead]);
  handle.close();
  handle.close();  // a second close only reports memory
}

// close() during an asynchronous write: the write's callback still runs, then the stream
// is freed; a reset and a parameter change asked for meanwhile wait for the write as well.
steps.push(() => {
  const out = Buffer.alloc(64 * 1024);
  let calls = 0;
  const { handle, result } = make(DEFLATE, () => {
    calls++;
    assert(result[0] < out.length);
    setImmediate(() => {
      assert.strictEqual(calls, 1);
      // Closed: the stream is gone, and what is left of the object stays harmless.
      handle.reset();
      handle.close();
      next();
    });
  });
  handle.write(Z_SYNC_FLUSH, input, 0, input.length, out, 0, out.length);
  handle.reset();
  handle.params(1, 0);
  handle.close();
});

// A stream closed while its write runs hears nothing of that write's failure: it has no
// 'error' listener left to need one.
steps.push(() => {
  const inflate = zlib.createInflate();
  inflate.write(Buffer.from('not zlib data at all, and long enough to matter'.repeat(100)));
  inflate.close(() => setImmediate(next));
});

// A reset while the write runs takes effect after it: the next write starts a new stream.
steps.push(() => {
  const out = Buffer.alloc(64 * 1024);
  const { handle, result } = make(DEFLATE, () => {
    if (!handle.second) {
      handle.second = true;
      const firstLength = out.length - result[0];
      assert(zlib.inflateSync(out.slice(0, firstLength), { finishFlush: Z_SYNC_FLUSH })
        .equals(input));
      handle.write(Z_FINISH, input, 0, input.length, out, 0, out.length);
      return;
    }
    // A fresh stream: its output decodes on its own.
    assert(zlib.inflateSync(out.slice(0, out.length - result[0])).equals(input));
    handle.close();
    next();
  });
  handle.write(Z_SYNC_FLUSH, input, 0, input.length, out, 0, out.length);
  handle.reset();
});

// unzip finds gzip by its two magic bytes even when they come in separate writes; anything
// else after 0x1f is zlib format.
steps.push(() => {
  const gz = zlib.gzipSync('split header');
  const stream = zlib.createUnzip();
  const out = [];
  stream.on('data', (c) => out.push(c));
  stream.on('end', () => {
    assert.strictEqual(Buffer.concat(out).toString(), 'split header');
    next();
  });
  stream.write(gz.slice(0, 1));
  stream.write(gz.slice(1, 2));
  stream.end(gz.slice(2));
});
steps.push(() => {
  // 0x78 0x9c is a zlib header; 0x1f first is no zlib header, so detection says zlib and
  // the engine refuses the byte.
  const handle = new Zlib(UNZIP);
  const result = new Uint32Array(2);
  let error = null;
  handle.onerror = (message, errno) => { error = [message, errno]; };
  handle.init(15, -1, 8, 0, result, () => {}, undefined);
  const out = Buffer.alloc(100);
  handle.writeSync(Z_NO_FLUSH, Buffer.from([0x1f]), 0, 1, out, 0, out.length);
  assert.strictEqual(error, null);
  handle.writeSync(Z_FINISH, Buffer.from([0x00, 0x01]), 0, 2, out, 0, out.length);
  assert.strictEqual(error[1], zlib.codes.Z_DATA_ERROR);
  assert.strictEqual(zlib.unzipSync(zlib.deflateSync('zlib form')).toString(), 'zlib form');
  next();
});

// windowBits 0 is for the decompressors that read it from the header.
steps.push(() => {
  for (const mode of [INFLATE, UNZIP, zlib.constants.GUNZIP]) {
    const handle = new Zlib(mode);
    assert(handle.init(0, -1, 8, 0, new Uint32Array(2), () => {}, undefined));
    handle.close();
  }
  assert(types.includes('ZLIB'));
  assert.strictEqual(typeof new Zlib(GZIP).getAsyncId(), 'number');
  console.log('binding steps done');
});

next();
