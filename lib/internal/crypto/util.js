'use strict';

// What the crypto classes share: the module-wide default encoding, byte conversion, the
// cached name lists, engine selection and the constant-time comparison.

const {
  getCiphers: _getCiphers,
  getCurves: _getCurves,
  getHashes: _getHashes,
  setEngine: _setEngine,
  timingSafeEqual: _timingSafeEqual,
} = process.binding('crypto');
const { ENGINE_METHOD_ALL } = process.binding('constants').crypto;
const {
  ERR_CRYPTO_ENGINE_UNKNOWN,
  ERR_CRYPTO_TIMING_SAFE_EQUAL_LENGTH,
  ERR_INVALID_ARG_TYPE,
} = require('internal/errors').codes;
const { Buffer } = require('buffer');
const { cachedResult, filterDuplicateStrings } = require('internal/util');
const { isArrayBufferView } = require('internal/util/types');

// "buffer": Buffers out, UTF-8 strings in; any other name is the encoding of strings.
let defaultEncoding = 'buffer';

function setDefaultEncoding(value) {
  defaultEncoding = value;
}

function getDefaultEncoding() {
  return defaultEncoding;
}

// Strings become Buffers in the encoding ("buffer" or none: UTF-8); anything else stays.
function toBuf(value, encoding) {
  if (typeof value === 'string') {
    if (encoding === 'buffer' || !encoding) encoding = 'utf8';
    return Buffer.from(value, encoding);
  }
  return value;
}

function validateArrayBufferView(value, name) {
  value = toBuf(value);
  if (!isArrayBufferView(value)) {
    throw new ERR_INVALID_ARG_TYPE(name, ['string', 'Buffer', 'TypedArray', 'DataView'], value);
  }
  return value;
}

// OpenSSL lists aliases beside names, some differing only in case.
const getCiphers = cachedResult(() => filterDuplicateStrings(_getCiphers()));
const getHashes = cachedResult(() => filterDuplicateStrings(_getHashes()));
const getCurves = cachedResult(() => filterDuplicateStrings(_getCurves()));

function setEngine(id, flags) {
  if (typeof id !== 'string') throw new ERR_INVALID_ARG_TYPE('id', 'string', id);
  if (flags && typeof flags !== 'number') throw new ERR_INVALID_ARG_TYPE('flags', 'number', flags);
  flags = flags >>> 0;
  // No flags mean every kind of method.
  if (flags === 0) flags = ENGINE_METHOD_ALL;
  if (!_setEngine(id, flags)) throw new ERR_CRYPTO_ENGINE_UNKNOWN(id);
}

function timingSafeEqual(buf1, buf2) {
  if (!isArrayBufferView(buf1)) {
    throw new ERR_INVALID_ARG_TYPE('buf1', ['Buffer', 'TypedArray', 'DataView'], buf1);
  }
  if (!isArrayBufferView(buf2)) {
    throw new ERR_INVALID_ARG_TYPE('buf2', ['Buffer', 'TypedArray', 'DataView'], buf2);
  }
  if (buf1.byteLength !== buf2.byteLength) throw new ERR_CRYPTO_TIMING_SAFE_EQUAL_LENGTH();
  return _timingSafeEqual(buf1, buf2);
}

module.exports = {
  validateArrayBufferView,
  getCiphers,
  getCurves,
  getDefaultEncoding,
  getHashes,
  setDefaultEncoding,
  setEngine,
  timingSafeEqual,
  toBuf,
};
