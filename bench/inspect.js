// util.inspect of a large nested object and util.format with several placeholders: calls per
// second and characters produced per second.
//
// Until the runtime runs scripts itself this runs in the engine's shell over lib/:
//   js102 test/shell/harness.js lib "$PWD/bench/inspect.js"
'use strict';
if (typeof harness !== 'undefined') require('../test/shell/bindings.js');
const util = require('util');

const now = typeof dateNow === 'function' ? dateNow : Date.now;
const report = typeof print === 'function' ? print : (line) => process.stdout.write(line + '\n');

// About 2,000 values: records with strings, numbers, nested arrays, Maps, Dates and a cycle.
function bigObject() {
  const root = { name: 'root', items: [], index: new Map(), created: new Date(0) };
  for (let i = 0; i < 120; i++) {
    const item = {
      id: i,
      label: `item-${i}`,
      tags: ['alpha', 'beta', 'it\'s'],
      position: { x: i * 1.5, y: -i, z: [i, i + 1, i + 2] },
      flags: new Set([i % 2 === 0, i % 3 === 0]),
      big: BigInt(i) * 1000n,
    };
    root.items.push(item);
    root.index.set(`k${i}`, item.position);
  }
  root.self = root;
  return root;
}

function measure(name, fn, minMs) {
  let calls = 0;
  let chars = 0;
  for (let i = 0; i < 3; i++) chars += fn().length;
  chars = 0;
  const start = now();
  let elapsed = 0;
  do {
    chars += fn().length;
    calls++;
    elapsed = now() - start;
  } while (elapsed < minMs);
  const perSecond = (calls * 1000) / elapsed;
  report(`${name}: ${perSecond.toFixed(1)} calls/s, ${(chars / elapsed / 1000).toFixed(2)} M chars/s, ` +
         `${(elapsed / calls).toFixed(3)} ms/call`);
}

const obj = bigObject();
const text = util.inspect(obj, { depth: Infinity });
report(`inspect text: ${text.length} characters, ${text.split('\n').length} lines`);
measure('inspect(depth Infinity)', () => util.inspect(obj, { depth: Infinity }), 2000);
measure('inspect(default depth)', () => util.inspect(obj), 2000);
measure('inspect(colors)', () => util.inspect(obj, { depth: Infinity, colors: true }), 2000);
const small = { a: 1, b: 'two', c: [3] };
measure('format(%s %d %i %f %j %o %O %%)',
        () => util.format('%s %d %i %f %j %o %O %% tail', 'str', 42, '42.9', '1.5', small, [1], small, 'extra'),
        1000);
measure('format(strings only)', () => util.format('%s:%s:%s', 'a', 'b', 'c'), 1000);
