'use strict';

// PBKDF2-HMAC key derivation, on the thread pool (pbkdf2) or the calling thread
// (pbkdf2Sync).

const { AsyncWrap, Providers } = process.binding('async_wrap');
const { pbkdf2: _pbkdf2 } = process.binding('crypto');
const {
  ERR_CRYPTO_INVALID_DIGEST,
  ERR_CRYPTO_PBKDF2_ERROR,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_CALLBACK,
} = require('internal/errors').codes;
const { Buffer } = require('buffer');
const { getDefaultEncoding, validateArrayBufferView } = require('internal/crypto/util');
const { validateUint32 } = require('internal/validators');

function check(password, salt, iterations, keylen, digest) {
  if (typeof digest !== 'string') {
    if (digest !== null) throw new ERR_INVALID_ARG_TYPE('digest', ['string', 'null'], digest);
    digest = 'sha1';
  }
  password = validateArrayBufferView(password, 'password');
  salt = validateArrayBufferView(salt, 'salt');
  iterations = validateUint32(iterations, 'iterations', false);
  keylen = validateUint32(keylen, 'keylen', false);
  return { password, salt, iterations, keylen, digest };
}

function encodeKey(keybuf, encoding) {
  return encoding === 'buffer' ? keybuf : keybuf.toString(encoding);
}

// The binding's immediate answer: -1 for a digest OpenSSL does not know, false for a failed
// synchronous derivation.
function handleError(result, digest) {
  if (result === -1) throw new ERR_CRYPTO_INVALID_DIGEST(digest);
  if (result === false) throw new ERR_CRYPTO_PBKDF2_ERROR();
}

function pbkdf2(password, salt, iterations, keylen, digest, callback) {
  if (typeof digest === 'function') {
    callback = digest;
    digest = undefined;
  }
  ({ password, salt, iterations, keylen, digest } =
     check(password, salt, iterations, keylen, digest));
  if (typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();

  const encoding = getDefaultEncoding();
  const keybuf = Buffer.alloc(keylen);
  const wrap = new AsyncWrap(Providers.PBKDF2REQUEST);
  wrap.ondone = (ok) => {
    if (!ok) return callback.call(wrap, new ERR_CRYPTO_PBKDF2_ERROR());
    callback.call(wrap, null, encodeKey(keybuf, encoding));
  };
  handleError(_pbkdf2(keybuf, password, salt, iterations, digest, wrap), digest);
}

function pbkdf2Sync(password, salt, iterations, keylen, digest) {
  ({ password, salt, iterations, keylen, digest } =
     check(password, salt, iterations, keylen, digest));
  const encoding = getDefaultEncoding();
  const keybuf = Buffer.alloc(keylen);
  handleError(_pbkdf2(keybuf, password, salt, iterations, digest), digest);
  return encodeKey(keybuf, encoding);
}

module.exports = { pbkdf2, pbkdf2Sync };
