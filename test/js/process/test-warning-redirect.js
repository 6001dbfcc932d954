// Warnings redirected into a file, and ZELK_NO_WARNINGS.
// Flags: --expose-internals --redirect-warnings=warnings.txt
'use strict';
const { check, waitFor } = require('../common/check');
const fs = require('fs');

const prefix = `(zelk:${process.pid})`;
const read = () => (fs.existsSync('warnings.txt') ? fs.readFileSync('warnings.txt', 'latin1') : '');
// Many at once, while the file is opened (each waiting one listens for the open: fewer than
// the emitter's warning limit) and after: the lines keep their order.
const burst = ['b', 'c'];
for (let i = 0; i < 8; i++) burst.push(`w${i}`);
for (const text of burst) process.emitWarning(text);
waitFor(() => read().includes('Warning: w7'), () => {
  process.emitWarning('d');
  for (let i = 0; i < 200; i++) process.emitWarning(`x${i}`);
  waitFor(() => read().includes('Warning: x199'), () => {
    const lines = [...burst, 'd', ...Array.from({ length: 200 }, (_, i) => `x${i}`)];
    check(read(), lines.map((text) => `${prefix} Warning: ${text}\n`).join(''),
          'appended in order to one file');
    quiet();
  }, 'third warning');
}, 'first warnings');

// ZELK_NO_WARNINGS=1: still emitted, not printed.
function quiet() {
  process.env.ZELK_NO_WARNINGS = '1';
  process.removeAllListeners('warning');
  const seen = [];
  process.on('warning', (w) => seen.push(w.message));
  require('internal/process/warning').setup();
  process.emitWarning('quiet');
  setImmediate(() => {
    check(seen.join() + '|' + process.listenerCount('warning'), 'quiet|1', 'emitted, no printer');
    check(fs.readFileSync('warnings.txt', 'latin1').includes('quiet'), false, 'not written');
  });
}
