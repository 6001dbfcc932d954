// The per-context script in the main context: Atomics.notify and Atomics.wake with their
// names and attributes, the one-time warning of wake, and no Intl.v8BreakIterator.
'use strict';
const { check } = require('../common/check');

check('v8BreakIterator' in Intl, false, 'v8BreakIterator removed');
check(Atomics.wake.name + ',' + Atomics.notify.name, 'wake,notify', 'names');
for (const key of ['wake', 'notify']) {
  const d = Object.getOwnPropertyDescriptor(Atomics, key);
  check(d.writable && d.configurable && !d.enumerable, true, `${key} attributes`);
}

const warnings = [];
process.on('warning', (w) => warnings.push(w));
const ia = new Int32Array(new SharedArrayBuffer(16));
check(Atomics.notify(ia, 0, 1), 0, 'notify works');
check(Atomics.wake(ia, 0, 1), 0, 'wake works');
Atomics.wake(ia, 0, 1);
setImmediate(() => {
  check(warnings.length, 1, 'wake warns once, notify never');
  check(warnings[0].name + ': ' + warnings[0].message,
        'Atomics: Atomics.wake will be removed in a future version, use Atomics.notify instead.',
        'the warning');
});
