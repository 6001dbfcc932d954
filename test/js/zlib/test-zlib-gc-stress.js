'use strict';
// Env: ZELK_GC_STRESS=1
// Asynchronous writes from and into views of 96 bytes or less, whose bytes the engine keeps
// inside the objects, while the collector runs at every turn: the pool thread must read and
// write where the bytes are.
const assert = require('assert');
const zlib = require('zlib');
const { Zlib } = process.binding('zlib');
const { DEFLATE, Z_SYNC_FLUSH, Z_FINISH } = zlib.constants;

function small(length, seed) {
  const view = new Uint8Array(length);
  for (let i = 0; i < length; i++) view[i] = (seed * 31 + i * 7) & 0xff;
  return view;
}

// Through the binding: fresh small input and output views for every write.
const written = [];
const produced = [];
const handle = new Zlib(DEFLATE);
const result = new Uint32Array(2);
let writes = 0;
let out;
// The caller keeps the views of a write in progress alive, as the stream does.
let input;
function writeNext() {
  const last = writes === 300;
  input = last ? small(0, 0) : small(80, writes);
  written.push(Buffer.from(input));
  out = new Uint8Array(96);
  handle.write(last ? Z_FINISH : Z_SYNC_FLUSH, input, 0, input.length, out, 0, out.length);
  writes++;
}
handle.onerror = (message) => { throw new Error(message); };
handle.init(15, 6, 8, 0, result, function afterWrite() {
  produced.push(Buffer.from(out.subarray(0, out.length - result[0])));
  const garbage = [];
  for (let i = 0; i < 50; i++) garbage.push({ i, view: new Uint8Array(40) });
  if (result[0] === 0) {
    // The output view was full: the same input goes on into a fresh one.
    out = new Uint8Array(96);
    const rest = input = written[written.length - 1];
    const offset = rest.length - result[1];
    handle.write(writes > 300 ? Z_FINISH : Z_SYNC_FLUSH, rest, offset, result[1], out, 0,
                 out.length);
    return;
  }
  if (writes <= 300) return writeNext();
  handle.close();
  assert(zlib.inflateSync(Buffer.concat(produced)).equals(Buffer.concat(written)));
  streamed();
}, undefined);
writeNext();

// Through a stream with a small output chunk: many small writes, many small pushes.
function streamed() {
  const deflate = zlib.createDeflate({ chunkSize: 64 });
  const chunks = [];
  const inputs = [];
  deflate.on('data', (c) => chunks.push(c));
  deflate.on('end', () => {
    assert(zlib.inflateSync(Buffer.concat(chunks)).equals(Buffer.concat(inputs)));
    console.log('small views done');
  });
  for (let i = 0; i < 500; i++) {
    const view = small(1 + (i % 96), i);
    inputs.push(Buffer.from(view));
    deflate.write(view);
  }
  deflate.end();
}
