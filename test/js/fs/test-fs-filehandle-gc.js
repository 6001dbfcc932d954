// Flags: --expose-gc
'use strict';
// A handle of the promise API that script drops without closing is closed when it is
// collected, and a warning names its descriptor; a released descriptor stays open.
const assert = require('assert');
const fs = require('fs');
const { populate, tmp } = require('./fixture');

populate('g', { f: 'data' });
const warnings = [];
process.on('warning', (w) => warnings.push(w.message));

let dropped;
let released;
async function openAndDrop() {
  dropped = (await fs.promises.open(tmp('g', 'f'), 'r')).fd;
  released = fs.openSync(tmp('g', 'f'), 'r');
  new (process.binding('fs').FileHandle)(released).releaseFD();
}

openAndDrop().then(() => {
  const message = `Closing file descriptor ${dropped} on garbage collection`;
  // The close runs on the thread pool after the collection: seconds on a busy machine.
  const deadline = Date.now() + 30000;
  (function collect() {
    gc();
    if (!warnings.includes(message)) {
      assert(Date.now() < deadline, `no warning: ${warnings}`);
      return setTimeout(collect, 10);
    }
    assert.throws(() => fs.fstatSync(dropped), { code: 'EBADF' });
    assert(fs.fstatSync(released).isFile());
    assert.strictEqual(warnings.filter((w) => /garbage collection/.test(w)).length, 1);
    fs.closeSync(released);
  })();
});
