'use strict';
// Flags: --expose-internals
// The tick log's version check, and the processor that says there is nothing to process.
const assert = require('assert');
const { versionCheck } = require('internal/v8_prof_polyfill');

for (const [line, expected, message] of [
  ['v8-version,6,8,275,32,0', '6.8.275.32-zelk.1', undefined],
  ['v8-version,6,8,275,32,0,1', '6.8.275', undefined],
  ['v8-version,6,7,275,32,0', '6.8.275.32', 'Testing v8 version different from logging version'],
  ['v8-version,6,8', '6.8.275', 'Unable to read v8-version from log file.'],
  ['shared-library,6,8,275,32,0', '6.8.275', 'Unable to read v8-version from log file.'],
]) {
  assert.strictEqual(versionCheck(line, expected), message, line);
}

for (const id of ['internal/deps/v8/tools/tickprocessor', 'v8/tools/codemap']) {
  assert.throws(() => require(id), /is not part of this build/, id);
}
