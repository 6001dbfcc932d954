// Bad input to the key and signature readers: valid keys cut short and with flipped bits,
// in their PEM text and in the DER inside it, and valid signatures cut and flipped. Every
// call answers or throws an Error with a text of its own or OpenSSL's, never crashes, and
// leaves OpenSSL's error queue empty: the digest probe after each call would otherwise
// report a stale OpenSSL line instead of its own text.
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const keys = require('./keys');

const ownTexts = new Set([
  'PEM_read_bio_PrivateKey failed',
  'PEM_read_bio_PUBKEY failed',
]);
const opensslLine = /^error:[0-9A-F]{8}:/;

function checkQueueEmpty(what) {
  assert.throws(() => crypto.createHash('no-such-digest'), (e) =>
    e.message === 'Digest method not supported' && !('opensslErrorStack' in e), what);
}

// Runs fn; it may answer anything, or throw one of the expected kinds of Error.
function attempt(what, fn) {
  try {
    fn();
  } catch (e) {
    assert.ok(e instanceof Error, `${what}: threw ${e}`);
    assert.ok(ownTexts.has(e.message) || opensslLine.test(e.message),
              `${what}: unexpected message ${e.message}`);
    for (const line of e.opensslErrorStack || []) {
      assert.ok(opensslLine.test(line), `${what}: stack line ${line}`);
    }
  }
  checkQueueEmpty(what);
}

// Cuts and single-bit flips spread over the bytes.
function* mutations(bytes) {
  const length = bytes.length;
  const points = new Set([0, 1, 2, 10, 26, 27, 30, length >> 2, length >> 1, length - 30,
                          length - 3, length - 1].filter((n) => n >= 0 && n < length));
  for (const cut of points) yield [`cut at ${cut}`, bytes.slice(0, cut)];
  const step = Math.max(1, Math.floor(length / 16));
  for (let i = 0, n = 0; i < length; i += step, n++) {
    const bit = n % 2 ? 0x40 : 0x01;
    const flipped = Buffer.from(bytes);
    flipped[i] ^= bit;
    yield [`bit ${bit} of byte ${i} flipped`, flipped];
  }
}

// The PEM text with its DER body mutated and encoded again.
function* derMutations(pem) {
  const text = pem.toString();
  const [, begin, body, end] = /^(-----BEGIN [^-]+-----\n)([^-]+)(-----END [^-]+-----\n?)$/.exec(text);
  const der = Buffer.from(body.replace(/\s+/g, ''), 'base64');
  for (const [what, bytes] of mutations(der)) {
    const base64 = bytes.toString('base64').replace(/.{64}/g, '$&\n');
    yield [`DER ${what}`, Buffer.from(`${begin}${base64}\n${end}`)];
  }
}

function* allMutations(pem) {
  for (const [what, bytes] of mutations(pem)) yield [`PEM ${what}`, bytes];
  yield* derMutations(pem);
}

const data = Buffer.from('data to sign and encrypt');
const privateKeys = [
  ['RSA PKCS#8', keys.rsaPrivate, null],
  ['RSA PKCS#1', keys.rsaPrivatePkcs1, null],
  ['RSA encrypted PKCS#8', keys.rsaPrivateEncrypted, keys.rsaPassphrase],
  ['EC PKCS#8', keys.ecPrivate, null],
];
const publicKeys = [
  ['RSA SubjectPublicKeyInfo', keys.rsaPublic],
  ['RSA PKCS#1 public key', keys.rsaPublicPkcs1],
  ['RSA certificate', keys.rsaCert],
  ['EC SubjectPublicKeyInfo', keys.ecPublic],
];
const rsaCiphertext = crypto.publicEncrypt(keys.rsaPublic, data);

for (const [name, pem, passphrase] of privateKeys) {
  for (const [what, key] of allMutations(pem)) {
    const label = `${name}, ${what}`;
    attempt(`${label}: sign`, () => crypto.createSign('sha256').update(data)
      .sign({ key, passphrase }));
    attempt(`${label}: privateDecrypt`, () => crypto.privateDecrypt({ key, passphrase },
                                                                    rsaCiphertext));
    attempt(`${label}: privateEncrypt`, () => crypto.privateEncrypt({ key, passphrase }, data));
  }
  // Wrong and missing passphrases.
  attempt(`${name}: wrong passphrase`,
          () => crypto.createSign('sha256').update(data).sign({ key: pem, passphrase: 'wrong' }));
  attempt(`${name}: no passphrase`, () => crypto.createSign('sha256').update(data).sign(pem));
}

for (const [name, pem] of publicKeys) {
  const signature = name.startsWith('EC') ?
    crypto.createSign('sha256').update(data).sign(keys.ecPrivate) :
    crypto.createSign('sha256').update(data).sign(keys.rsaPrivate);
  for (const [what, key] of allMutations(pem)) {
    const label = `${name}, ${what}`;
    attempt(`${label}: verify`,
            () => crypto.createVerify('sha256').update(data).verify(key, signature));
    attempt(`${label}: publicEncrypt`, () => crypto.publicEncrypt(key, data));
    attempt(`${label}: publicDecrypt`, () => crypto.publicDecrypt(key, rsaCiphertext));
  }
  // Changed signatures never verify and never throw.
  for (const [what, changed] of mutations(signature)) {
    const ok = crypto.createVerify('sha256').update(data).verify(pem, changed);
    assert.strictEqual(ok, false, `${name}: signature ${what}`);
    checkQueueEmpty(`${name}: signature ${what}`);
  }
}

// The SPKAC readers answer false or the empty string.
for (const [what, spkac] of mutations(keys.spkac)) {
  const { Certificate } = crypto;
  const verified = Certificate.verifySpkac(spkac);
  assert.strictEqual(typeof verified, 'boolean', what);
  Certificate.exportPublicKey(spkac);
  Certificate.exportChallenge(spkac);
  checkQueueEmpty(`SPKAC ${what}`);
}
