// The cases of the buffer addon, run as they are and again under the collector stress mode.
'use strict';
const assert = require('assert');
const { addon, status } = require('./addons');

const b = require(addon('zapi_buffers'));

const turn = () => new Promise((resolve) => setImmediate(resolve));
const bytes = (view) => Array.from(new Uint8Array(view.buffer, view.byteOffset, view.byteLength));

async function collectUntil(done, what) {
  for (let i = 0; i < 20 && !done(); i++) {
    gc();
    await turn();
  }
  assert(done(), what);
}

function buffers() {
  const [made, buf] = b.buffer(6);
  assert.strictEqual(made, status.ok);
  assert(Buffer.isBuffer(buf));
  assert.strictEqual(buf.toString('latin1', 0, 4), 'zzzz');
  assert.strictEqual(b.buffer(0)[1].length, 0);
  assert.deepStrictEqual(b.buffer(2 ** 31), [status.generic_failure, undefined]);

  const [copied, copy] = b.copy('hello');
  assert.strictEqual(copied, status.ok);
  assert.strictEqual(copy.toString(), 'Cello');

  // The data pointer and length of any view, at its offset.
  const big = Buffer.from('abcdefgh').subarray(3, 6);
  assert.deepStrictEqual(b.info(big), [status.ok, 3, 'd'.charCodeAt(0)]);
  assert.deepStrictEqual(b.info(new Uint16Array([258, 3]).subarray(1)), [status.ok, 2, 3]);
  assert.deepStrictEqual(b.info({}), [status.invalid_arg, 0]);
  assert.deepStrictEqual(['buffer', 'arraybuffer', 'typedarray', 'dataview']
    .map((kind) => b.is(kind, new DataView(new ArrayBuffer(1)))), [true, false, false, true]);
  assert.deepStrictEqual(['buffer', 'arraybuffer', 'typedarray', 'dataview']
    .map((kind) => b.is(kind, new ArrayBuffer(1))), [false, true, false, false]);
}

function arrayBuffers() {
  const [made, ab] = b.arrayBuffer(16);
  assert.strictEqual(made, status.ok);
  assert.strictEqual(new Uint8Array(ab)[0], 7);
  assert.deepStrictEqual(b.arrayBufferInfo(ab), [status.ok, 16, 7]);
  assert.deepStrictEqual(b.arrayBufferInfo(new Uint8Array(1)), [status.invalid_arg, 0]);
  const external = b.externalArrayBuffer(1, 32);
  assert.strictEqual(external.byteLength, 32);
  assert.strictEqual(new Uint8Array(external)[0], 9);
}

function typedArrays() {
  const ab = new ArrayBuffer(8);
  new Uint8Array(ab).set([1, 2, 3, 4, 5, 6, 7, 8]);
  const [made, view] = b.typedArray(5 /* int32 */, 1, ab, 4);
  assert.strictEqual(made, status.ok);
  assert(view instanceof Int32Array);
  assert.deepStrictEqual(b.typedArrayInfo(view),
                         { type: 5, length: 1, offset: 4, buffer: ab, first: 5 });
  assert.strictEqual(b.typedArrayInfo(new BigUint64Array(1)).type, 10);
  assert.strictEqual(b.typedArrayInfo(new Uint8ClampedArray(1)).type, 2);

  // Misaligned starts and views past the buffer are RangeErrors with codes.
  const rangeCases = [
    [5, 1, 2, 'ERR_ZAPI_INVALID_TYPEDARRAY_ALIGNMENT',
      'start offset of Int32Array should be a multiple of 4'],
    [8, 1, 4, 'ERR_ZAPI_INVALID_TYPEDARRAY_ALIGNMENT',
      'start offset of Float64Array should be a multiple of 8'],
    [1, 9, 0, 'ERR_ZAPI_INVALID_TYPEDARRAY_LENGTH', 'Invalid typed array length'],
    [1, 1, 9, 'ERR_ZAPI_INVALID_TYPEDARRAY_LENGTH', 'Invalid typed array length'],
    // Lengths whose byte count would wrap around to a small number.
    [8, 2n ** 61n + 1n, 0, 'ERR_ZAPI_INVALID_TYPEDARRAY_LENGTH', 'Invalid typed array length'],
    [1, 2n ** 64n - 4n, 4, 'ERR_ZAPI_INVALID_TYPEDARRAY_LENGTH', 'Invalid typed array length'],
  ];
  for (const [type, length, offset, code, message] of rangeCases) {
    const [got, error] = b.typedArray(type, length, ab, offset);
    assert.strictEqual(got, status.generic_failure, `${type} ${length} ${offset}`);
    assert(error instanceof RangeError);
    assert.strictEqual(error.code, code);
    assert.strictEqual(error.message, message);
    assert.strictEqual(error.name, `RangeError [${code}]`);
  }
  assert.deepStrictEqual(b.typedArray(11, 1, ab, 0), [status.invalid_arg, undefined]);
  assert.deepStrictEqual(b.typedArray(1, 1, new Uint8Array(8), 0), [status.invalid_arg, undefined]);
}

function dataViews() {
  const ab = new ArrayBuffer(8);
  new Uint8Array(ab)[4] = 42;
  const [made, view] = b.dataView(4, ab, 4);
  assert.strictEqual(made, status.ok);
  assert.deepStrictEqual(b.dataViewInfo(view), { length: 4, offset: 4, buffer: ab, first: 42 });
  for (const [length, offset] of [[5, 4], [1, 9], [2n ** 64n - 2n, 4]]) {
    const [got, error] = b.dataView(length, ab, offset);
    assert.strictEqual(got, status.pending_exception, `${length} at ${offset}`);
    assert(error instanceof RangeError);
    assert.strictEqual(error.code, 'ERR_ZAPI_INVALID_DATAVIEW_ARGS');
    assert.strictEqual(error.message, 'byte_offset + byte_length should be less than or equal to ' +
                       'the size in bytes of the array passed in');
  }
}

// External memory goes back to the addon once its Buffer or ArrayBuffer is collected.
async function externals() {
  const kept = b.external(2, 'kept');
  (() => { b.external(3, 'dropped'); b.externalArrayBuffer(4, 8); })();
  gc();
  assert(!b.released().includes(3), 'released inside the collection');
  await collectUntil(() => b.released().includes(3) && b.released().includes(4), 'not released');
  assert.strictEqual(kept.toString(), 'kept');
  assert(!b.released().includes(2));
}

async function all() {
  buffers();
  arrayBuffers();
  typedArrays();
  dataViews();
  await externals();
  // Views made meanwhile by script still read what the addon wrote through their pointers.
  const views = [];
  for (let i = 0; i < 200; i++) views.push(b.buffer(8 + (i % 4))[1]);
  for (const view of views) assert.deepStrictEqual(bytes(view).slice(0, 4), [122, 122, 122, 122]);
}

module.exports = { all };
