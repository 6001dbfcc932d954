// The crypto module's surface: its exports, the name lists (every listed name works, the
// legacy algorithms included), the constant-time comparison, engines, SPKAC certificates,
// FIPS mode and the deprecated default encoding.
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const keys = require('./keys');

assert.deepStrictEqual(Object.keys(crypto), [
  '_toBuf', 'createCipher', 'createCipheriv', 'createDecipher', 'createDecipheriv',
  'createDiffieHellman', 'createDiffieHellmanGroup', 'createECDH', 'createHash', 'createHmac',
  'createSign', 'createVerify', 'getCiphers', 'getCurves', 'getHashes', 'getDiffieHellman',
  'pbkdf2', 'pbkdf2Sync', 'privateDecrypt', 'privateEncrypt', 'publicDecrypt', 'publicEncrypt',
  'prng', 'pseudoRandomBytes', 'randomBytes', 'rng', 'randomFill', 'randomFillSync', 'scrypt',
  'scryptSync', 'setEngine', 'timingSafeEqual', 'getFips', 'setFips', 'Certificate', 'Cipher',
  'Cipheriv', 'Decipher', 'Decipheriv', 'DiffieHellman', 'DiffieHellmanGroup', 'ECDH', 'Hash',
  'Hmac', 'Sign', 'Verify', 'DEFAULT_ENCODING', 'constants', 'createCredentials', 'Credentials',
]);
assert.strictEqual(crypto.constants, process.binding('constants').crypto);

// Name lists: sorted, without names differing only in case, fresh copies, every name usable.
{
  const hashes = crypto.getHashes();
  const ciphers = crypto.getCiphers();
  const curves = crypto.getCurves();
  for (const name of ['sha256', 'RSA-SHA256', 'md4', 'whirlpool', 'ripemd160']) {
    assert.ok(hashes.includes(name), name);
  }
  // This system's OpenSSL is built without IDEA.
  for (const name of ['aes-128-cbc', 'aes-256-gcm', 'des-ede3-cbc', 'rc4', 'bf-cbc', 'cast5-cbc',
                      'seed-cbc', 'rc2-cbc', 'chacha20-poly1305']) {
    assert.ok(ciphers.includes(name), name);
  }
  for (const name of ['prime256v1', 'secp384r1']) assert.ok(curves.includes(name), name);
  for (const list of [hashes, ciphers, curves]) {
    assert.deepStrictEqual([...list].sort(), list);
    assert.strictEqual(new Set(list.map((n) => n.toLowerCase())).size, list.length);
  }
  hashes.push('changed');
  assert.ok(!crypto.getHashes().includes('changed'));
  assert.notStrictEqual(crypto.getCiphers(), ciphers);

  for (const name of hashes.slice(0, -1)) {
    crypto.createHash(name).update('x').digest();
    // HMAC is defined for fixed-length digests only.
    if (!/^shake/.test(name)) crypto.createHmac(name, 'key').update('x').digest();
  }
  for (const name of ciphers) {
    const cipher = process.binding('crypto').CipherBase;
    // Every cipher can be set up from a password (CCM and OCB need a tag length).
    new cipher(false).init(name, Buffer.from('password'), 16);
  }
  // The SSL cipher list the TLS layer offers.
  assert.ok(process.binding('crypto').getSSLCiphers().length > 0);
}

// The legacy algorithms give their published values.
{
  assert.strictEqual(crypto.createHash('md4').update('abc').digest('hex'),
                     'a448017aaf21d8525fc10ae87aa6729d');
  assert.strictEqual(crypto.createHash('ripemd160').update('abc').digest('hex'),
                     '8eb208f7e05d987a9b044a8e98c6b087f15a0bfc');
  // FIPS 46 / SP 800-67 example: DES key 133457799BBCDFF1 encrypts 0123456789ABCDEF.
  const des = crypto.createCipheriv('des-ecb', Buffer.from('133457799bbcdff1', 'hex'), null);
  des.setAutoPadding(false);
  assert.strictEqual(des.update(Buffer.from('0123456789abcdef', 'hex')).toString('hex'),
                     '85e813540f0ab405');
  // RC4 with the key "Key" (the well-known test vector).
  assert.strictEqual(crypto.createCipheriv('rc4', Buffer.from('Key'), null)
    .update('Plaintext').toString('hex'), 'bbf316e8d940af0ad3');
}

// timingSafeEqual.
{
  const a = crypto.randomBytes(32);
  assert.strictEqual(crypto.timingSafeEqual(a, Buffer.from(a)), true);
  for (let i = 0; i < 32; i++) {
    const b = Buffer.from(a);
    b[i] ^= 0x80;
    assert.strictEqual(crypto.timingSafeEqual(a, b), false, `byte ${i}`);
  }
  assert.strictEqual(crypto.timingSafeEqual(new Uint8Array(0), new DataView(new ArrayBuffer(0))),
                     true);
  assert.throws(() => crypto.timingSafeEqual(new Uint8Array(4), new Uint32Array(4)),
                (e) => e instanceof RangeError && e.code === 'ERR_CRYPTO_TIMING_SAFE_EQUAL_LENGTH');
  assert.throws(() => crypto.timingSafeEqual('a', Buffer.alloc(1)),
                { code: 'ERR_INVALID_ARG_TYPE', message: /"buf1"/ });
}

// Engines.
{
  assert.throws(() => crypto.setEngine('no-such-engine', 0xffff),
                { code: 'ERR_CRYPTO_ENGINE_UNKNOWN', message: 'Engine "no-such-engine" was not found' });
  assert.strictEqual(process.binding('crypto').setEngine('no-such-engine', 0xffff), false);
  assert.throws(() => crypto.setEngine(1), { code: 'ERR_INVALID_ARG_TYPE', message: /"id"/ });
  assert.throws(() => crypto.setEngine('x', 'all'),
                { code: 'ERR_INVALID_ARG_TYPE', message: /"flags"/ });
}

// SPKAC: from the constructor and from instances, in any encoding; bad input gives
// false or the empty string.
{
  const { Certificate } = crypto;
  for (const certificate of [Certificate, new Certificate(), Certificate()]) {
    assert.strictEqual(certificate.verifySpkac(keys.spkac), true);
    assert.strictEqual(certificate.exportChallenge(keys.spkac).toString(), keys.spkacChallenge);
    assert.strictEqual(certificate.exportPublicKey(keys.spkac).toString(),
                       keys.rsaPublic.toString());
  }
  assert.strictEqual(Certificate.exportChallenge(keys.spkac.toString('hex'), 'hex').toString(),
                     keys.spkacChallenge);
  const tampered = Buffer.from(keys.spkac);
  tampered[tampered.length - 10] ^= 1;
  assert.strictEqual(Certificate.verifySpkac(tampered), false);
  assert.strictEqual(Certificate.verifySpkac(Buffer.alloc(0)), false);
  assert.strictEqual(Certificate.verifySpkac(Buffer.from('not base64 at all!')), false);
  assert.strictEqual(Certificate.exportChallenge(Buffer.alloc(0)), '');
  assert.strictEqual(Certificate.exportPublicKey('garbage'), '');
  assert.throws(() => Certificate.verifySpkac('text'), { code: 'ERR_INVALID_ARG_TYPE' });
}

// FIPS mode is not part of this build.
{
  assert.strictEqual(crypto.getFips(), 0);
  assert.strictEqual(crypto.fips, 0);
  assert.throws(() => crypto.setFips(true), { code: 'ERR_CRYPTO_FIPS_UNAVAILABLE' });
  assert.throws(() => { crypto.fips = true; }, { code: 'ERR_CRYPTO_FIPS_UNAVAILABLE' });
}

// DEFAULT_ENCODING warns once (reading or writing) and sets the module-wide default.
{
  const seen = [];
  const original = process.emitWarning;
  process.emitWarning = (warning, type, code) => seen.push(code);
  assert.strictEqual(crypto.DEFAULT_ENCODING, 'buffer');
  crypto.DEFAULT_ENCODING = 'hex';
  assert.strictEqual(crypto.createHash('sha1').update('a', 'utf8').digest(),
                     '86f7e437faa5a7fce15d1ddcb9eaeaea377667b8');
  crypto.DEFAULT_ENCODING = 'buffer';
  process.emitWarning = original;
  assert.deepStrictEqual(seen, ['DEP0091']);
}
