// The script form of bench_stdout: writes the number of bytes given as its argument to
// standard output in 64 KiB chunks, waiting for 'drain' whenever write() asks it to.
'use strict';
const chunk = Buffer.alloc(64 * 1024, 'z');
let left = Math.ceil(Number(process.argv[2]) / chunk.length);

(function pump() {
  while (left > 0) {
    left--;
    if (!process.stdout.write(chunk)) return process.stdout.once('drain', pump);
  }
})();
