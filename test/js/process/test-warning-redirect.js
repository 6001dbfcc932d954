// Warnings redirected into a file, and ZELK_NO_WARNINGS.
'use strict';
const { check } = require('../common/check');
const { makeProcessEmitter } = require('../common/emitter-process');

process.release = { name: 'zelk' };
harness.addBinding('config', { warningFile: '/tmp/warnings.txt' });
const ops = [];
let openError = null;
let pendingOpen;
harness.replaceModule('fs', {
  open(path, flags, cb) {
    ops.push(`open ${path} ${flags}`);
    pendingOpen = () => cb(openError, openError ? undefined : 7);
  },
  appendFile(fd, text, cb) { ops.push(`append ${fd} ${JSON.stringify(text)}`); cb(null); },
  close(fd, cb) { ops.push(`close ${fd}`); cb(null); },
});
const restore = makeProcessEmitter();
const printed = [];
process._rawDebug = (s) => printed.push(s);
const savedConsole = globalThis.console;
globalThis.console = undefined;
require('internal/process/warning').setup();

openError = new Error('EACCES');
process.emitWarning('a');
harness.runLoop();
pendingOpen();
check(printed.join(), '(zelk:1) Warning: a', 'failed open: written to stderr via _rawDebug');

openError = null;
process.emitWarning('b');
process.emitWarning('c');
harness.runLoop();
check(ops.filter((o) => o.startsWith('open')).length, 2, 'one new open attempt for both');
pendingOpen();
check(ops.slice(2).join('|'), 'append 7 "(zelk:1) Warning: b\\n"|append 7 "(zelk:1) Warning: c\\n"',
      'both appended in order once open');
process.emitWarning('d');
harness.runLoop();
check(ops[ops.length - 1], 'append 7 "(zelk:1) Warning: d\\n"', 'the descriptor is kept');
process.emit('exit', 0);
check(ops[ops.length - 1], 'close 7', 'closed at exit');

{
  // ZELK_NO_WARNINGS=1: still emitted, not printed.
  restore();
  const again = makeProcessEmitter();
  process.env.ZELK_NO_WARNINGS = '1';
  process.emitWarning = undefined;
  const seen = [];
  process.on('warning', (w) => seen.push(w.message));
  require('internal/process/warning').setup();
  process.emitWarning('quiet');
  harness.runLoop();
  check(seen.join() + '|' + process.listenerCount('warning'), 'quiet|1', 'emitted, no printer');
  delete process.env.ZELK_NO_WARNINGS;
  again();
}
globalThis.console = savedConsole;
