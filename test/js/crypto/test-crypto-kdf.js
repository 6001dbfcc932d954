// Key derivation: PBKDF2 against RFC 6070 and RFC 7914 vectors, scrypt against RFC 7914,
// both forms of each, their argument and parameter errors, and asynchronous jobs that alone
// keep the process running until their callbacks have run.
'use strict';
const assert = require('assert');
const crypto = require('crypto');

const pbkdf2Vectors = [
  ['password', 'salt', 1, 20, 'sha1', '0c60c80f961f0e71f3a9b524af6012062fe037a6'],
  ['password', 'salt', 2, 20, 'sha1', 'ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957'],
  ['password', 'salt', 4096, 20, 'sha1', '4b007901b765489abead49d926f721d065a429c1'],
  ['pass\0word', 'sa\0lt', 4096, 16, 'sha1', '56fa6aa75548099dcc37d7f03425e0c3'],
  ['passwd', 'salt', 1, 64, 'sha256',
   '55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc' +
   '49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783'],
  ['password', 'salt', 1, 32, null, '0c60c80f961f0e71f3a9b524af6012062fe037a6e0f0eb94fe8fc46bdc637164'],
];
for (const [password, salt, iterations, keylen, digest, expected] of pbkdf2Vectors) {
  assert.strictEqual(crypto.pbkdf2Sync(password, salt, iterations, keylen, digest).toString('hex'),
                     expected, `PBKDF2 ${digest} ${iterations}`);
}

const scryptVectors = [
  ['', '', { N: 16, r: 1, p: 1 }, 64,
   '77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442' +
   'fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906'],
  ['password', 'NaCl', { cost: 1024, blockSize: 8, parallelization: 16 }, 64,
   'fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162' +
   '2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640'],
];
for (const [password, salt, options, keylen, expected] of scryptVectors) {
  assert.strictEqual(crypto.scryptSync(password, salt, keylen, options).toString('hex'), expected,
                     `scrypt ${JSON.stringify(options)}`);
}

// Defaults: N 16384, r 8, p 1; a parameter of 0 is its default.
{
  const byDefault = crypto.scryptSync('pw', 'salt', 16);
  assert.deepStrictEqual(crypto.scryptSync('pw', 'salt', 16, { N: 0, r: 0, p: 0, maxmem: 0 }),
                         byDefault);
  assert.deepStrictEqual(crypto.scryptSync('pw', 'salt', 16, { N: 16384, r: 8, p: 1 }), byDefault);
  assert.deepStrictEqual(crypto.scryptSync('pw', 'salt', 0), Buffer.alloc(0));
}

{
  const cases = [
    [() => crypto.pbkdf2Sync('pw', 'salt', 1, 32, 'no-such-digest'),
     { code: 'ERR_CRYPTO_INVALID_DIGEST', message: 'Invalid digest: no-such-digest' }],
    [() => crypto.pbkdf2Sync('pw', 'salt', 1, 32), { code: 'ERR_INVALID_ARG_TYPE', message: /"digest"/ }],
    [() => crypto.pbkdf2('pw', 'salt', 1, 32, () => {}),
     { code: 'ERR_INVALID_ARG_TYPE', message: /"digest"/ }],
    [() => crypto.pbkdf2('pw', 'salt', 1, 32, 'sha1'), { code: 'ERR_INVALID_CALLBACK' }],
    [() => crypto.pbkdf2Sync(1, 'salt', 1, 32, 'sha1'), { code: 'ERR_INVALID_ARG_TYPE' }],
    [() => crypto.pbkdf2Sync('pw', 'salt', -1, 32, 'sha1'), { code: 'ERR_OUT_OF_RANGE' }],
    [() => crypto.pbkdf2Sync('pw', 'salt', 1, 'many', 'sha1'), { code: 'ERR_INVALID_ARG_TYPE' }],
    // OpenSSL refuses zero iterations.
    [() => crypto.pbkdf2Sync('pw', 'salt', 0, 32, 'sha1'), { code: 'ERR_CRYPTO_PBKDF2_ERROR' }],
    [() => crypto.scryptSync('pw', 'salt', 16, { N: 16, cost: 16 }),
     { code: 'ERR_CRYPTO_SCRYPT_INVALID_PARAMETER' }],
    [() => crypto.scryptSync('pw', 'salt', 16, { r: 1, blockSize: 1 }),
     { code: 'ERR_CRYPTO_SCRYPT_INVALID_PARAMETER' }],
    [() => crypto.scryptSync('pw', 'salt', 16, { p: -1 }), { code: 'ERR_OUT_OF_RANGE' }],
    [() => crypto.scryptSync('pw', 'salt', 16, { N: 'big' }), { code: 'ERR_INVALID_ARG_TYPE' }],
    [() => crypto.scrypt('pw', 'salt', 16, {}), { code: 'ERR_INVALID_CALLBACK' }],
  ];
  for (const [fn, expected] of cases) assert.throws(fn, expected);

  // Parameters OpenSSL refuses: N not a power of two, more memory than maxmem allows. Both
  // forms refuse them before any work starts.
  for (const options of [{ N: 3 }, { N: 16384, r: 8, maxmem: 1 << 20 }]) {
    for (const fn of [() => crypto.scryptSync('pw', 'salt', 16, options),
                      () => crypto.scrypt('pw', 'salt', 16, options, () => assert.fail())]) {
      assert.throws(fn, (e) => e.code === 'ERR_CRYPTO_SCRYPT_INVALID_PARAMETER' ||
                               (/^error:[0-9A-F]{8}:/.test(e.message) &&
                                (e.opensslErrorStack || []).every((l) => /^error:/.test(l))));
    }
  }
  assert.throws(() => crypto.scryptSync('pw', 'salt', 16, { N: 16384, r: 8, maxmem: 1 << 20 }),
                { message: /memory limit exceeded/ });
}

// The default encoding applies to the results; nothing but these jobs keeps the loop alive.
const done = [];
const expectedKey = '0c60c80f961f0e71f3a9b524af6012062fe037a6';
crypto.pbkdf2('password', 'salt', 1, 20, 'sha1', function(err, key) {
  assert.ifError(err);
  assert.strictEqual(this.constructor.name, 'AsyncWrap');
  assert.strictEqual(key.toString('hex'), expectedKey);
  done.push('pbkdf2');
});
crypto.pbkdf2('password', 'salt', 0, 20, 'sha1', (err) => {
  assert.strictEqual(err.code, 'ERR_CRYPTO_PBKDF2_ERROR');
  done.push('pbkdf2 failure');
});
crypto.scrypt('', '', 64, { N: 16, r: 1, p: 1 }, (err, key) => {
  assert.ifError(err);
  assert.strictEqual(key.toString('hex', 0, 4), '77d65762');
  done.push('scrypt');
});
crypto.scrypt('pw', 'salt', 16, (err, key) => {
  assert.ifError(err);
  assert.deepStrictEqual(key, crypto.scryptSync('pw', 'salt', 16));
  done.push('scrypt with defaults');
});
{
  // The default encoding is read when a call starts.
  const { setDefaultEncoding } = require('internal/crypto/util');
  setDefaultEncoding('hex');
  crypto.pbkdf2('password', 'salt', 1, 20, 'sha1', (err, key) => {
    assert.strictEqual(key, expectedKey);
    done.push('pbkdf2 as hex');
  });
  assert.strictEqual(crypto.pbkdf2Sync('password', 'salt', 1, 20, 'sha1'), expectedKey);
  assert.strictEqual(typeof crypto.scryptSync('pw', 'salt', 16), 'string');
  setDefaultEncoding('buffer');
}
process.on('exit', () => {
  assert.deepStrictEqual(done.sort(), ['pbkdf2', 'pbkdf2 as hex', 'pbkdf2 failure', 'scrypt',
                                       'scrypt with defaults']);
});
