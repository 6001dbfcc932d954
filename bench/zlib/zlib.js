// The runtime's side of bench_zlib (bench/zlib/zlib_baseline.cc), which runs this script with
// the path of its 64 MiB input and prints each figure beside C on the system zlib: gzipSync
// and gunzipSync of the whole buffer, and createGzip and createGunzip fed 64 KiB writes, in
// MiB/s of uncompressed data (best of three).
'use strict';
const fs = require('fs');
const zlib = require('zlib');

const file = process.argv[2];
const runs = 3;
const piece = 64 << 10;

function seconds() {
  const [s, ns] = process.hrtime();
  return s + ns / 1e9;
}

function report(name, bytes, time) {
  console.log(`${name}: ${(bytes / 1048576 / time).toFixed(1)} MiB/s`);
}

function bestSync(name, bytes, run) {
  let best = Infinity;
  for (let i = 0; i < runs; i++) {
    const start = seconds();
    run();
    best = Math.min(best, seconds() - start);
  }
  report(name, bytes, best);
}

// Writes `data` in 64 KiB pieces as fast as the stream takes them; `done` gets the output size.
function feed(stream, data, done) {
  let produced = 0;
  let offset = 0;
  stream.on('data', (chunk) => { produced += chunk.length; });
  stream.on('end', () => done(produced));
  (function write() {
    while (offset < data.length) {
      const ok = stream.write(data.subarray(offset, offset + piece));
      offset += piece;
      if (!ok) return stream.once('drain', write);
    }
    stream.end();
  })();
}

function bestStream(name, bytes, make, data, next) {
  let best = Infinity;
  let left = runs;
  (function run() {
    if (left-- === 0) {
      report(name, bytes, best);
      return next();
    }
    const start = seconds();
    feed(make(), data, () => {
      best = Math.min(best, seconds() - start);
      setImmediate(run);
    });
  })();
}

function main() {
  const input = fs.readFileSync(file);
  const gz = zlib.gzipSync(input);
  if (!zlib.gunzipSync(gz).equals(input)) throw new Error('gunzipSync did not give it back');
  bestSync('zlib.gzipSync', input.length, () => zlib.gzipSync(input));
  bestSync('zlib.gunzipSync', input.length, () => zlib.gunzipSync(gz));
  bestStream('zlib.createGzip', input.length, zlib.createGzip, input, () =>
    bestStream('zlib.createGunzip', input.length, zlib.createGunzip, gz, () => {}));
}

if (file) {
  main();
} else {
  console.log('bench/zlib/zlib.js: run by bench_zlib (out/bench), which times C beside it');
}
