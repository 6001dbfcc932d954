// Entry of the test-runner executable: runs the script named first on the command line as the
// main module, with the arguments after it.
'use strict';
const path = require('path');
const file = process.argv[2];
if (!file) {
  process.stderr.write('usage: zelk-test <test file> [arguments]\n');
  process.exit(9);
}
process.argv.splice(1, 2, path.resolve(file));
// The break on the first line that the payload kept from this harness (see payload.js).
if (process.__ovixBreakFirstLine) {
  delete process.__ovixBreakFirstLine;
  Object.defineProperty(process, '_breakFirstLine', { value: true, configurable: true });
}
require('module').runMain();
