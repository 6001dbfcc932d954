// PBKDF2 and scrypt against `openssl kdf` over a table of passwords, salts, costs and key
// lengths, synchronous and asynchronous.
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const { openssl, hexBytes } = require('./openssl');
const { run } = require('../common/cases');

function kdf(name, keylen, options) {
  const args = ['kdf', '-keylen', String(keylen)];
  for (const [option, value] of Object.entries(options)) args.push('-kdfopt', `${option}:${value}`);
  return hexBytes(openssl([...args, name]).toString());
}

const pbkdf2Cases = [
  ['password', 'salt', 1, 20, 'sha1'],
  ['password', 'salt', 1000, 32, 'sha256'],
  ['', 'salt', 3, 64, 'sha512'],
  ['pass word', 'salty salt', 17, 100, 'sha384'],
  ['x', 'y', 2, 1, 'md5'],
];
const scryptCases = [
  ['password', 'NaCl', 64, { N: 1024, r: 8, p: 16 }],
  ['pleaseletmein', 'SodiumChloride', 32, { N: 16384, r: 8, p: 1 }],
  ['a', 'b', 10, { N: 2, r: 1, p: 1 }],
];

function pbkdf2Reference([password, salt, iterations, keylen, digest]) {
  return kdf('PBKDF2', keylen, { pass: password, salt, iter: iterations, digest });
}

function scryptReference([password, salt, keylen, { N, r, p }]) {
  return kdf('SCRYPT', keylen, { pass: password, salt, n: N, r, p });
}

for (const c of pbkdf2Cases) {
  assert.deepStrictEqual(crypto.pbkdf2Sync(...c), pbkdf2Reference(c), `PBKDF2 ${c}`);
}
for (const c of scryptCases) {
  assert.deepStrictEqual(crypto.scryptSync(...c), scryptReference(c), `scrypt ${c.slice(0, 3)}`);
}

run([
  ['PBKDF2 asynchronously', async () => {
    for (const c of pbkdf2Cases) {
      const key = await new Promise((resolve, reject) => {
        crypto.pbkdf2(...c, (err, k) => (err ? reject(err) : resolve(k)));
      });
      assert.deepStrictEqual(key, pbkdf2Reference(c), `PBKDF2 ${c}`);
    }
  }],
  ['scrypt asynchronously', async () => {
    for (const c of scryptCases) {
      const key = await new Promise((resolve, reject) => {
        crypto.scrypt(...c, (err, k) => (err ? reject(err) : resolve(k)));
      });
      assert.deepStrictEqual(key, scryptReference(c), `scrypt ${c.slice(0, 3)}`);
    }
  }],
]);
