'use strict';
// Thousands of mutated compressed inputs: each decompresses or fails with a coded Error,
// synchronously and through the asynchronous one-call forms, and nothing hangs or crashes.
const assert = require('assert');
const zlib = require('zlib');

const text = Buffer.from(Array.from({ length: 400 }, (_, i) => `record ${i * i} `).join(''));
const originals = {
  inflate: zlib.deflateSync(text),
  gunzip: zlib.gzipSync(text),
  unzip: Buffer.concat([zlib.gzipSync(text), zlib.gzipSync('tail')]),
  inflateRaw: zlib.deflateRawSync(text),
};
let seed = 4242;
const random = (n) => (seed = (seed * 1103515245 + 12345) >>> 0) % n;

function mutate(original) {
  const bytes = Array.from(original);
  for (let edits = 1 + random(4); edits > 0; edits--) {
    const at = random(bytes.length);
    switch (random(4)) {
      case 0: bytes[at] = random(256); break;
      case 1: bytes[at] ^= 1 << random(8); break;
      case 2: bytes.splice(at, 1 + random(8)); break;
      default: bytes.splice(at, 0, random(256)); break;
    }
  }
  return Buffer.from(bytes);
}

function checkFailure(err, what) {
  assert(err instanceof Error, `${what}: ${err}`);
  assert.strictEqual(typeof err.code, 'string', `${what}: ${err.message}`);
}

let ok = 0;
let failed = 0;
for (const [fn, original] of Object.entries(originals)) {
  for (let round = 0; round < 1000; round++) {
    const input = mutate(original);
    try {
      zlib[`${fn}Sync`](input);
      ok++;
    } catch (err) {
      checkFailure(err, `${fn} round ${round}`);
      failed++;
    }
  }
}
assert(ok > 0 && failed > 0, `${ok} read, ${failed} refused`);

// The asynchronous forms on a sample, all at once.
let pending = 0;
for (const [fn, original] of Object.entries(originals)) {
  for (let round = 0; round < 100; round++) {
    pending++;
    zlib[fn](mutate(original), (err) => {
      if (err) checkFailure(err, `${fn} async round ${round}`);
      pending--;
    });
  }
}
process.on('exit', () => assert.strictEqual(pending, 0));
