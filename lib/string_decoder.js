'use strict';

// Turns a run of byte chunks into strings without splitting a character (or a base64 group)
// between two results. The whole state is a small Buffer that the native decoder reads and
// updates in place: the held-back bytes, how many are missing and held, and the encoding.

const { Buffer } = require('buffer');
const { internalBinding } = require('internal/bootstrap/loaders');
const {
  kIncompleteCharactersStart,
  kIncompleteCharactersEnd,
  kMissingBytes,
  kBufferedBytes,
  kEncodingField,
  kSize,
  decode,
  flush,
  encodings
} = internalBinding('string_decoder');
const { kIsEncodingSymbol, normalizeEncoding: normalizeName } = require('internal/util');
const { ERR_INVALID_ARG_TYPE, ERR_UNKNOWN_ENCODING } = require('internal/errors').codes;

const kNativeDecoder = Symbol('kNativeDecoder');

const encodingsMap = {};
for (let i = 0; i < encodings.length; ++i) encodingsMap[encodings[i]] = i;

// An encoding the buffer module does not know is refused, unless an application replaced
// Buffer.isEncoding with a test that accepts it; such a name decodes as ASCII.
function normalizeEncoding(enc) {
  const nenc = normalizeName(enc);
  if (nenc === undefined) {
    if (Buffer.isEncoding === Buffer[kIsEncodingSymbol] || !Buffer.isEncoding(enc))
      throw new ERR_UNKNOWN_ENCODING(enc);
    return enc;
  }
  return nenc;
}

function StringDecoder(encoding) {
  this.encoding = normalizeEncoding(encoding);
  this[kNativeDecoder] = Buffer.alloc(kSize);
  this[kNativeDecoder][kEncodingField] = encodingsMap[this.encoding] | 0;
}

StringDecoder.prototype.write = function write(buf) {
  if (typeof buf === 'string') return buf;
  if (!ArrayBuffer.isView(buf))
    throw new ERR_INVALID_ARG_TYPE('buf', ['Buffer', 'TypedArray', 'DataView'], buf);
  return decode(this[kNativeDecoder], buf);
};

StringDecoder.prototype.end = function end(buf) {
  let ret = '';
  if (buf !== undefined) ret = this.write(buf);
  if (this[kNativeDecoder][kBufferedBytes] > 0) ret += flush(this[kNativeDecoder]);
  return ret;
};

// Kept for code written against the old decoder: decodes from an offset, forgetting held bytes.
StringDecoder.prototype.text = function text(buf, offset) {
  this[kNativeDecoder][kMissingBytes] = 0;
  this[kNativeDecoder][kBufferedBytes] = 0;
  return this.write(buf.slice(offset));
};

Object.defineProperties(StringDecoder.prototype, {
  lastChar: {
    configurable: true,
    enumerable: true,
    get() {
      return this[kNativeDecoder].subarray(kIncompleteCharactersStart, kIncompleteCharactersEnd);
    }
  },
  lastNeed: {
    configurable: true,
    enumerable: true,
    get() {
      return this[kNativeDecoder][kMissingBytes];
    }
  },
  lastTotal: {
    configurable: true,
    enumerable: true,
    get() {
      return this[kNativeDecoder][kBufferedBytes] + this[kNativeDecoder][kMissingBytes];
    }
  }
});

module.exports = { StringDecoder };
