// Hash and Hmac: published digests (FIPS 180, RFC 1321, RFC 4231), input and output
// encodings, the finalised state through update/digest and through stream use, and the
// binding's own refusals.
// Env: ZELK_GC_STRESS=1
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const { run } = require('../common/cases');

const digests = [
  ['sha256', '', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
  ['sha256', 'abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
  ['SHA1', 'abc', 'a9993e364706816aba3e25717850c26c9cd0d89d'],
  ['RSA-SHA256', 'abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
  ['md5', 'abc', '900150983cd24fb0d6963f7d28e17f72'],
  ['sha512', 'abc', 'ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a' +
                    '2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f'],
];
for (const [algorithm, input, expected] of digests) {
  assert.strictEqual(crypto.createHash(algorithm).update(input).digest('hex'), expected,
                     `${algorithm}(${JSON.stringify(input)})`);
}

// Data in pieces, as strings in any encoding or as any view.
{
  const whole = crypto.createHash('sha256').update(Buffer.from([0xab, 0xcd, 0x61])).digest();
  const pieces = crypto.createHash('sha256').update('abcd', 'hex').update(new Uint8Array([0x61]))
    .digest();
  assert.deepStrictEqual(pieces, whole);
  const base64 = crypto.createHash('sha256').update('q81h', 'base64').digest();
  assert.deepStrictEqual(base64, whole);
  assert.throws(() => crypto.createHash('sha256').update('abc', 'hex'),
                { name: 'TypeError', message: 'Bad input string' });
}

// Output encodings: none or an unknown name gives a Buffer.
{
  const hex = 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad';
  assert.deepStrictEqual(crypto.createHash('sha256').update('abc').digest(), Buffer.from(hex, 'hex'));
  assert.deepStrictEqual(crypto.createHash('sha256').update('abc').digest('no-such-encoding'),
                         Buffer.from(hex, 'hex'));
  assert.strictEqual(crypto.createHash('sha256').update('abc').digest('base64'),
                     Buffer.from(hex, 'hex').toString('base64'));
  for (const utf16 of ['ucs2', 'UCS-2', 'utf16le', 'utf-16le']) {
    assert.throws(() => crypto.createHash('sha256').digest(utf16),
                  { code: 'ERR_CRYPTO_HASH_DIGEST_NO_UTF16' });
  }
}

// Unknown digests, argument kinds and the finalised state.
{
  assert.throws(() => crypto.createHash('no-such-digest'),
                (e) => e.message === 'Digest method not supported' && !('opensslErrorStack' in e));
  assert.throws(() => crypto.createHash(42), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => crypto.createHash('sha256').update(42), { code: 'ERR_INVALID_ARG_TYPE' });
  const hash = crypto.createHash('sha256');
  hash.digest();
  assert.throws(() => hash.digest(), { code: 'ERR_CRYPTO_HASH_FINALIZED' });
  assert.throws(() => hash.update('a'), { code: 'ERR_CRYPTO_HASH_FINALIZED' });
  assert.ok(crypto.Hash('sha256') instanceof crypto.Hash, 'works without new');
}

// HMAC: RFC 4231 cases 1 and 2, the empty key, string keys as UTF-8.
{
  const hmacs = [
    ['sha256', Buffer.alloc(20, 0x0b), 'Hi There',
     'b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7'],
    ['sha512', Buffer.alloc(20, 0x0b), 'Hi There',
     '87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde' +
     'daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854'],
    ['sha256', 'Jefe', 'what do ya want for nothing?',
     '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843'],
    ['sha256', '', '', 'b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad'],
    ['sha256', Buffer.alloc(0), 'abc',
     'fd7adb152c05ef80dccf50a1fa4c05d5a3ec6da95575fc312ae7c5d091836351'],
  ];
  for (const [algorithm, key, data, expected] of hmacs) {
    assert.strictEqual(crypto.createHmac(algorithm, key).update(data).digest('hex'), expected,
                       `HMAC-${algorithm} of ${JSON.stringify(data)}`);
  }
}

// A digested Hmac answers with the empty result; an unknown digest leaves no context.
{
  const hmac = crypto.createHmac('sha256', 'key').update('a');
  assert.strictEqual(hmac.digest().length, 32);
  assert.deepStrictEqual(hmac.digest(), Buffer.alloc(0));
  assert.strictEqual(hmac.digest('hex'), '');
  assert.throws(() => hmac.digest('utf16le'), { code: 'ERR_CRYPTO_HASH_DIGEST_NO_UTF16' });
  assert.throws(() => hmac.update('b'), { code: 'ERR_CRYPTO_HASH_FINALIZED' });
  assert.throws(() => crypto.createHmac('no-such-digest', 'key'),
                (e) => e.message === 'Unknown message digest' && !('opensslErrorStack' in e));
  assert.throws(() => crypto.createHmac('sha256', 42), { code: 'ERR_INVALID_ARG_TYPE' });
}

// The binding alone: a finalised Hash refuses more data and a second digest; an Hmac without
// a context answers false and the empty digest.
{
  const binding = process.binding('crypto');
  const hash = new binding.Hash('sha256');
  assert.strictEqual(hash.update('abc'), true);
  assert.strictEqual(hash.digest('hex'),
                     'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  assert.strictEqual(hash.update('abc'), false);
  assert.throws(() => hash.digest(), { code: 'ERR_CRYPTO_HASH_FINALIZED' });
  const hmac = new binding.Hmac();
  assert.strictEqual(hmac.update(Buffer.from('a')), false);
  assert.deepStrictEqual(hmac.digest(), Buffer.alloc(0));
  assert.throws(() => hmac.init('no-such-digest', Buffer.alloc(1)), /Unknown message digest/);
  assert.strictEqual(hmac.update(Buffer.from('a')), false);
}

// Objects made and dropped in numbers: the collector takes the dropped ones with their native
// parts while the kept one goes on.
{
  const kept = crypto.createHash('sha256');
  for (let i = 0; i < 300; i++) {
    crypto.createHash('sha1').update('x');
    crypto.createHmac('sha256', 'k').update('y').digest();
    kept.update('a');
  }
  assert.strictEqual(kept.digest('hex'),
                     crypto.createHash('sha256').update('a'.repeat(300)).digest('hex'));
}

function digestOfStream(hash, chunks) {
  return new Promise((resolve, reject) => {
    const out = [];
    hash.on('data', (d) => out.push(d));
    hash.on('error', reject);
    hash.on('end', () => resolve(Buffer.concat(out)));
    for (const chunk of chunks) hash.write(chunk);
    hash.end();
  });
}

run([
  ['a Hash as a stream gives its digest once', async () => {
    const hash = crypto.createHash('sha256');
    const digest = await digestOfStream(hash, ['a', Buffer.from('b'), 'c']);
    assert.strictEqual(digest.toString('hex'),
                       'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    assert.throws(() => hash.digest(), { code: 'ERR_CRYPTO_HASH_FINALIZED' });
  }],
  ['an Hmac as a stream, then digest gives the empty result', async () => {
    const hmac = crypto.createHmac('sha256', 'Jefe');
    const digest = await digestOfStream(hmac, ['what do ya want ', 'for nothing?']);
    assert.strictEqual(digest.toString('hex'),
                       '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843');
    assert.deepStrictEqual(hmac.digest(), Buffer.alloc(0));
  }],
  ['stream writes use the default encoding without warning of it', async () => {
    let warned = false;
    const onWarning = () => { warned = true; };
    process.on('warning', onWarning);
    const hash = crypto.createHash('md5');
    const digest = await digestOfStream(hash, ['abc']);
    assert.strictEqual(digest.toString('hex'), '900150983cd24fb0d6963f7d28e17f72');
    await new Promise((resolve) => setImmediate(resolve));
    process.removeListener('warning', onWarning);
    assert.strictEqual(warned, false);
  }],
]);
