// Ciphers: the authenticated modes against published vectors (the GCM specification's test
// cases, RFC 3610 for CCM, RFC 7253 for OCB, RFC 8439 for ChaCha20-Poly1305) and key wrap
// against RFC 3394, both directions; then the set-up rules, tag rules, CCM limits, padding,
// output decoding and stream use.
// Env: ZELK_GC_STRESS=1
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const { run } = require('../common/cases');

const hex = (text) => Buffer.from(text.replace(/ /g, ''), 'hex');

// The warnings process.emitWarning receives while fn runs, as { message, type, code }.
function collectWarnings(fn) {
  const seen = [];
  const original = process.emitWarning;
  process.emitWarning = (warning, type, code) => {
    seen.push({ message: String(warning), type, code });
  };
  try {
    fn();
  } finally {
    process.emitWarning = original;
  }
  return seen;
}

function encrypt(name, key, iv, plaintext, { aad, tagLength, plaintextLength } = {}) {
  const options = tagLength === undefined ? undefined : { authTagLength: tagLength };
  const cipher = crypto.createCipheriv(name, key, iv, options);
  if (aad) cipher.setAAD(aad, { plaintextLength });
  const ciphertext = Buffer.concat([cipher.update(plaintext), cipher.final()]);
  return { ciphertext, tag: cipher.getAuthTag() };
}

function decrypt(name, key, iv, ciphertext, tag, { aad, tagLength, plaintextLength } = {}) {
  const options = tagLength === undefined ? undefined : { authTagLength: tagLength };
  const decipher = crypto.createDecipheriv(name, key, iv, options);
  decipher.setAuthTag(tag);
  if (aad) decipher.setAAD(aad, { plaintextLength });
  return Buffer.concat([decipher.update(ciphertext), decipher.final()]);
}

const gcmPlaintext = hex('d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72' +
                         '1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255');
const gcmCiphertext = hex('42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e' +
                          '21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985');
const gcmKey = hex('feffe9928665731c6d6a8f9467308308');
const gcmIv = hex('cafebabefacedbaddecaf888');
const gcmAad = hex('feedfacedeadbeeffeedfacedeadbeefabaddad2');
const rfc8439Plaintext = Buffer.from("Ladies and Gentlemen of the class of '99: If I could offer " +
                                     'you only one tip for the future, sunscreen would be it.');

const aeadVectors = [
  ['GCM test case 2', 'aes-128-gcm', Buffer.alloc(16), Buffer.alloc(12), Buffer.alloc(16), {},
   hex('0388dace60b6a392f328c2b971b2fe78'), hex('ab6e47d42cec13bdf53a67b21257bddf')],
  ['GCM test case 3', 'aes-128-gcm', gcmKey, gcmIv, gcmPlaintext, {}, gcmCiphertext,
   hex('4d5c2af327cd64a62cf35abd2ba6fab4')],
  ['GCM test case 4 (additional data)', 'aes-128-gcm', gcmKey, gcmIv, gcmPlaintext.slice(0, 60),
   { aad: gcmAad }, gcmCiphertext.slice(0, 60), hex('5bc94fbc3221a5db94fae95ae7121a47')],
  ['GCM test case 6 (60-byte IV)', 'aes-128-gcm', gcmKey,
   hex('9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728' +
       'c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b'),
   gcmPlaintext.slice(0, 60), { aad: gcmAad },
   hex('8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca7' +
       '01e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34aee5'),
   hex('619cc5aefffe0bfa462af43c1699d050')],
  ['CCM packet vector 1', 'aes-128-ccm', hex('c0c1c2c3c4c5c6c7c8c9cacbcccdcecf'),
   hex('00000003020100a0a1a2a3a4a5'), hex('08090a0b0c0d0e0f101112131415161718191a1b1c1d1e'),
   { aad: hex('0001020304050607'), tagLength: 8, plaintextLength: 23 },
   hex('588c979a61c663d2f066d0c2c0f989806d5f6b61dac384'), hex('17e8d12cfdf926e0')],
  ['OCB empty message', 'aes-128-ocb', hex('000102030405060708090a0b0c0d0e0f'),
   hex('bbaa99887766554433221100'), Buffer.alloc(0), { tagLength: 16 }, Buffer.alloc(0),
   hex('785407bfffc8ad9edcc5520ac9111ee6')],
  ['OCB eight bytes with additional data', 'aes-128-ocb', hex('000102030405060708090a0b0c0d0e0f'),
   hex('bbaa99887766554433221101'), hex('0001020304050607'),
   { aad: hex('0001020304050607'), tagLength: 16 }, hex('6820b3657b6f615a'),
   hex('5725bda0d3b4eb3a257c9af1f8f03009')],
  ['ChaCha20-Poly1305 AEAD', 'chacha20-poly1305',
   Buffer.from(Array.from({ length: 32 }, (_, i) => 0x80 + i)), hex('070000004041424344454647'),
   rfc8439Plaintext, { aad: hex('50515253c0c1c2c3c4c5c6c7') },
   hex('d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6' +
       '3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36' +
       '92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc' +
       '3ff4def08e4b7a9de576d26586cec64b6116'),
   hex('1ae10b594f09e26a7e902ecbd0600691')],
];
for (const [what, name, key, iv, plaintext, options, ciphertext, tag] of aeadVectors) {
  const out = encrypt(name, key, iv, plaintext, options);
  assert.deepStrictEqual(out.ciphertext, ciphertext, `${what}: ciphertext`);
  assert.deepStrictEqual(out.tag, tag, `${what}: tag`);
  assert.deepStrictEqual(decrypt(name, key, iv, ciphertext, tag, options), plaintext,
                         `${what}: decryption`);
  const wrongTag = Buffer.from(tag);
  wrongTag[0] ^= 1;
  assert.throws(() => decrypt(name, key, iv, ciphertext, wrongTag, options),
                { message: 'Unsupported state or unable to authenticate data' }, what);
}

// Cut tags: CCM fails in final, OCB refuses a length other than its own.
{
  const key = Buffer.alloc(16);
  const ccm = encrypt('aes-128-ccm', key, Buffer.alloc(12), 'data', { tagLength: 16 });
  assert.throws(() => decrypt('aes-128-ccm', key, Buffer.alloc(12), ccm.ciphertext,
                              ccm.tag.slice(0, 8), { tagLength: 16 }),
                { message: 'Unsupported state or unable to authenticate data' });
  const ocb = encrypt('aes-128-ocb', key, Buffer.alloc(12), 'data', { tagLength: 16 });
  assert.throws(() => decrypt('aes-128-ocb', key, Buffer.alloc(12), ocb.ciphertext,
                              ocb.tag.slice(0, 8), { tagLength: 16 }),
                { message: 'Invalid authentication tag length: 8' });
}

// Key wrap (RFC 3394 4.1): 16 bytes of key data become 24, sized by OpenSSL's query.
{
  const kek = hex('000102030405060708090a0b0c0d0e0f');
  const iv = hex('a6a6a6a6a6a6a6a6');
  const wrapped = hex('1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5');
  const cipher = crypto.createCipheriv('id-aes128-wrap', kek, iv);
  const out = Buffer.concat([cipher.update(hex('00112233445566778899aabbccddeeff')),
                             cipher.final()]);
  assert.deepStrictEqual(out, wrapped);
  const decipher = crypto.createDecipheriv('id-aes128-wrap', kek, iv);
  assert.deepStrictEqual(Buffer.concat([decipher.update(wrapped), decipher.final()]),
                         hex('00112233445566778899aabbccddeeff'));
}

// The password form derives key and IV with MD5, one round and no salt.
{
  const a = crypto.createCipher('aes-256-cbc', 'secret');
  const b = crypto.createCipher('aes-256-cbc', Buffer.from('secret'));
  const one = Buffer.concat([a.update('plain text'), a.final()]);
  assert.deepStrictEqual(Buffer.concat([b.update('plain text'), b.final()]), one);
  const d = crypto.createDecipher('aes-256-cbc', 'secret');
  assert.strictEqual(d.update(one, undefined, 'utf8') + d.final('utf8'), 'plain text');
}

// Set-up errors.
{
  const key = Buffer.alloc(16);
  const cases = [
    [() => crypto.createCipheriv('no-such-cipher', key, null), { message: 'Unknown cipher' }],
    [() => crypto.createCipheriv('aes-128-cbc', key, Buffer.alloc(15)),
     { message: 'Invalid IV length' }],
    [() => crypto.createCipheriv('aes-128-cbc', key, null),
     { message: 'Missing IV for cipher aes-128-cbc' }],
    [() => crypto.createCipheriv('aes-128-cbc', Buffer.alloc(15), Buffer.alloc(16)),
     { message: 'Invalid key length' }],
    [() => crypto.createCipheriv('aes-128-cbc', key), { code: 'ERR_INVALID_ARG_TYPE' }],
    [() => crypto.createCipheriv('aes-128-gcm', key, Buffer.alloc(12), { authTagLength: -1 }),
     { code: 'ERR_INVALID_OPT_VALUE' }],
    [() => crypto.createCipheriv('aes-128-gcm', key, Buffer.alloc(12), { authTagLength: 5 }),
     { message: 'Invalid GCM authentication tag length: 5' }],
    [() => crypto.createCipheriv('aes-128-ccm', key, Buffer.alloc(12)),
     { message: 'authTagLength required for aes-128-ccm' }],
    [() => crypto.createCipheriv('aes-128-ccm', key, Buffer.alloc(12), { authTagLength: 5 }),
     { message: 'Invalid authentication tag length' }],
    [() => crypto.createCipheriv('aes-128-ccm', key, Buffer.alloc(6), { authTagLength: 16 }),
     { message: 'Invalid IV length' }],
    [() => crypto.createCipheriv('aes-128-ccm', key, Buffer.alloc(14), { authTagLength: 16 }),
     { message: 'Invalid IV length' }],
    [() => crypto.createCipheriv('chacha20-poly1305', Buffer.alloc(32), Buffer.alloc(8)),
     { message: 'Invalid IV length' }],
  ];
  for (const [fn, expected] of cases) assert.throws(fn, expected);
  // Ciphers without an IV take none or an empty one; CCM takes 7 to 13 bytes.
  crypto.createCipheriv('aes-128-ecb', key, null);
  crypto.createCipheriv('aes-128-ecb', key, Buffer.alloc(0));
  for (let length = 7; length <= 13; length++) {
    crypto.createCipheriv('aes-128-ccm', key, Buffer.alloc(length), { authTagLength: 16 });
  }
}

// Tags: their length after final, when they can be read, how decryption takes them.
{
  const key = Buffer.alloc(16);
  const iv = Buffer.alloc(12);
  const cipher = crypto.createCipheriv('aes-128-gcm', key, iv);
  cipher.update('data');
  assert.throws(() => cipher.getAuthTag(), { code: 'ERR_CRYPTO_INVALID_STATE' });
  cipher.final();
  assert.strictEqual(cipher.getAuthTag().length, 16);
  assert.strictEqual(encrypt('aes-128-gcm', key, iv, 'data', { tagLength: 4 }).tag.length, 4);
  assert.throws(() => crypto.createDecipheriv('aes-128-gcm', key, iv).getAuthTag(),
                { code: 'ERR_CRYPTO_INVALID_STATE' });
  assert.throws(() => crypto.createCipheriv('aes-128-gcm', key, iv).setAuthTag(Buffer.alloc(16)),
                { code: 'ERR_CRYPTO_INVALID_STATE' });

  const { ciphertext, tag } = encrypt('aes-128-gcm', key, iv, 'data');
  assert.throws(() => crypto.createDecipheriv('aes-128-gcm', key, iv, { authTagLength: 16 })
    .setAuthTag(tag.slice(0, 12)), { message: 'Invalid GCM authentication tag length: 12' });

  // A tag handed to OpenSSL stays; a later one changes nothing.
  const decipher = crypto.createDecipheriv('aes-128-gcm', key, iv);
  decipher.setAuthTag(tag);
  const plaintext = decipher.update(ciphertext);
  decipher.setAuthTag(Buffer.alloc(16));
  decipher.final();
  assert.strictEqual(plaintext.toString(), 'data');

  // An empty tag is refused when data arrives, and the object can still be dropped.
  const empty = crypto.createDecipheriv('aes-128-gcm', key, iv);
  collectWarnings(() => empty.setAuthTag(Buffer.alloc(0)));
  assert.throws(() => empty.update(ciphertext),
                { message: 'Trying to add data in unsupported state' });

  // After final nothing more is taken.
  const done = crypto.createCipheriv('aes-128-gcm', key, iv);
  done.final();
  assert.throws(() => done.update('x'), { message: 'Trying to add data in unsupported state' });
  assert.throws(() => done.final(), { message: 'Unsupported state' });
  assert.throws(() => done.setAAD(Buffer.alloc(1)), { code: 'ERR_CRYPTO_INVALID_STATE' });
  assert.throws(() => done.setAutoPadding(true), { code: 'ERR_CRYPTO_INVALID_STATE' });
}

// CCM: the IV length bounds the message; a wrong tag fails in final, not in update.
{
  const key = Buffer.alloc(16);
  const iv = Buffer.alloc(13);
  const options = { authTagLength: 16 };
  crypto.createCipheriv('aes-128-ccm', key, iv, options).update(Buffer.alloc(65535));
  assert.throws(() => crypto.createCipheriv('aes-128-ccm', key, iv, options)
    .update(Buffer.alloc(65536)), { message: 'Message exceeds maximum size' });
  assert.throws(() => crypto.createCipheriv('aes-128-ccm', key, iv, options)
    .setAAD(Buffer.alloc(1)), { message: 'plaintextLength required for CCM mode with AAD' });
  assert.throws(() => crypto.createCipheriv('aes-128-ccm', key, Buffer.alloc(7), options)
    .setAAD(Buffer.alloc(1), { plaintextLength: 2 ** 31 }),
                { message: 'Message exceeds maximum size' });

  const { ciphertext } = encrypt('aes-128-ccm', key, iv, 'data', { tagLength: 16 });
  const decipher = crypto.createDecipheriv('aes-128-ccm', key, iv, options);
  decipher.setAuthTag(Buffer.alloc(16));
  assert.deepStrictEqual(decipher.update(ciphertext), Buffer.alloc(0));
  assert.throws(() => decipher.final(),
                { message: 'Unsupported state or unable to authenticate data' });
}

// Padding: off by setAutoPadding() without argument; then a partial block fails in final
// with OpenSSL's text.
{
  const key = Buffer.alloc(16);
  const cipher = crypto.createCipheriv('aes-128-ecb', key, null);
  cipher.setAutoPadding();
  assert.strictEqual(cipher.update(Buffer.alloc(16)).length, 16);
  assert.strictEqual(cipher.final().length, 0);
  const partial = crypto.createCipheriv('aes-128-cbc', key, Buffer.alloc(16));
  partial.setAutoPadding(false);
  partial.update('fifteen bytes..');
  assert.throws(() => partial.final(), { message: /^error:[0-9A-F]{8}:.*block length$/ });
}

// Text output keeps characters whole across updates; the encoding cannot change.
{
  const key = Buffer.alloc(16);
  const iv = Buffer.alloc(16);
  const text = 'a€b';  // the euro sign is three bytes
  const ciphertext = Buffer.concat([crypto.createCipheriv('aes-128-ctr', key, iv).update(text)]);
  const decipher = crypto.createDecipheriv('aes-128-ctr', key, iv);
  assert.strictEqual(decipher.update(ciphertext.slice(0, 2), undefined, 'utf8'), 'a');
  assert.strictEqual(decipher.update(ciphertext.slice(2), undefined, 'utf8'), '€b');
  assert.throws(() => decipher.update(Buffer.alloc(1), undefined, 'hex'),
                { code: 'ERR_ASSERTION', message: 'Cannot change encoding' });
  assert.throws(() => crypto.createCipheriv('aes-128-ctr', key, iv).update('abc', 'hex'),
                { name: 'TypeError', message: 'Bad input string' });
}

// The password form warns for counter modes when it encrypts, not when it decrypts.
{
  const seen = collectWarnings(() => {
    for (const name of ['aes-128-ctr', 'aes-128-gcm', 'aes-128-ccm']) {
      const cipher = crypto.createCipher(name, 'pw', { authTagLength: 16 });
      cipher.update('data');
      crypto.createDecipher(name, 'pw', { authTagLength: 16 });
    }
  });
  assert.deepStrictEqual(seen.map((w) => w.message), [
    'Use Cipheriv for counter mode of aes-128-ctr',
    'Use Cipheriv for counter mode of aes-128-gcm',
    'Use Cipheriv for counter mode of aes-128-ccm',
  ]);
}

// A GCM tag of a length outside the standard ones is taken, with a deprecation warning.
{
  const key = Buffer.alloc(16);
  const iv = Buffer.alloc(12);
  const { ciphertext, tag } = encrypt('aes-128-gcm', key, iv, 'data');
  let plaintext;
  const seen = collectWarnings(() => {
    plaintext = decrypt('aes-128-gcm', key, iv, ciphertext, tag.slice(0, 5));
  });
  assert.deepStrictEqual(seen.map((w) => [w.type, w.code]), [['DeprecationWarning', 'DEP0090']]);
  assert.strictEqual(plaintext.toString(), 'data');
}

// Ciphers made and dropped in numbers beside one that is kept.
{
  const key = Buffer.alloc(16, 3);
  const iv = Buffer.alloc(16, 4);
  const kept = crypto.createCipheriv('aes-128-ctr', key, iv);
  const parts = [];
  for (let i = 0; i < 200; i++) {
    crypto.createCipheriv('aes-128-cbc', key, iv).update('dropped');
    crypto.createDecipheriv('aes-128-gcm', key, iv.slice(0, 12));
    parts.push(kept.update(Buffer.from([i])));
  }
  const whole = crypto.createCipheriv('aes-128-ctr', key, iv)
    .update(Buffer.from(Array.from({ length: 200 }, (_, i) => i)));
  assert.deepStrictEqual(Buffer.concat(parts), whole);
}

run([
  ['ciphers as streams', async () => {
    const key = Buffer.alloc(32, 1);
    const iv = Buffer.alloc(16, 2);
    const cipher = crypto.createCipheriv('aes-256-cbc', key, iv);
    const decipher = crypto.createDecipheriv('aes-256-cbc', key, iv);
    cipher.pipe(decipher);
    const out = [];
    decipher.on('data', (d) => out.push(d));
    const ended = new Promise((resolve) => decipher.on('end', resolve));
    cipher.write('first chunk, ');
    cipher.end(Buffer.from('second chunk'));
    await ended;
    assert.strictEqual(Buffer.concat(out).toString(), 'first chunk, second chunk');
  }],
  ['a failing final reaches the stream as an error', async () => {
    const decipher = crypto.createDecipheriv('aes-128-gcm', Buffer.alloc(16), Buffer.alloc(12));
    decipher.setAuthTag(Buffer.alloc(16));
    const failed = new Promise((resolve) => decipher.on('error', resolve));
    decipher.resume();
    decipher.end(Buffer.from('tampered'));
    const error = await failed;
    assert.strictEqual(error.message, 'Unsupported state or unable to authenticate data');
  }],
]);
