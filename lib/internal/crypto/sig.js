'use strict';

// Sign and Verify: the data is digested as it arrives (by update or as a Writable stream),
// then signed or checked once with a PEM key.

const { Sign: _Sign, Verify: _Verify } = process.binding('crypto');
const { RSA_PSS_SALTLEN_AUTO, RSA_PKCS1_PADDING } = process.binding('constants').crypto;
const {
  ERR_CRYPTO_SIGN_KEY_REQUIRED,
  ERR_INVALID_OPT_VALUE,
} = require('internal/errors').codes;
const { getDefaultEncoding, toBuf, validateArrayBufferView } = require('internal/crypto/util');
const { validateString } = require('internal/validators');
const { Writable } = require('stream');
const { inherits } = require('util');

function Sign(algorithm, options) {
  if (!(this instanceof Sign)) return new Sign(algorithm, options);
  validateString(algorithm, 'algorithm');
  this._handle = new _Sign();
  this._handle.init(algorithm);
  Writable.call(this, options);
}

inherits(Sign, Writable);

Sign.prototype._write = function _write(chunk, encoding, callback) {
  this.update(chunk, encoding);
  callback();
};

Sign.prototype.update = function update(data, encoding) {
  encoding = encoding || getDefaultEncoding();
  data = validateArrayBufferView(toBuf(data, encoding), 'data');
  this._handle.update(data);
  return this;
};

// A signed 32-bit option given as the options object's own property, else the default.
function getIntOption(name, defaultValue, options) {
  if (options !== null && typeof options === 'object' &&
      Object.prototype.hasOwnProperty.call(options, name)) {
    const value = options[name];
    if (value !== value >> 0) throw new ERR_INVALID_OPT_VALUE(name, value);
    return value;
  }
  return defaultValue;
}

function getPadding(options) {
  return getIntOption('padding', RSA_PKCS1_PADDING, options);
}

function getSaltLength(options) {
  return getIntOption('saltLength', RSA_PSS_SALTLEN_AUTO, options);
}

Sign.prototype.sign = function sign(options, encoding) {
  if (!options) throw new ERR_CRYPTO_SIGN_KEY_REQUIRED();
  const key = validateArrayBufferView(options.key || options, 'key');
  const passphrase = options.passphrase || null;
  const signature =
      this._handle.sign(key, passphrase, getPadding(options), getSaltLength(options));
  encoding = encoding || getDefaultEncoding();
  if (encoding && encoding !== 'buffer') return signature.toString(encoding);
  return signature;
};

function Verify(algorithm, options) {
  if (!(this instanceof Verify)) return new Verify(algorithm, options);
  validateString(algorithm, 'algorithm');
  this._handle = new _Verify();
  this._handle.init(algorithm);
  Writable.call(this, options);
}

inherits(Verify, Writable);

Verify.prototype._write = Sign.prototype._write;
Verify.prototype.update = Sign.prototype.update;

Verify.prototype.verify = function verify(options, signature, sigEncoding) {
  const key = validateArrayBufferView(options.key || options, 'key');
  const padding = getPadding(options);
  const saltLength = getSaltLength(options);
  signature = validateArrayBufferView(toBuf(signature, sigEncoding || getDefaultEncoding()),
                                      'signature');
  return this._handle.verify(key, signature, padding, saltLength);
};

module.exports = { Sign, Verify };
