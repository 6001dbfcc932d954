// The crypto tests' fixture keys (made once with openssl genpkey, pkcs8, req and spkac):
// an RSA 2048 key in every PEM form the module reads, its certificate, a P-256 key pair and
// an SPKAC signed by the RSA key with the challenge "this-is-a-challenge".
'use strict';
const fs = require('fs');
const path = require('path');

function read(name) {
  return fs.readFileSync(path.join(__dirname, 'fixtures', name));
}

module.exports = {
  rsaPrivate: read('rsa_private.pem'),
  rsaPrivatePkcs1: read('rsa_private_pkcs1.pem'),
  rsaPrivateEncrypted: read('rsa_private_encrypted.pem'),
  rsaPassphrase: 'password',
  rsaPublic: read('rsa_public.pem'),
  rsaPublicPkcs1: read('rsa_public_pkcs1.pem'),
  rsaCert: read('rsa_cert.pem'),
  ecPrivate: read('ec_private.pem'),
  ecPublic: read('ec_public.pem'),
  spkac: Buffer.from(read('spkac.txt').toString().trim()),
  spkacChallenge: 'this-is-a-challenge',
};
