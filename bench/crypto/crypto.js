// The runtime's side of bench_crypto (bench/crypto/crypto_baseline.cc), which prints each
// figure beside `openssl speed` of the same algorithm and block size: SHA-256 and
// AES-256-GCM throughput of createHash and createCipheriv fed 16 KiB Buffers, in MB/s
// (10^6 bytes, as openssl counts), best of three.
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
} else {
  console.log('bench/crypto/crypto.js: run by bench_crypto (out/bench), which times openssl beside it');
}
