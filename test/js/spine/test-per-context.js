// The per-context script: Atomics.notify and Atomics.wake with their names, the one-time
// warning of wake, and no Intl.v8BreakIterator.
'use strict';
const source = os.file.readFile('../../../lib/internal/per_context.js');

function check(cond, what) {
  if (!cond) throw new Error(`failed: ${what}`);
}

// Without a process object the warning goes to console.error.
{
  const g = newGlobal();
  const errors = [];
  g.console = { error: (text) => errors.push(text) };
  g.Intl.v8BreakIterator = function() {};
  g.evaluate(source);
  check(!('v8BreakIterator' in g.Intl), 'v8BreakIterator removed');
  const A = g.Atomics;
  check(A.wake.name === 'wake' && A.notify.name === 'notify', 'names');
  for (const key of ['wake', 'notify']) {
    const d = Object.getOwnPropertyDescriptor(A, key);
    check(d.writable && d.configurable && !d.enumerable, `${key} attributes`);
  }
  const ia = new g.Int32Array(new g.SharedArrayBuffer(16));
  check(A.notify(ia, 0, 1) === 0, 'notify works');
  check(errors.length === 0, 'notify does not warn');
  check(A.wake(ia, 0, 1) === 0, 'wake works');
  A.wake(ia, 0, 1);
  check(errors.length === 1, 'wake warns once');
  check(errors[0] === 'Atomics: Atomics.wake will be removed in a future version, ' +
        'use Atomics.notify instead.', 'console text');
}

// With a process object the warning is a process warning of type "Atomics".
{
  const g = newGlobal();
  const warnings = [];
  g.process = { emitWarning: (...args) => warnings.push(args) };
  g.evaluate(source);
  const ia = new g.Int32Array(new g.SharedArrayBuffer(16));
  g.Atomics.wake(ia, 0, 1);
  g.Atomics.wake(ia, 0, 1);
  check(warnings.length === 1 && warnings[0][1] === 'Atomics', 'process warning');
}
