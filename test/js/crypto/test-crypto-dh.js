// Key agreement: finite-field Diffie-Hellman (generated and given parameters, the MODP
// groups, secrets as long as the prime, the checks of the other party's key) and ECDH
// (points in every form, key validity, conversion).
'use strict';
const assert = require('assert');
const crypto = require('crypto');

const {
  DH_CHECK_P_NOT_SAFE_PRIME,
  POINT_CONVERSION_COMPRESSED,
} = crypto.constants;

function agree(a, b) {
  a.generateKeys();
  b.generateKeys();
  const secret = a.computeSecret(b.getPublicKey());
  assert.deepStrictEqual(b.computeSecret(a.getPublicKey()), secret);
  return secret;
}

// The MODP groups: names in any case, the published primes, generator 2.
{
  const group = crypto.getDiffieHellman('MODP2');
  const prime = group.getPrime();
  assert.strictEqual(prime.length, 128);
  // RFC 2409: 2^1024 - 2^960 - 1 + 2^64 * (floor(2^894 pi) + 129093), so it opens with 64 one
  // bits and the digits of pi, and closes with 64 one bits.
  assert.strictEqual(prime.toString('hex', 0, 24), 'ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd1');
  assert.strictEqual(prime.toString('hex', 120), 'ffffffffffffffff');
  assert.deepStrictEqual(group.getGenerator(), Buffer.from([2]));
  assert.strictEqual(group.getGenerator('hex'), '02');
  assert.strictEqual(typeof group.verifyError, 'number');
  assert.strictEqual(group.setPublicKey, undefined);
  const sizes = { modp1: 96, modp5: 192, modp14: 256, modp15: 384, modp16: 512 };
  for (const [name, size] of Object.entries(sizes)) {
    assert.strictEqual(crypto.createDiffieHellmanGroup(name).getPrime().length, size, name);
  }
  assert.strictEqual(agree(crypto.getDiffieHellman('modp14'), crypto.getDiffieHellman('modp14'))
    .length, 256);
  assert.throws(() => crypto.getDiffieHellman('modp3'), { message: 'Unknown group' });
  assert.throws(() => crypto.getDiffieHellman(14),
                { code: 'ERR_INVALID_ARG_TYPE', message: 'Group name must be a string' });
  assert.throws(() => new (process.binding('crypto').DiffieHellmanGroup)(),
                { code: 'ERR_MISSING_ARGS', message: 'Group name argument is mandatory' });
}

// Given parameters: the prime in an encoding, the generator as a number in the encoding's
// place, a prime that is not safe reported but accepted.
{
  const modp1 = crypto.getDiffieHellman('modp1').getPrime();
  const fromHex = crypto.createDiffieHellman(modp1.toString('hex'), 'hex');
  assert.deepStrictEqual(fromHex.getPrime(), modp1);
  assert.deepStrictEqual(fromHex.getGenerator(), Buffer.from([2]));
  const generator5 = crypto.createDiffieHellman(modp1, 5);
  assert.deepStrictEqual(generator5.getGenerator(), Buffer.from([5]));
  const bytes = crypto.createDiffieHellman(modp1, 'buffer', Buffer.from([2]));
  assert.strictEqual(agree(fromHex, bytes).length, 96);

  // 2^521 - 1 is prime; (p - 1) / 2 is not.
  const mersenne = Buffer.alloc(66, 0xff);
  mersenne[0] = 0x01;
  const unsafe = crypto.createDiffieHellman(mersenne, 2);
  assert.ok(unsafe.verifyError & DH_CHECK_P_NOT_SAFE_PRIME, `flags ${unsafe.verifyError}`);
  assert.throws(() => { unsafe.verifyError = 0; }, TypeError);

  assert.throws(() => crypto.createDiffieHellman(512, Buffer.from([2])),
                { message: 'Initialization failed' });
  assert.throws(() => crypto.createDiffieHellman({}), { code: 'ERR_INVALID_ARG_TYPE' });
}

// Generated parameters.
{
  const dh = crypto.createDiffieHellman(512);
  assert.strictEqual(dh.getPrime().length, 64);
  const other = crypto.createDiffieHellman(dh.getPrime(), dh.getGenerator());
  assert.strictEqual(agree(dh, other).length, 64);
}

// A secret shorter than the prime keeps its length with leading zeros: with 2 as the other
// party's key and 759 as the private key the secret is 2^759, 95 bytes in a 96-byte prime.
{
  const dh = crypto.createDiffieHellman(crypto.getDiffieHellman('modp1').getPrime(), 2);
  dh.setPrivateKey(Buffer.from([0x02, 0xf7]));
  const secret = dh.computeSecret(Buffer.from([2]));
  const expected = Buffer.alloc(96);
  expected[1] = 0x80;
  assert.deepStrictEqual(secret, expected);
}

// The other party's key is checked; the getters before any key.
{
  const dh = crypto.getDiffieHellman('modp1');
  assert.throws(() => dh.getPublicKey(),
                { message: 'No public key - did you forget to generate one?' });
  assert.throws(() => dh.getPrivateKey(),
                { message: 'No private key - did you forget to generate one?' });
  dh.generateKeys();
  const prime = dh.getPrime();
  const primeMinusOne = Buffer.from(prime);
  primeMinusOne[95] -= 1;
  const cases = [
    [Buffer.alloc(0), 'Supplied key is too small'],
    [Buffer.from([0]), 'Supplied key is too small'],
    [Buffer.from([1]), 'Supplied key is too small'],
    [prime, 'Supplied key is too large'],
    [primeMinusOne, 'Supplied key is too large'],
  ];
  for (const [key, message] of cases) assert.throws(() => dh.computeSecret(key), { message });
  assert.throws(() => dh.computeSecret(), { code: 'ERR_INVALID_ARG_TYPE',
                                           message: "Other party's public key must be a buffer" });
  assert.throws(() => dh._handle.computeSecret(),
                { code: 'ERR_MISSING_ARGS', message: "Other party's public key argument is mandatory" });
  const setter = crypto.createDiffieHellman(prime);
  assert.throws(() => setter._handle.setPublicKey('text'),
                { code: 'ERR_INVALID_ARG_TYPE', message: 'Public key must be a buffer' });
  assert.throws(() => setter._handle.setPrivateKey(),
                { code: 'ERR_MISSING_ARGS', message: 'Private key argument is mandatory' });
  setter.setPublicKey(dh.getPublicKey('hex'), 'hex');
  assert.deepStrictEqual(setter.getPublicKey(), dh.getPublicKey());
}

// ECDH: agreement, point forms, keys set from bytes.
{
  const a = crypto.createECDH('prime256v1');
  const b = crypto.createECDH('prime256v1');
  assert.strictEqual(agree(a, b).length, 32);
  const compressed = a.getPublicKey(undefined, 'compressed');
  assert.strictEqual(compressed.length, 33);
  assert.ok(compressed[0] === 2 || compressed[0] === 3);
  assert.strictEqual(a.getPublicKey('hex', 'compressed'), compressed.toString('hex'));
  const uncompressed = a.getPublicKey();
  assert.strictEqual(uncompressed.length, 65);
  assert.strictEqual(uncompressed[0], 4);
  assert.strictEqual(a.getPublicKey(null, 'hybrid')[0] & 6, 6);
  // Any form of the other key gives the same secret.
  assert.deepStrictEqual(b.computeSecret(compressed), b.computeSecret(uncompressed));
  assert.deepStrictEqual(crypto.ECDH.convertKey(compressed, 'prime256v1'), uncompressed);
  assert.strictEqual(crypto.ECDH.convertKey(uncompressed.toString('hex'), 'prime256v1', 'hex',
                                            'hex', 'compressed'), compressed.toString('hex'));
  assert.strictEqual(crypto.ECDH.convertKey(Buffer.alloc(0), 'prime256v1'), '');
  assert.throws(() => a.getPublicKey(undefined, 'short'),
                { code: 'ERR_CRYPTO_ECDH_INVALID_FORMAT', message: 'Invalid ECDH format: short' });

  // The private scalar 1 makes the generator the public key (FIPS 186-4, curve P-256).
  const one = crypto.createECDH('prime256v1');
  one.setPrivateKey(Buffer.from([1]));
  assert.strictEqual(one.getPublicKey('hex'),
                     '046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296' +
                     '4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5');
  const copy = crypto.createECDH('prime256v1');
  copy.setPrivateKey(a.getPrivateKey());
  assert.deepStrictEqual(copy.getPublicKey(), a.getPublicKey());
  assert.deepStrictEqual(copy.computeSecret(b.getPublicKey()), a.computeSecret(b.getPublicKey()));
}

// ECDH errors.
{
  const order = Buffer.from('ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551', 'hex');
  const ecdh = crypto.createECDH('prime256v1');
  const cases = [
    [() => crypto.createECDH('no-such-curve'), { code: 'ERR_INVALID_ARG_VALUE' }],
    [() => crypto.createECDH(256), { code: 'ERR_INVALID_ARG_TYPE' }],
    [() => ecdh.computeSecret(Buffer.alloc(65)), { message: 'Invalid key pair' }],
    [() => ecdh.getPublicKey(), { message: 'Failed to get ECDH public key' }],
    [() => ecdh.getPrivateKey(), { message: 'Failed to get ECDH private key' }],
    [() => ecdh.setPrivateKey(Buffer.from([0])),
     { message: 'Private key is not valid for specified curve.' }],
    [() => ecdh.setPrivateKey(order), { message: 'Private key is not valid for specified curve.' }],
    [() => ecdh.setPublicKey(Buffer.from([4, 1, 2, 3])),
     { message: 'Failed to convert Buffer to EC_POINT' }],
    [() => crypto.ECDH.convertKey(Buffer.from([4, 1]), 'no-such-curve'),
     { name: 'TypeError', message: 'Invalid ECDH curve name' }],
    [() => crypto.ECDH.convertKey(Buffer.from([4, 1]), 'prime256v1'),
     { message: 'Failed to convert Buffer to EC_POINT' }],
  ];
  for (const [fn, expected] of cases) assert.throws(fn, expected);

  ecdh.generateKeys();
  // A point off the curve: the generator with its y changed.
  const generator = crypto.createECDH('prime256v1');
  generator.setPrivateKey(Buffer.from([1]));
  const offCurve = generator.getPublicKey();
  offCurve[64] ^= 1;
  assert.throws(() => ecdh.computeSecret(offCurve), { code: 'ERR_CRYPTO_ECDH_INVALID_PUBLIC_KEY' });
  // The point at infinity is a point, but no key.
  assert.throws(() => ecdh.computeSecret(Buffer.from([0])), { message: 'Failed to compute ECDH key' });
  // A public key that does not match the private one makes the pair invalid.
  ecdh.setPublicKey(generator.getPublicKey());
  assert.throws(() => ecdh.computeSecret(generator.getPublicKey()), { message: 'Invalid key pair' });
}
