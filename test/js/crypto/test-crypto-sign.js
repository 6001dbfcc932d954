// Sign and Verify with every PEM key form (RSA PKCS#1 v1.5 and PSS, ECDSA), and the RSA
// public-key ciphers, with the fixture keys; the errors of each.
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const keys = require('./keys');
const { run } = require('../common/cases');

const {
  RSA_PKCS1_PADDING,
  RSA_PKCS1_OAEP_PADDING,
  RSA_PKCS1_PSS_PADDING,
  RSA_PSS_SALTLEN_AUTO,
} = crypto.constants;
const message = Buffer.from('the message to sign');

function sign(algorithm, key, data = message) {
  return crypto.createSign(algorithm).update(data).sign(key);
}

function verify(algorithm, key, signature, data = message) {
  return crypto.createVerify(algorithm).update(data).verify(key, signature);
}

// RSA PKCS#1 v1.5 is deterministic: every private form gives the same signature, as long as
// the key, which every public form checks.
{
  const signature = sign('sha256', keys.rsaPrivate);
  assert.strictEqual(signature.length, 256);
  assert.deepStrictEqual(sign('RSA-SHA256', keys.rsaPrivatePkcs1), signature);
  assert.deepStrictEqual(
    sign('sha256', { key: keys.rsaPrivateEncrypted, passphrase: keys.rsaPassphrase }), signature);
  assert.deepStrictEqual(sign('sha256', keys.rsaPrivate.toString()), signature);
  for (const publicKey of [keys.rsaPublic, keys.rsaPublicPkcs1, keys.rsaCert]) {
    assert.strictEqual(verify('sha256', publicKey, signature), true);
    assert.strictEqual(verify('sha256', publicKey, signature, Buffer.from('another')), false);
    assert.strictEqual(verify('sha512', publicKey, signature), false);
  }
  assert.strictEqual(crypto.createSign('sha256').update('the message', 'latin1')
    .update(' to sign').sign(keys.rsaPrivate, 'hex'), signature.toString('hex'));
  assert.strictEqual(crypto.createVerify('sha256').update(message)
    .verify(keys.rsaPublic, signature.toString('base64'), 'base64'), true);
  // The old name DSS1 is SHA-1.
  assert.deepStrictEqual(sign('dss1', keys.rsaPrivate), sign('SHA1', keys.rsaPrivate));
}

// RSA-PSS: a signature with any salt length checks under RSA_PSS_SALTLEN_AUTO.
{
  for (const saltLength of [0, 20, 32, RSA_PSS_SALTLEN_AUTO]) {
    const signature = crypto.createSign('sha256').update(message)
      .sign({ key: keys.rsaPrivate, padding: RSA_PKCS1_PSS_PADDING, saltLength });
    const check = (options) => crypto.createVerify('sha256').update(message)
      .verify({ key: keys.rsaPublic, padding: RSA_PKCS1_PSS_PADDING, ...options }, signature);
    assert.strictEqual(check({}), true, `salt ${saltLength} under auto`);
    if (saltLength >= 0) assert.strictEqual(check({ saltLength }), true, `salt ${saltLength}`);
    assert.strictEqual(verify('sha256', keys.rsaPublic, signature), false, 'PKCS#1 padding');
  }
}

// ECDSA: padding options are ignored for keys that are not RSA.
{
  const signature = crypto.createSign('sha256').update(message)
    .sign({ key: keys.ecPrivate, padding: RSA_PKCS1_PSS_PADDING });
  assert.ok(signature.length <= 72, `DER signature of ${signature.length} bytes`);
  assert.strictEqual(verify('sha256', keys.ecPublic, signature), true);
  assert.strictEqual(verify('sha256', keys.rsaPublic, signature), false);
}

// Errors of Sign and Verify.
{
  const cases = [
    [() => crypto.createSign('no-such-digest'), { message: 'Unknown message digest' }],
    [() => crypto.createSign(1), { code: 'ERR_INVALID_ARG_TYPE' }],
    [() => crypto.createSign('sha256').sign(''), { code: 'ERR_CRYPTO_SIGN_KEY_REQUIRED' }],
    [() => crypto.createSign('sha256').sign({ key: keys.rsaPrivate, padding: 1.5 }),
     { code: 'ERR_INVALID_OPT_VALUE' }],
    [() => crypto.createSign('sha256').sign({ key: keys.rsaPrivate, saltLength: 'a' }),
     { code: 'ERR_INVALID_OPT_VALUE' }],
    [() => crypto.createSign('sha256').sign({ passphrase: 'x' }), { code: 'ERR_INVALID_ARG_TYPE' }],
    [() => crypto.createSign('sha256').update(42), { code: 'ERR_INVALID_ARG_TYPE' }],
    [() => crypto.createVerify('sha256').verify(Buffer.from('not a key'), Buffer.alloc(1)),
     { message: 'PEM_read_bio_PUBKEY failed' }],
    [() => crypto.createVerify('sha256').verify(keys.rsaPrivate, Buffer.alloc(1)),
     { message: 'PEM_read_bio_PUBKEY failed' }],
    [() => crypto.createSign('sha256').sign({ key: keys.rsaPrivateEncrypted, passphrase: 'wrong' }),
     { message: /^error:[0-9A-F]{8}:.*bad decrypt$/ }],
    [() => crypto.createSign('sha256').sign(keys.rsaPrivateEncrypted),
     { message: /^error:[0-9A-F]{8}:/ }],
    [() => crypto.createSign('sha256').sign(keys.rsaPublic), { message: /^error:[0-9A-F]{8}:/ }],
  ];
  for (const [fn, expected] of cases) assert.throws(fn, expected);

  const signer = crypto.createSign('sha256').update(message);
  signer.sign(keys.rsaPrivate);
  assert.throws(() => signer.sign(keys.rsaPrivate), { message: 'Not initialised' });
  assert.throws(() => signer.update('more'), { message: 'Not initialised' });
  const verifier = crypto.createVerify('sha256').update(message);
  verifier.verify(keys.rsaPublic, Buffer.alloc(256));
  assert.throws(() => verifier.verify(keys.rsaPublic, Buffer.alloc(256)),
                { message: 'Not initialised' });
}

// Keys given again: decoded keys are kept by their bytes and passphrase, so each case below
// must still answer as a fresh decode would.
{
  const { rsaPrivateEncrypted: encrypted, rsaPassphrase: passphrase } = keys;
  const good = sign('sha256', keys.rsaPrivate);
  // The right passphrase, a wrong one and none, in either order, for the same PEM bytes.
  for (const order of [[passphrase, 'wrong', undefined, passphrase],
                       ['wrong', undefined, passphrase, 'wrong']]) {
    for (const given of order) {
      const attempt = () => sign('sha256', { key: encrypted, passphrase: given });
      if (given === passphrase) assert.deepStrictEqual(attempt(), good);
      else assert.throws(attempt, { message: /^error:[0-9A-F]{8}:/ });
    }
  }
  // An unencrypted key given with a passphrase is the same key.
  assert.deepStrictEqual(sign('sha256', { key: keys.rsaPrivate, passphrase: 'unused' }), good);

  // The same Buffer, rewritten in place with another key, signs with the new key.
  const key = Buffer.alloc(keys.rsaPrivate.length, '\n');
  keys.rsaPrivate.copy(key);
  assert.deepStrictEqual(sign('sha256', key), good);
  key.fill('\n');
  keys.ecPrivate.copy(key);
  assert.strictEqual(verify('sha256', keys.ecPublic, sign('sha256', key)), true);

  // Past the cache's capacity (forms of the EC key told apart by blank lines before the
  // PEM, which the reader skips) the RSA keys, dropped by then, are decoded again.
  for (let i = 1; i <= 40; i++) {
    const form = Buffer.concat([Buffer.alloc(i, '\n'), keys.ecPrivate]);
    assert.strictEqual(verify('sha256', keys.ecPublic, sign('sha256', form)), true);
  }
  assert.deepStrictEqual(sign('sha256', { key: encrypted, passphrase }), good);
  assert.strictEqual(verify('sha256', keys.rsaPublic, good), true);

  // One key, one digest after another and the paddings in turn; a failed check (a signature
  // of the wrong length) in between changes no later answer.
  const pss = { key: keys.rsaPrivate, padding: RSA_PKCS1_PSS_PADDING, saltLength: 32 };
  for (let round = 0; round < 2; round++) {
    for (const algorithm of ['sha256', 'sha512', 'sha1']) {
      const pkcs1 = sign(algorithm, keys.rsaPrivate);
      const signature = crypto.createSign(algorithm).update(message).sign(pss);
      assert.strictEqual(verify(algorithm, keys.rsaPublic, pkcs1), true, algorithm);
      assert.strictEqual(verify(algorithm, keys.rsaPublic, signature), false, algorithm);
      assert.strictEqual(verify(algorithm, keys.rsaPublic, Buffer.alloc(3)), false);
      assert.strictEqual(crypto.createVerify(algorithm).update(message)
        .verify({ ...pss, key: keys.rsaPublic }, signature), true, `${algorithm} PSS`);
      assert.strictEqual(verify(algorithm, keys.rsaPublic, pkcs1, Buffer.from('other')), false);
    }
  }
}

// Public-key ciphers: OAEP and PKCS#1 v1.5 round trips, a private key's public half, errors.
{
  const secret = Buffer.from('a secret of some bytes');
  for (const publicKey of [keys.rsaPublic, keys.rsaPublicPkcs1, keys.rsaCert, keys.rsaPrivate]) {
    const encrypted = crypto.publicEncrypt(publicKey, secret);
    assert.strictEqual(encrypted.length, 256);
    assert.deepStrictEqual(crypto.privateDecrypt(keys.rsaPrivate, encrypted), secret);
  }
  const pkcs1 = crypto.publicEncrypt({ key: keys.rsaPublic, padding: RSA_PKCS1_PADDING }, secret);
  assert.deepStrictEqual(
    crypto.privateDecrypt({ key: keys.rsaPrivateEncrypted, passphrase: keys.rsaPassphrase,
                            padding: RSA_PKCS1_PADDING }, pkcs1), secret);
  assert.throws(() => crypto.privateDecrypt(keys.rsaPrivate, pkcs1),
                { message: /^error:[0-9A-F]{8}:/ });

  const signed = crypto.privateEncrypt(keys.rsaPrivate, secret);
  assert.deepStrictEqual(crypto.publicDecrypt(keys.rsaPublic, signed), secret);
  assert.deepStrictEqual(crypto.publicDecrypt(keys.rsaCert, signed), secret);
  assert.throws(() => crypto.publicDecrypt(keys.rsaPublic, Buffer.alloc(256)),
                { message: /^error:[0-9A-F]{8}:/ });
  assert.throws(() => crypto.privateEncrypt(
    { key: keys.rsaPrivate, padding: RSA_PKCS1_OAEP_PADDING }, secret),
                { message: /^error:[0-9A-F]{8}:/ });

  // RSA only: EC keys fail with OpenSSL's error, not a crash.
  assert.throws(() => crypto.publicEncrypt(keys.ecPublic, secret), { message: /^error:/ });
  assert.throws(() => crypto.privateDecrypt(keys.ecPrivate, Buffer.alloc(64)),
                { message: /^error:/ });
  assert.throws(() => crypto.publicEncrypt(42, secret),
                { code: 'ERR_INVALID_ARG_TYPE', message: 'Key must be a buffer' });
  assert.throws(() => crypto.publicEncrypt(keys.rsaPublic, 'text'),
                { code: 'ERR_INVALID_ARG_TYPE', message: 'Data must be a buffer' });
  // Too long for the key.
  assert.throws(() => crypto.publicEncrypt(keys.rsaPublic, Buffer.alloc(256)),
                { message: /^error:[0-9A-F]{8}:/ });
}

run([
  ['Sign and Verify as writable streams', async () => {
    const signer = crypto.createSign('sha384');
    signer.write('the message ');
    signer.end('to sign');
    await new Promise((resolve) => signer.on('finish', resolve));
    const signature = signer.sign(keys.ecPrivate);
    const verifier = crypto.createVerify('sha384');
    verifier.end(message);
    await new Promise((resolve) => verifier.on('finish', resolve));
    assert.strictEqual(verifier.verify(keys.ecPublic, signature), true);
  }],
]);
