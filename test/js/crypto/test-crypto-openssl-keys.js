// Signatures, public-key ciphers and key agreement against the openssl command, with keys
// fresh from `openssl genpkey` (an encrypted PKCS#8 key among them): what one side signs or
// encrypts the other verifies or decrypts, and both derive the same secrets.
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const { openssl, write, keyField } = require('./openssl');

const { RSA_PKCS1_PADDING, RSA_PKCS1_PSS_PADDING } = crypto.constants;
const data = write('data.bin', crypto.randomBytes(3000));
const passphrase = 'correct horse';

function genpkey(name, args) {
  openssl(['genpkey', ...args, '-out', `${name}.pem`]);
  openssl(['pkey', '-in', `${name}.pem`, '-pubout', '-out', `${name}.pub.pem`]);
  return { key: fs.readFileSync(`${name}.pem`), pub: fs.readFileSync(`${name}.pub.pem`),
           file: `${name}.pem`, pubFile: `${name}.pub.pem` };
}

const rsa = genpkey('rsa', ['-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048']);
const ec = genpkey('ec', ['-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-384']);
openssl(['pkcs8', '-topk8', '-in', rsa.file, '-out', 'rsa.enc.pem', '-v2', 'aes-128-cbc',
         '-passout', `pass:${passphrase}`]);
const rsaEncrypted = fs.readFileSync('rsa.enc.pem');

// Each case: name, our key for signing, openssl's key file, digest, our options, openssl's
// signature options.
const signatures = [
  ['RSA PKCS#1 v1.5', rsa.key, rsa, 'sha256', {}, []],
  ['RSA PKCS#1 v1.5 from the encrypted key', { key: rsaEncrypted, passphrase }, rsa, 'sha512', {},
   []],
  ['RSA-PSS', rsa.key, rsa, 'sha256', { padding: RSA_PKCS1_PSS_PADDING, saltLength: 32 },
   ['-sigopt', 'rsa_padding_mode:pss', '-sigopt', 'rsa_pss_saltlen:32']],
  ['ECDSA', ec.key, ec, 'sha384', {}, []],
];
for (const [what, ourKey, keys, digest, options, sigopts] of signatures) {
  const key = ourKey.key ? { ...ourKey, ...options } : { key: ourKey, ...options };
  const ours = crypto.createSign(digest).update(fs.readFileSync(data)).sign(key);
  write('ours.sig', ours);
  const verified = openssl(['dgst', `-${digest}`, '-verify', keys.pubFile, ...sigopts,
                            '-signature', 'ours.sig', data]).toString();
  assert.strictEqual(verified.trim(), 'Verified OK', `${what}: openssl verifies ours`);

  openssl(['dgst', `-${digest}`, '-sign', keys.file, ...sigopts, '-out', 'theirs.sig', data]);
  const theirs = fs.readFileSync('theirs.sig');
  const verify = (signature, input) => crypto.createVerify(digest).update(input)
    .verify({ key: keys.pub, ...options }, signature);
  assert.strictEqual(verify(theirs, fs.readFileSync(data)), true, `${what}: we verify openssl's`);
  assert.strictEqual(verify(theirs, Buffer.from('other data')), false, what);
}
// PSS signatures of any salt length verify under the automatic salt length.
{
  openssl(['dgst', '-sha256', '-sign', rsa.file, '-sigopt', 'rsa_padding_mode:pss',
           '-sigopt', 'rsa_pss_saltlen:-2', '-out', 'max-salt.sig', data]);
  assert.strictEqual(crypto.createVerify('sha256').update(fs.readFileSync(data))
    .verify({ key: rsa.pub, padding: RSA_PKCS1_PSS_PADDING }, fs.readFileSync('max-salt.sig')),
                     true);
}

// Public-key ciphers both ways, OAEP and PKCS#1 v1.5.
{
  const secret = crypto.randomBytes(100);
  write('secret.bin', secret);
  for (const [padding, mode] of [[undefined, 'oaep'], [RSA_PKCS1_PADDING, 'pkcs1']]) {
    const theirs = openssl(['pkeyutl', '-encrypt', '-pubin', '-inkey', rsa.pubFile, '-pkeyopt',
                            `rsa_padding_mode:${mode}`, '-in', 'secret.bin']);
    assert.deepStrictEqual(crypto.privateDecrypt({ key: rsaEncrypted, passphrase, padding },
                                                 theirs), secret, `${mode}: we decrypt`);
    write('ours.bin', crypto.publicEncrypt({ key: rsa.pub, padding }, secret));
    assert.deepStrictEqual(openssl(['pkeyutl', '-decrypt', '-inkey', rsa.file, '-pkeyopt',
                                    `rsa_padding_mode:${mode}`, '-in', 'ours.bin']), secret,
                           `${mode}: openssl decrypts`);
  }
  // A raw private-key operation with PKCS#1 v1.5 padding is openssl's pkeyutl -sign of a
  // digest-sized input.
  const digestSized = secret.slice(0, 32);
  write('digest.bin', digestSized);
  assert.deepStrictEqual(crypto.privateEncrypt(rsa.key, digestSized),
                         openssl(['pkeyutl', '-sign', '-inkey', rsa.file, '-in', 'digest.bin']));
}

// ECDH: the private scalar and public point of openssl's keys give openssl's secret.
for (const curve of [['P-256', 'prime256v1'], ['P-384', 'secp384r1'], ['P-521', 'secp521r1']]) {
  const a = genpkey(`a-${curve[0]}`, ['-algorithm', 'EC', '-pkeyopt', `ec_paramgen_curve:${curve[0]}`]);
  const b = genpkey(`b-${curve[0]}`, ['-algorithm', 'EC', '-pkeyopt', `ec_paramgen_curve:${curve[0]}`]);
  const reference = openssl(['pkeyutl', '-derive', '-inkey', a.file, '-peerkey', b.pubFile]);
  const ecdh = crypto.createECDH(curve[1]);
  ecdh.setPrivateKey(keyField(a.file, 'priv'));
  assert.deepStrictEqual(ecdh.getPublicKey(), keyField(a.file, 'pub'), `${curve[0]} public key`);
  assert.deepStrictEqual(ecdh.computeSecret(keyField(b.file, 'pub')), reference, curve[0]);
}

// DH over the 2048-bit MODP group of RFC 3526: openssl's key pair, our secret with its peer.
{
  for (const name of ['dh-a', 'dh-b']) {
    openssl(['genpkey', '-algorithm', 'DH', '-pkeyopt', 'group:modp_2048', '-out', `${name}.pem`]);
  }
  openssl(['pkey', '-in', 'dh-b.pem', '-pubout', '-out', 'dh-b.pub.pem']);
  // Padded to the prime's length, as our secrets always are.
  const reference = openssl(['pkeyutl', '-derive', '-inkey', 'dh-a.pem', '-peerkey', 'dh-b.pub.pem',
                             '-pkeyopt', 'dh_pad:1']);
  const dh = crypto.createDiffieHellman(crypto.getDiffieHellman('modp14').getPrime(), 2);
  dh.setPrivateKey(keyField('dh-a.pem', 'private-key'));
  assert.deepStrictEqual(dh.computeSecret(keyField('dh-b.pem', 'public-key')), reference, 'DH');
}
