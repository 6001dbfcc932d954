'use strict';
// Env: ZELK_DEBUG=net,fs*
// debuglog sections follow ZELK_DEBUG as it was when util loaded, at start-up.
const util = require('util');
const assert = require('assert');

const lines = [];
const savedConsole = globalThis.console;
globalThis.console = { error: (...args) => lines.push(util.format(...args)) };
try {
  util.debuglog('net')('hello %d', 1);
  util.debuglog('NET')('upper');
  util.debuglog('fs2')({ a: 1 });
  util.debuglog('tls')('never');
  util.debuglog('xnet')('never');
} finally {
  globalThis.console = savedConsole;
}
assert.deepStrictEqual(lines, [
  `NET ${process.pid}: hello 1`,
  `NET ${process.pid}: upper`,
  `FS2 ${process.pid}: { a: 1 }`,
]);
// A section's logger is made once.
assert.strictEqual(util.debuglog('tls'), util.debuglog('TLS'));
// The module's current format is used.
const savedFormat = util.format;
util.format = () => 'replaced';
globalThis.console = { error: (...args) => lines.push(savedFormat(...args)) };
util.debuglog('fsx')('x');
globalThis.console = savedConsole;
util.format = savedFormat;
assert.strictEqual(lines[3], `FSX ${process.pid}: replaced`);
