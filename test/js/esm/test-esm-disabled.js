// Without --experimental-modules, import() gives a rejected promise (in the main context and
// in a vm context alike) and ".mjs" files are not special to require.
'use strict';
const assert = require('assert');
const vm = require('vm');
const { run } = require('../common/cases');
const { at, write } = require('../module/files');

run([
  ['import() is refused', async () => {
    await assert.rejects(import('fs'), { message: 'Not supported' });
    await assert.rejects(vm.runInNewContext("import('fs')"), { message: 'Not supported' });
  }],
  ['require of .mjs', async () => {
    write({ '/plain.mjs': 'module.exports = 7;' });
    assert.strictEqual(require(at('/plain.mjs')), 7);
  }],
]);
