// The runtime's side of bench_crypto (bench/crypto/crypto_baseline.cc), which prints each
// figure beside `openssl speed` of the same algorithm and block size: SHA-256 and
// AES-256-GCM throughput of createHash and createCipheriv fed 16 KiB Buffers, in MB/s
// (10^6 bytes, as openssl counts), best of three. Then createVerify (RSA-2048) and createSign
// (P-256) calls per second, each given the PEM key read from the directory named second on
// the command line, best of three.
'use strict';
const crypto = require('crypto');

const blockSize = 16384;
const blocks = 32768;  // 512 MiB per run
const runs = 3;

function seconds() {
  const [s, ns] = process.hrtime();
  return s + ns / 1e9;
}

function best(name, feed) {
  const block = Buffer.alloc(blockSize, 0x5a);
  let fastest = Infinity;
  for (let r = 0; r < runs; r++) {
    const start = seconds();
    feed(block);
    fastest = Math.min(fastest, seconds() - start);
  }
  console.log(`${name}: ${(blockSize * blocks / fastest / 1e6).toFixed(1)} MB/s`);
}

// Calls of `call` per second over a second or so, best of three, after a warm-up.
function calls(name, unit, call) {
  const count = 20000;
  for (let i = 0; i < 2000; i++) call();
  let fastest = Infinity;
  for (let r = 0; r < runs; r++) {
    const start = seconds();
    for (let i = 0; i < count; i++) call();
    fastest = Math.min(fastest, seconds() - start);
  }
  console.log(`${name}: ${(count / fastest).toFixed(0)} ${unit}`);
}

if (process.argv[2] === 'run') {
  best('sha256', (block) => {
    const hash = crypto.createHash('sha256');
    for (let i = 0; i < blocks; i++) hash.update(block);
    hash.digest();
  });
  best('aes-256-gcm', (block) => {
    const cipher = crypto.createCipheriv('aes-256-gcm', Buffer.alloc(32, 1), Buffer.alloc(12, 2));
    for (let i = 0; i < blocks; i++) cipher.update(block);
    cipher.final();
  });
  const fs = require('fs');
  const dir = process.argv[3];
  const data = Buffer.alloc(100, 0x5a);
  const rsaPrivate = fs.readFileSync(`${dir}/rsa.pem`);
  const rsaPublic = fs.readFileSync(`${dir}/rsa.pub`);
  const ecPrivate = fs.readFileSync(`${dir}/ec.pem`);
  const signature = crypto.createSign('sha256').update(data).sign(rsaPrivate);
  calls('rsa2048 verify, PEM each call', 'verifications/s', () => {
    if (!crypto.createVerify('sha256').update(data).verify(rsaPublic, signature)) {
      throw new Error('the signature did not verify');
    }
  });
  calls('ecdsap256 sign, PEM each call', 'signatures/s',
        () => crypto.createSign('sha256').update(data).sign(ecPrivate));
} else {
  console.log('bench/crypto/crypto.js: run by bench_crypto (out/bench), which times openssl beside it');
}
