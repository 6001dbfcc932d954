// Flags: --experimental-worker
'use strict';
// How deep script may recurse: at the default stack size a one-argument function fits at
// least 10,000 frames (as many as V8's default budget gives), even in the tier whose frames are
// largest; --stack-size scales the depth; a budget larger than the thread's real stack is held
// to it; and running out is always the catchable RangeError, never a crash. Each size runs in
// a child with a stack limit of its own (8 MiB, the usual one, unless the case says otherwise),
// so that the machine's does not matter.
const assert = require('assert');
const fs = require('fs');
const { spawnSync } = require('child_process');
const { Worker } = require('worker_threads');

// Calls named on the command line ("plain:N", "guarded:N"), each in a fresh function so that
// the first call is cold, its frames in the tiers a program's first deep recursion meets; a
// try block keeps `guarded` in the baseline interpreter, whose frames are the largest. Prints
// what each call gave: its result, or the error's name and message.
const probe = `
function run(kind, n) {
  const plain = (n) => n === 0 ? 0 : 1 + plain(n - 1);
  function guarded(n) { try { return n === 0 ? 0 : 1 + guarded(n - 1); } finally {} }
  try {
    return (kind === 'plain' ? plain : guarded)(n);
  } catch (e) {
    return e.name + ': ' + e.message;
  }
}
const calls = (typeof ARGS === 'undefined' ? process.argv.slice(2) : ARGS);
const results = calls.map((call) => run(call.split(':')[0], Number(call.split(':')[1])));
OUTPUT(JSON.stringify(results));
`;
fs.writeFileSync('probe.js', probe.replace('OUTPUT', 'console.log'));
const kOverflow = 'RangeError: Maximum call stack size exceeded';

function probeWith(stackKb, flags, calls = []) {
  const child = spawnSync('/bin/sh', ['-c', `ulimit -s ${stackKb} 2>/dev/null; exec "$@"`, 'sh',
                                      process.execPath, ...flags, 'probe.js', ...calls],
                          { encoding: 'utf8' });
  assert.strictEqual(child.signal, null, `${flags}: ${child.stderr}`);
  return child;
}

// [flags, the machine's stack limit in KiB, calls, what each gives]
const table = [
  [[], 8192, ['plain:10000', 'guarded:10000', 'plain:10000000'], [10000, 10000, kOverflow]],
  // --stack-size counts V8's kilobytes: twice the default gives twice the depth.
  [['--stack-size=2000'], 8192, ['guarded:20000'], [20000]],
  [['--stack-size=400'], 8192, ['guarded:3000', 'guarded:10000'], [3000, kOverflow]],
  // More than the thread has: its real stack bounds the depth.
  [['--stack-size=100000'], 2048, ['plain:1000', 'plain:10000000'], [1000, kOverflow]],
];
for (const [flags, stackKb, calls, expected] of table) {
  const child = probeWith(stackKb, flags, calls);
  assert.strictEqual(child.status, 0, `${flags}: ${child.stderr}`);
  assert.deepStrictEqual(JSON.parse(child.stdout), expected, `${flags}`);
}

// A budget too small to start with ends start-up with the same error.
for (const size of ['0', '1']) {
  const child = probeWith(8192, [`--stack-size=${size}`]);
  assert.notStrictEqual(child.status, 0);
  assert(child.stderr.includes(kOverflow), child.stderr);
}

// A worker's thread has a stack of its own, large enough for the same depth.
const inWorker = `const ARGS = ${JSON.stringify(table[0][2])};` +
  probe.replace('OUTPUT', 'require("worker_threads").parentPort.postMessage');
let fromWorker = null;
new Worker(inWorker, { eval: true }).once('message', (text) => fromWorker = JSON.parse(text));
process.on('exit', () => assert.deepStrictEqual(fromWorker, table[0][3], 'in a worker'));
