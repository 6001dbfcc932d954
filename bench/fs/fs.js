// The runtime's side of bench_fs (bench/fs/fs_baseline.cc), which runs this script with the
// path of a large file and prints each figure beside its baseline: whole-file reads through
// readFileSync, readFile and a read stream piped to a discarding writable, in MiB/s (best of
// three), and statSync calls per second.
'use strict';
const fs = require('fs');
const { Writable } = require('stream');

const file = process.argv[2];
const runs = 3;
const statCalls = 300000;

function seconds() {
  const [s, ns] = process.hrtime();
  return s + ns / 1e9;
}

function report(name, value, unit) {
  console.log(`${name}: ${value.toFixed(1)} ${unit}`);
}

// Runs `step(done)` `runs` times one after the other; `done(bytes)` ends a run.
function bestOf(name, size, step, next) {
  let best = Infinity;
  let left = runs;
  (function run() {
    if (left-- === 0) {
      report(name, size / 1048576 / best, 'MiB/s');
      return next();
    }
    const start = seconds();
    step((bytes) => {
      if (bytes !== size) throw new Error(`${name} read ${bytes} of ${size} bytes`);
      best = Math.min(best, seconds() - start);
      setImmediate(run);
    });
  })();
}

function main() {
  const { size } = fs.statSync(file);
  bestOf('fs.readFileSync', size, (done) => done(fs.readFileSync(file).length), () =>
    bestOf('fs.readFile', size, (done) => {
      fs.readFile(file, (err, data) => {
        if (err) throw err;
        done(data.length);
      });
    }, () =>
      bestOf('fs.createReadStream', size, (done) => {
        let bytes = 0;
        const sink = new Writable({
          write(chunk, encoding, callback) {
            bytes += chunk.length;
            callback();
          },
        });
        sink.on('finish', () => done(bytes));
        fs.createReadStream(file).pipe(sink);
      }, () => {
        let best = 0;
        for (let r = 0; r < runs; r++) {
          const start = seconds();
          for (let i = 0; i < statCalls; i++) fs.statSync(file);
          best = Math.max(best, statCalls / (seconds() - start));
        }
        report('fs.statSync', best, 'calls/s');
      })));
}

if (file) {
  main();
} else {
  console.log('bench/fs/fs.js: run by bench_fs (out/bench), which times its baselines beside it');
}
