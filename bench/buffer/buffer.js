// The buffer module as applications call it: MB/s of Buffer.from(text, encoding) and
// buf.toString(encoding) over 1 MiB in each encoding, Buffer.concat, buf.compare and
// buf.indexOf, and ns per Buffer.allocUnsafe of small sizes; each beside the engine's memcpy
// of the same bytes (Uint8Array.prototype.set) measured in the same run.
//
//   zelk-test bench/buffer/buffer.js [seconds per case]
'use strict';
const { Buffer } = require('buffer');

const seconds = Number(process.argv[2]) || 0.5;
const kMiB = 1 << 20;

function clock() {
  const [s, ns] = process.hrtime();
  return s + ns / 1e9;
}

// Median seconds per call of fn, over batches of `repeat` calls.
function measure(fn, repeat = 1) {
  fn();
  const times = [];
  const start = clock();
  let last = start;
  do {
    for (let i = 0; i < repeat; i++) fn();
    const t = clock();
    times.push((t - last) / repeat);
    last = t;
  } while (last - start < seconds);
  times.sort((a, b) => a - b);
  return times[times.length >> 1];
}

function memcpySeconds(bytes, repeat) {
  const from = new Uint8Array(bytes).fill(120);
  const to = new Uint8Array(bytes);
  return measure(() => to.set(from), repeat);
}

function row(name, bytes, time, base) {
  const mbs = (n, t) => (n / t / 1e6).toFixed(0).padStart(8);
  console.log(`${name.padEnd(34)} ${mbs(bytes, time)} MB/s   memcpy ${mbs(bytes, base)} MB/s` +
              `   ${(time / base).toFixed(2).padStart(6)}x memcpy time`);
}

function encodings() {
  console.log('-- 1 MiB: Buffer.from(text, encoding) and buf.toString(encoding)');
  const base = memcpySeconds(kMiB, 4);
  const ascii = Buffer.alloc(kMiB);
  for (let i = 0; i < kMiB; i++) ascii[i] = 32 + i % 95;
  const mixed = Buffer.from('caf\u00e9 \u20ac '.repeat(Math.floor(kMiB / 12)));
  const cases = [
    ['utf8 (ascii text)', 'utf8', ascii], ['utf8 (non-ascii text)', 'utf8', mixed],
    ['ucs2', 'ucs2', ascii], ['latin1', 'latin1', ascii], ['ascii', 'ascii', ascii],
    ['hex', 'hex', ascii], ['base64', 'base64', ascii],
  ];
  for (const [name, enc, bytes] of cases) {
    const text = bytes.toString(enc);
    const encode = measure(() => Buffer.from(text, enc));
    const decode = measure(() => bytes.toString(enc));
    row(`${name} encode`, bytes.length, encode, base);
    row(`${name} decode`, bytes.length, decode, base);
  }
}

function bufferMethods() {
  console.log('-- 1 MiB: concat, compare, indexOf');
  const base = memcpySeconds(kMiB, 4);
  const parts = [];
  for (let k = 0; k < 64; k++) parts.push(Buffer.alloc(16384, k));
  row('Buffer.concat (64 x 16 KiB)', kMiB, measure(() => Buffer.concat(parts)), base);
  const a = Buffer.alloc(kMiB, 7);
  const b = Buffer.alloc(kMiB, 7);
  row('buf.compare (equal)', kMiB, measure(() => a.compare(b), 8), base);
  const hay = Buffer.alloc(kMiB, 'a');
  hay.write('needle!', kMiB - 7);
  const needle = Buffer.from('needle!');
  row('buf.indexOf(string) at the end', kMiB, measure(() => hay.indexOf('needle!'), 8), base);
  row('buf.indexOf(buffer) at the end', kMiB, measure(() => hay.indexOf(needle), 8), base);
  row('buf.indexOf(number) at the end', kMiB, measure(() => hay.indexOf(0x21), 8), base);
}

function smallAllocations() {
  console.log('-- Buffer.allocUnsafe of small sizes (ns per Buffer)');
  for (const n of [16, 64, 256, 1024]) {
    const alloc = measure(() => Buffer.allocUnsafe(n), 10000);
    const base = memcpySeconds(n, 10000);
    console.log(`allocUnsafe(${String(n).padStart(4)})  ${(alloc * 1e9).toFixed(1).padStart(7)} ns` +
                `   memcpy ${(base * 1e9).toFixed(1).padStart(6)} ns`);
  }
}

encodings();
bufferMethods();
smallAllocations();
