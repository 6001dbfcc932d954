// The runtime's side of bench_zlib (bench/zlib/zlib_baseline.cc), which runs this script once
// a round with the paths of its 64 MiB input and of that input gzipped, and sets each figure
// beside C on the system zlib: gzipSync and gunzipSync of the whole buffer, and createGzip
// and createGunzip fed 64 KiB writes, in MiB/s of uncompressed data, one run each.
'use strict';
const fs = require('fs');
const zlib = require('zlib');

const [file, gzFile] = process.argv.slice(2);
const piece = 64 << 10;

function seconds() {
  const [s, ns] = process.hrtime();
  return s + ns / 1e9;
}

function report(name, bytes, time) {
  console.log(`${name}: ${(bytes / 1048576 / time).toFixed(1)} MiB/s`);
}

function timeSync(name, bytes, run) {
  const start = seconds();
  run();
  report(name, bytes, seconds() - start);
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

// `output`: the size the stream must produce, when known.
function timeStream(name, bytes, make, data, output, next) {
  const start = seconds();
  feed(make(), data, (produced) => {
    const time = seconds() - start;
    if (output !== undefined && produced !== output) {
      throw new Error(`${name} produced ${produced} of ${output} bytes`);
    }
    report(name, bytes, time);
    if (next) setImmediate(next);
  });
}

function main() {
  const input = fs.readFileSync(file);
  const gz = fs.readFileSync(gzFile);
  let output;
  timeSync('zlib.gzipSync', input.length, () => zlib.gzipSync(input));
  timeSync('zlib.gunzipSync', input.length, () => { output = zlib.gunzipSync(gz); });
  if (!output.equals(input)) throw new Error('gunzipSync did not give the input back');
  output = null;
  timeStream('zlib.createGzip', input.length, zlib.createGzip, input, undefined, () =>
    timeStream('zlib.createGunzip', input.length, zlib.createGunzip, gz, input.length));
}

if (file && gzFile) {
  main();
} else {
  console.log('bench/zlib/zlib.js: run by bench_zlib (out/bench), which times C beside it');
}
