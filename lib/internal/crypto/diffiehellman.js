'use strict';

// DiffieHellman (parameters generated or given), DiffieHellmanGroup (a published MODP group)
// and ECDH (a named curve).

const {
  DiffieHellman: _DiffieHellman,
  DiffieHellmanGroup: _DiffieHellmanGroup,
  ECDH: _ECDH,
  ECDHConvertKey: _ECDHConvertKey,
} = process.binding('crypto');
const {
  POINT_CONVERSION_COMPRESSED,
  POINT_CONVERSION_HYBRID,
  POINT_CONVERSION_UNCOMPRESSED,
} = process.binding('constants').crypto;
const {
  ERR_CRYPTO_ECDH_INVALID_FORMAT,
  ERR_CRYPTO_ECDH_INVALID_PUBLIC_KEY,
  ERR_INVALID_ARG_TYPE,
} = require('internal/errors').codes;
const { Buffer } = require('buffer');
const { getDefaultEncoding, toBuf } = require('internal/crypto/util');
const { isArrayBufferView } = require('internal/util/types');
const { validateString } = require('internal/validators');

const DH_GENERATOR = 2;

function defineVerifyError(object) {
  Object.defineProperty(object, 'verifyError', {
    enumerable: true,
    value: object._handle.verifyError,
    writable: false,
  });
}

function DiffieHellman(sizeOrKey, keyEncoding, generator, genEncoding) {
  if (!(this instanceof DiffieHellman)) {
    return new DiffieHellman(sizeOrKey, keyEncoding, generator, genEncoding);
  }
  if (typeof sizeOrKey !== 'number' && typeof sizeOrKey !== 'string' &&
      !isArrayBufferView(sizeOrKey)) {
    throw new ERR_INVALID_ARG_TYPE(
      'sizeOrKey', ['number', 'string', 'Buffer', 'TypedArray', 'DataView'], sizeOrKey);
  }
  // Something other than an encoding in the encoding's place is the generator.
  if (keyEncoding &&
      (typeof keyEncoding !== 'string' ||
       (!Buffer.isEncoding(keyEncoding) && keyEncoding !== 'buffer'))) {
    genEncoding = generator;
    generator = keyEncoding;
    keyEncoding = false;
  }
  const encoding = getDefaultEncoding();
  keyEncoding = keyEncoding || encoding;
  genEncoding = genEncoding || encoding;
  if (typeof sizeOrKey !== 'number') sizeOrKey = toBuf(sizeOrKey, keyEncoding);
  if (!generator) {
    generator = DH_GENERATOR;
  } else if (typeof generator !== 'number') {
    generator = toBuf(generator, genEncoding);
  }
  this._handle = new _DiffieHellman(sizeOrKey, generator);
  defineVerifyError(this);
}

function DiffieHellmanGroup(name) {
  if (!(this instanceof DiffieHellmanGroup)) return new DiffieHellmanGroup(name);
  this._handle = new _DiffieHellmanGroup(name);
  defineVerifyError(this);
}

// Buffers stay Buffers for "buffer"; any other encoding makes a string.
function encode(buffer, encoding) {
  if (encoding && encoding !== 'buffer') return buffer.toString(encoding);
  return buffer;
}

function dhGenerateKeys(encoding) {
  return encode(this._handle.generateKeys(), encoding || getDefaultEncoding());
}

function dhComputeSecret(key, inEnc, outEnc) {
  const encoding = getDefaultEncoding();
  const secret = this._handle.computeSecret(toBuf(key, inEnc || encoding));
  // The binding's answer for a point that is not on the curve.
  if (typeof secret === 'string') throw new ERR_CRYPTO_ECDH_INVALID_PUBLIC_KEY();
  return encode(secret, outEnc || encoding);
}

function getter(name) {
  return function(encoding) {
    return encode(this._handle[name](), encoding || getDefaultEncoding());
  };
}

function setter(name) {
  return function(key, encoding) {
    this._handle[name](toBuf(key, encoding || getDefaultEncoding()));
    return this;
  };
}

for (const constructor of [DiffieHellman, DiffieHellmanGroup]) {
  constructor.prototype.generateKeys = dhGenerateKeys;
  constructor.prototype.computeSecret = dhComputeSecret;
  constructor.prototype.getPrime = getter('getPrime');
  constructor.prototype.getGenerator = getter('getGenerator');
  constructor.prototype.getPublicKey = getter('getPublicKey');
  constructor.prototype.getPrivateKey = getter('getPrivateKey');
}
DiffieHellman.prototype.setPublicKey = setter('setPublicKey');
DiffieHellman.prototype.setPrivateKey = setter('setPrivateKey');

function ECDH(curve) {
  if (!(this instanceof ECDH)) return new ECDH(curve);
  validateString(curve, 'curve');
  this._handle = new _ECDH(curve);
}

function getFormat(format) {
  if (format) {
    if (format === 'compressed') return POINT_CONVERSION_COMPRESSED;
    if (format === 'hybrid') return POINT_CONVERSION_HYBRID;
    if (format !== 'uncompressed') throw new ERR_CRYPTO_ECDH_INVALID_FORMAT(format);
  }
  return POINT_CONVERSION_UNCOMPRESSED;
}

ECDH.prototype.computeSecret = DiffieHellman.prototype.computeSecret;
ECDH.prototype.setPrivateKey = DiffieHellman.prototype.setPrivateKey;
ECDH.prototype.setPublicKey = DiffieHellman.prototype.setPublicKey;
ECDH.prototype.getPrivateKey = DiffieHellman.prototype.getPrivateKey;

ECDH.prototype.generateKeys = function generateKeys(encoding, format) {
  this._handle.generateKeys();
  return this.getPublicKey(encoding, format);
};

ECDH.prototype.getPublicKey = function getPublicKey(encoding, format) {
  const key = this._handle.getPublicKey(getFormat(format));
  return encode(key, encoding || getDefaultEncoding());
};

ECDH.convertKey = function convertKey(key, curve, inEnc, outEnc, format) {
  if (typeof key !== 'string' && !isArrayBufferView(key)) {
    throw new ERR_INVALID_ARG_TYPE('key', ['string', 'Buffer', 'TypedArray', 'DataView'], key);
  }
  validateString(curve, 'curve');
  const encoding = getDefaultEncoding();
  const converted = _ECDHConvertKey(toBuf(key, inEnc || encoding), curve, getFormat(format));
  return encode(converted, outEnc || encoding);
};

module.exports = { DiffieHellman, DiffieHellmanGroup, ECDH };
