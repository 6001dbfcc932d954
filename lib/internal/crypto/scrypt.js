'use strict';

// scrypt key derivation, on the thread pool (scrypt) or the calling thread (scryptSync).
// Bad parameters are refused before any work starts, in both forms.

const { AsyncWrap, Providers } = process.binding('async_wrap');
const { scrypt: _scrypt } = process.binding('crypto');
const {
  ERR_CRYPTO_SCRYPT_INVALID_PARAMETER,
  ERR_CRYPTO_SCRYPT_NOT_SUPPORTED,
  ERR_INVALID_CALLBACK,
} = require('internal/errors').codes;
const { Buffer } = require('buffer');
const { getDefaultEncoding, validateArrayBufferView } = require('internal/crypto/util');
const { validateUint32 } = require('internal/validators');

const defaults = {
  N: 16384,
  r: 8,
  p: 1,
  maxmem: 32 << 20,  // 32 MiB, OpenSSL's own limit.
};

// A parameter under its name or its synonym, not both; 0 means the default.
function parameter(options, name, synonym) {
  const hasName = options[name] !== undefined;
  let value = defaults[name];
  if (hasName) value = validateUint32(options[name], name);
  if (synonym !== undefined && options[synonym] !== undefined) {
    if (hasName) throw new ERR_CRYPTO_SCRYPT_INVALID_PARAMETER();
    value = validateUint32(options[synonym], synonym);
  }
  return value === 0 ? defaults[name] : value;
}

function check(password, salt, keylen, options) {
  if (_scrypt === undefined) throw new ERR_CRYPTO_SCRYPT_NOT_SUPPORTED();
  password = validateArrayBufferView(password, 'password');
  salt = validateArrayBufferView(salt, 'salt');
  keylen = validateUint32(keylen, 'keylen');
  let { N, r, p, maxmem } = defaults;
  if (options && options !== defaults) {
    N = parameter(options, 'N', 'cost');
    r = parameter(options, 'r', 'blockSize');
    p = parameter(options, 'p', 'parallelization');
    maxmem = parameter(options, 'maxmem');
  }
  return { password, salt, keylen, N, r, p, maxmem };
}

function encodeKey(keybuf, encoding) {
  return encoding === 'buffer' ? keybuf : keybuf.toString(encoding);
}

// The binding's immediate answer: undefined when started (or done), null for parameters
// OpenSSL refused without saying why, else OpenSSL's Error.
function handleError(result) {
  if (result === undefined) return;
  if (result === null) throw new ERR_CRYPTO_SCRYPT_INVALID_PARAMETER();
  throw result;
}

function scrypt(password, salt, keylen, options, callback = defaults) {
  if (callback === defaults) {
    callback = options;
    options = defaults;
  }
  const { N, r, p, maxmem, ...checked } = check(password, salt, keylen, options);
  if (typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();

  const encoding = getDefaultEncoding();
  const keybuf = Buffer.alloc(checked.keylen);
  const wrap = new AsyncWrap(Providers.SCRYPTREQUEST);
  wrap.ondone = (error) => {
    if (error) return callback.call(wrap, error);
    callback.call(wrap, null, encodeKey(keybuf, encoding));
  };
  handleError(_scrypt(keybuf, checked.password, checked.salt, N, r, p, maxmem, wrap));
}

function scryptSync(password, salt, keylen, options = defaults) {
  const { N, r, p, maxmem, ...checked } = check(password, salt, keylen, options);
  const encoding = getDefaultEncoding();
  const keybuf = Buffer.alloc(checked.keylen);
  handleError(_scrypt(keybuf, checked.password, checked.salt, N, r, p, maxmem));
  return encodeKey(keybuf, encoding);
}

module.exports = { scrypt, scryptSync };
