// Warnings redirected into a file, and ZELK_NO_WARNINGS.
// Flags: --expose-internals --redirect-warnings=warnings.txt
'use strict';
const { check, waitFor } = require('../common/check');
const fs = require('fs');

const prefix = `(zelk:${process.pid})`;
const read = () => (fs.existsSync('warnings.txt') ? fs.readFileSync('warnings.txt', 'latin1') : '');
process.emitWarning('b');
process.emitWarning('c');
waitFor(() => read().includes('Warning: c'), () => {
  process.emitWarning('d');
  waitFor(() => read().includes('Warning: d'), () => {
    check(read(), `${prefix} Warning: b\n${prefix} Warning: c\n${prefix} Warning: d\n`,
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
