'use strict';

// The crypto module: hashes, HMACs, ciphers, signatures, key agreement, random bytes and key
// derivation over OpenSSL.

const { assertCrypto, deprecate } = require('internal/util');
assertCrypto();

const {
  ERR_CRYPTO_FIPS_FORCED,
  ERR_CRYPTO_FIPS_UNAVAILABLE,
} = require('internal/errors').codes;
const constants = process.binding('constants').crypto;
const { fipsMode, fipsForced } = process.binding('config');
const { getFipsCrypto, setFipsCrypto } = process.binding('crypto');
const { randomBytes, randomFill, randomFillSync } = require('internal/crypto/random');
const { pbkdf2, pbkdf2Sync } = require('internal/crypto/pbkdf2');
const { scrypt, scryptSync } = require('internal/crypto/scrypt');
const { DiffieHellman, DiffieHellmanGroup, ECDH } = require('internal/crypto/diffiehellman');
const {
  Cipher,
  Cipheriv,
  Decipher,
  Decipheriv,
  privateDecrypt,
  privateEncrypt,
  publicDecrypt,
  publicEncrypt,
} = require('internal/crypto/cipher');
const { Sign, Verify } = require('internal/crypto/sig');
const { Hash, Hmac } = require('internal/crypto/hash');
const {
  getCiphers,
  getCurves,
  getDefaultEncoding,
  getHashes,
  setDefaultEncoding,
  setEngine,
  timingSafeEqual,
  toBuf,
} = require('internal/crypto/util');
const Certificate = require('internal/crypto/certificate');

function createECDH(curve) {
  return new ECDH(curve);
}

function createHash(algorithm, options) {
  return new Hash(algorithm, options);
}

function createCipher(cipher, password, options) {
  return new Cipher(cipher, password, options);
}

function createCipheriv(cipher, key, iv, options) {
  return new Cipheriv(cipher, key, iv, options);
}

function createDecipher(cipher, password, options) {
  return new Decipher(cipher, password, options);
}

function createDecipheriv(cipher, key, iv, options) {
  return new Decipheriv(cipher, key, iv, options);
}

function createDiffieHellman(sizeOrKey, keyEncoding, generator, genEncoding) {
  return new DiffieHellman(sizeOrKey, keyEncoding, generator, genEncoding);
}

function createDiffieHellmanGroup(name) {
  return new DiffieHellmanGroup(name);
}

function createHmac(hmac, key, options) {
  return new Hmac(hmac, key, options);
}

function createSign(algorithm, options) {
  return new Sign(algorithm, options);
}

function createVerify(algorithm, options) {
  return new Verify(algorithm, options);
}

// FIPS mode, chosen once from the build: a build without it reports 0 and refuses to set it.
function getFipsDisabled() {
  return 0;
}

function setFipsDisabled() {
  throw new ERR_CRYPTO_FIPS_UNAVAILABLE();
}

function getFipsForced() {
  return 1;
}

function setFipsForced(value) {
  if (!value) throw new ERR_CRYPTO_FIPS_FORCED();
}

const getFips = !fipsMode ? getFipsDisabled : fipsForced ? getFipsForced : getFipsCrypto;
const setFips = !fipsMode ? setFipsDisabled : fipsForced ? setFipsForced : setFipsCrypto;

module.exports = exports = {
  _toBuf: toBuf,
  createCipher,
  createCipheriv,
  createDecipher,
  createDecipheriv,
  createDiffieHellman,
  createDiffieHellmanGroup,
  createECDH,
  createHash,
  createHmac,
  createSign,
  createVerify,
  getCiphers,
  getCurves,
  getHashes,
  getDiffieHellman: createDiffieHellmanGroup,
  pbkdf2,
  pbkdf2Sync,
  privateDecrypt,
  privateEncrypt,
  publicDecrypt,
  publicEncrypt,
  prng: randomBytes,
  pseudoRandomBytes: randomBytes,
  randomBytes,
  rng: randomBytes,
  randomFill,
  randomFillSync,
  scrypt,
  scryptSync,
  setEngine,
  timingSafeEqual,
  getFips,
  setFips,
  Certificate,
  Cipher,
  Cipheriv,
  Decipher,
  Decipheriv,
  DiffieHellman,
  DiffieHellmanGroup,
  ECDH,
  Hash,
  Hmac,
  Sign,
  Verify,
};

Object.defineProperties(exports, {
  fips: {
    get: getFips,
    set: setFips,
  },
  DEFAULT_ENCODING: {
    enumerable: true,
    configurable: true,
    get: deprecate(getDefaultEncoding, 'crypto.DEFAULT_ENCODING is deprecated.', 'DEP0091'),
    set: deprecate(setDefaultEncoding, 'crypto.DEFAULT_ENCODING is deprecated.', 'DEP0091'),
  },
  constants: {
    configurable: false,
    enumerable: true,
    value: constants,
  },
  createCredentials: {
    configurable: true,
    enumerable: true,
    get: deprecate(() => require('tls').createSecureContext,
                   'crypto.createCredentials is deprecated. ' +
                   'Use tls.createSecureContext instead.', 'DEP0010'),
  },
  Credentials: {
    configurable: true,
    enumerable: true,
    get: deprecate(() => require('tls').SecureContext,
                   'crypto.Credentials is deprecated. Use tls.SecureContext instead.',
                   'DEP0011'),
  },
});
