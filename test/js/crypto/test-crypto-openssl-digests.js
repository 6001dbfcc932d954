// Digests, HMACs and the unauthenticated cipher modes against the openssl command: the same
// input through `openssl dgst`, `openssl mac` and `openssl enc -K -iv` must give the same
// bytes.
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const { openssl: run, hexBytes } = require('./openssl');

// The command line tool loads the legacy algorithms only when asked to.
function openssl([command, ...args], input) {
  return run([command, '-provider', 'default', '-provider', 'legacy', ...args], input);
}

// Inputs around the block sizes: empty, one byte, a block less one, several blocks and a tail.
const inputs = [Buffer.alloc(0), Buffer.from('a'), Buffer.alloc(63, 0x5a),
                crypto.randomBytes(1000)];

const digests = ['md4', 'md5', 'sha1', 'sha224', 'sha256', 'sha384', 'sha512', 'sha512-256',
                 'sha3-256', 'sha3-512', 'ripemd160', 'whirlpool', 'sm3', 'blake2b512',
                 'blake2s256'];
for (const digest of digests) {
  for (const input of inputs) {
    const reference = openssl(['dgst', `-${digest}`, '-binary'], input);
    assert.deepStrictEqual(crypto.createHash(digest).update(input).digest(), reference,
                           `${digest} of ${input.length} bytes`);
  }
}

const macKeys = [Buffer.alloc(0), Buffer.from('key'), crypto.randomBytes(200)];
for (const digest of ['sha1', 'sha256', 'sha512', 'md5', 'sha3-256']) {
  for (const key of macKeys) {
    for (const input of inputs) {
      const reference = hexBytes(openssl(['mac', '-digest', digest, '-macopt',
                                          `hexkey:${key.toString('hex')}`, 'HMAC'], input)
        .toString());
      assert.deepStrictEqual(crypto.createHmac(digest, key).update(input).digest(), reference,
                             `HMAC-${digest}, ${key.length}-byte key, ${input.length} bytes`);
    }
  }
}

// Each cipher with a random key and IV of its sizes, encrypting and decrypting; padding on
// for the block modes, off for the stream-like ones and key wrap (openssl enc pads only
// where the mode needs it).
const ciphers = [
  ['aes-128-cbc', 16, 16], ['aes-256-cbc', 32, 16], ['aes-192-ecb', 24, 0],
  ['aes-128-ctr', 16, 16], ['aes-256-ctr', 32, 16], ['aes-128-cfb', 16, 16],
  ['aes-128-cfb8', 16, 16], ['aes-256-ofb', 32, 16], ['des-ede3-cbc', 24, 8],
  ['camellia-128-cbc', 16, 16], ['bf-cbc', 16, 8], ['cast5-cbc', 16, 8], ['seed-cbc', 16, 16],
  ['rc2-cbc', 16, 8], ['rc4', 16, 0], ['chacha20', 32, 16], ['aria-128-ctr', 16, 16],
];
for (const [name, keyLength, ivLength] of ciphers) {
  const key = crypto.randomBytes(keyLength);
  const iv = ivLength ? crypto.randomBytes(ivLength) : null;
  const ivArgs = iv ? ['-iv', iv.toString('hex')] : [];
  for (const input of inputs) {
    const reference = openssl(['enc', `-${name}`, '-K', key.toString('hex'), ...ivArgs], input);
    const cipher = crypto.createCipheriv(name, key, iv);
    const ciphertext = Buffer.concat([cipher.update(input), cipher.final()]);
    assert.deepStrictEqual(ciphertext, reference, `${name} of ${input.length} bytes`);
    const decipher = crypto.createDecipheriv(name, key, iv);
    assert.deepStrictEqual(Buffer.concat([decipher.update(reference), decipher.final()]), input,
                           `${name} decrypting ${input.length} bytes`);
  }
}

// Key wrap takes multiples of 8 bytes (the padded form any length) in one update, with the
// IVs of RFC 3394 and RFC 5649.
const wraps = [
  ['id-aes128-wrap', 16, 'a6a6a6a6a6a6a6a6', crypto.randomBytes(24)],
  ['id-aes256-wrap', 32, 'a6a6a6a6a6a6a6a6', crypto.randomBytes(32)],
  ['id-aes192-wrap-pad', 24, 'a65959a6', crypto.randomBytes(13)],
];
for (const [name, keyLength, iv, data] of wraps) {
  const key = crypto.randomBytes(keyLength);
  const reference = openssl(['enc', `-${name}`, '-K', key.toString('hex'), '-iv', iv], data);
  const cipher = crypto.createCipheriv(name, key, Buffer.from(iv, 'hex'));
  assert.deepStrictEqual(Buffer.concat([cipher.update(data), cipher.final()]), reference, name);
  const decipher = crypto.createDecipheriv(name, key, Buffer.from(iv, 'hex'));
  assert.deepStrictEqual(Buffer.concat([decipher.update(reference), decipher.final()]), data,
                         name);
}
