'use strict';

// Hash and Hmac: digests fed by update or as Transform streams (the digest is their one
// output chunk).

const { Hash: _Hash, Hmac: _Hmac } = process.binding('crypto');
const {
  ERR_CRYPTO_HASH_DIGEST_NO_UTF16,
  ERR_CRYPTO_HASH_FINALIZED,
  ERR_CRYPTO_HASH_UPDATE_FAILED,
  ERR_INVALID_ARG_TYPE,
} = require('internal/errors').codes;
const { Buffer } = require('buffer');
const { getDefaultEncoding, toBuf } = require('internal/crypto/util');
const LazyTransform = require('internal/streams/lazy_transform');
const { normalizeEncoding } = require('internal/util');
const { isArrayBufferView } = require('internal/util/types');
const { validateString } = require('internal/validators');
const { inherits } = require('util');

const kFinalized = Symbol('kFinalized');

function Hash(algorithm, options) {
  if (!(this instanceof Hash)) return new Hash(algorithm, options);
  validateString(algorithm, 'algorithm');
  this._handle = new _Hash(algorithm);
  this[kFinalized] = false;
  LazyTransform.call(this, options);
}

inherits(Hash, LazyTransform);

Hash.prototype._transform = function _transform(chunk, encoding, callback) {
  if (!this._handle.update(chunk, encoding)) return callback(new ERR_CRYPTO_HASH_UPDATE_FAILED());
  callback();
};

// The digest is given once: a later digest() answers as after any other.
Hash.prototype._flush = function _flush(callback) {
  this.push(this._handle.digest());
  this[kFinalized] = true;
  callback();
};

Hash.prototype.update = function update(data, encoding) {
  if (this[kFinalized]) throw new ERR_CRYPTO_HASH_FINALIZED();
  if (typeof data !== 'string' && !isArrayBufferView(data)) {
    throw new ERR_INVALID_ARG_TYPE('data', ['string', 'TypedArray', 'DataView'], data);
  }
  if (!this._handle.update(data, encoding || getDefaultEncoding())) {
    throw new ERR_CRYPTO_HASH_UPDATE_FAILED();
  }
  return this;
};

// The output encoding as a string; UTF-16 cannot hold arbitrary bytes.
function digestEncoding(outputEncoding) {
  outputEncoding = `${outputEncoding || getDefaultEncoding()}`;
  if (normalizeEncoding(outputEncoding) === 'utf16le') throw new ERR_CRYPTO_HASH_DIGEST_NO_UTF16();
  return outputEncoding;
}

Hash.prototype.digest = function digest(outputEncoding) {
  if (this[kFinalized]) throw new ERR_CRYPTO_HASH_FINALIZED();
  const result = this._handle.digest(digestEncoding(outputEncoding));
  this[kFinalized] = true;
  return result;
};

function Hmac(hmac, key, options) {
  if (!(this instanceof Hmac)) return new Hmac(hmac, key, options);
  validateString(hmac, 'hmac');
  if (typeof key !== 'string' && !isArrayBufferView(key)) {
    throw new ERR_INVALID_ARG_TYPE('key', ['string', 'TypedArray', 'DataView'], key);
  }
  this._handle = new _Hmac();
  this._handle.init(hmac, toBuf(key));
  this[kFinalized] = false;
  LazyTransform.call(this, options);
}

inherits(Hmac, LazyTransform);

Hmac.prototype.update = Hash.prototype.update;

// A second digest gives the empty result instead of an error.
Hmac.prototype.digest = function digest(outputEncoding) {
  outputEncoding = digestEncoding(outputEncoding);
  if (this[kFinalized]) {
    const empty = Buffer.alloc(0);
    return outputEncoding === 'buffer' ? empty : empty.toString(outputEncoding);
  }
  this[kFinalized] = true;
  return this._handle.digest(outputEncoding);
};

Hmac.prototype._flush = Hash.prototype._flush;
Hmac.prototype._transform = Hash.prototype._transform;

module.exports = { Hash, Hmac };
