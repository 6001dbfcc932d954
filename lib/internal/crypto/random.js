'use strict';

// randomBytes, randomFill and randomFillSync: the binding fills the bytes on the calling
// thread, or on the thread pool when a callback is given.

const { AsyncWrap, Providers } = process.binding('async_wrap');
const { randomBytes: _randomBytes } = process.binding('crypto');
const {
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_CALLBACK,
  ERR_OUT_OF_RANGE,
} = require('internal/errors').codes;
const { Buffer, kMaxLength } = require('buffer');
const { isArrayBufferView } = require('internal/util/types');

const kMaxUint32 = 2 ** 32 - 1;
const kMaxPossibleLength = Math.min(kMaxLength, kMaxUint32);

// Offsets and sizes count elements of the view; the binding counts bytes.
function assertOffset(offset, elementSize, length) {
  if (typeof offset !== 'number') throw new ERR_INVALID_ARG_TYPE('offset', 'number', offset);
  offset *= elementSize;
  const maxLength = Math.min(length, kMaxPossibleLength);
  if (Number.isNaN(offset) || offset > maxLength || offset < 0) {
    throw new ERR_OUT_OF_RANGE('offset', `>= 0 && <= ${maxLength}`, offset);
  }
  return offset >>> 0;
}

function assertSize(size, elementSize, offset, length) {
  if (typeof size !== 'number') throw new ERR_INVALID_ARG_TYPE('size', 'number', size);
  size *= elementSize;
  if (Number.isNaN(size) || size > kMaxPossibleLength || size < 0) {
    throw new ERR_OUT_OF_RANGE('size', `>= 0 && <= ${kMaxPossibleLength}`, size);
  }
  if (size + offset > length) {
    throw new ERR_OUT_OF_RANGE('size + offset', `<= ${length}`, size + offset);
  }
  return size >>> 0;
}

function elementSizeOf(view) {
  return view.BYTES_PER_ELEMENT || 1;
}

function handleError(error, buf) {
  if (error) throw error;
  return buf;
}

// Starts the asynchronous fill; the closure keeps the view alive while the job runs.
function fillAsync(buf, offset, size, callback) {
  const wrap = new AsyncWrap(Providers.RANDOMBYTESREQUEST);
  wrap.ondone = (error) => {
    if (error) return callback.call(wrap, error);
    callback.call(wrap, null, buf);
  };
  _randomBytes(buf, offset, size, wrap);
}

function randomBytes(size, callback) {
  size = assertSize(size, 1, 0, Infinity);
  if (callback !== undefined && typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();
  const buf = Buffer.alloc(size);
  if (callback === undefined) return handleError(_randomBytes(buf, 0, size), buf);
  fillAsync(buf, 0, size, callback);
}

function validateView(buf) {
  if (!isArrayBufferView(buf)) throw new ERR_INVALID_ARG_TYPE('buf', 'ArrayBufferView', buf);
}

function randomFillSync(buf, offset = 0, size) {
  validateView(buf);
  const elementSize = elementSizeOf(buf);
  offset = assertOffset(offset, elementSize, buf.byteLength);
  if (size === undefined) {
    size = buf.byteLength - offset;
  } else {
    size = assertSize(size, elementSize, offset, buf.byteLength);
  }
  return handleError(_randomBytes(buf, offset, size), buf);
}

function randomFill(buf, offset, size, callback) {
  validateView(buf);
  const elementSize = elementSizeOf(buf);
  if (typeof offset === 'function') {
    callback = offset;
    offset = 0;
    size = undefined;
  } else if (typeof size === 'function') {
    callback = size;
    size = undefined;
  } else if (typeof callback !== 'function') {
    throw new ERR_INVALID_CALLBACK();
  }
  offset = assertOffset(offset, elementSize, buf.byteLength);
  if (size === undefined) {
    size = buf.byteLength - offset;
  } else {
    size = assertSize(size, elementSize, offset, buf.byteLength);
  }
  fillAsync(buf, offset, size, callback);
}

module.exports = { randomBytes, randomFill, randomFillSync };
