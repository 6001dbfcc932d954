// util.inspect of a large nested object and util.format with several placeholders: calls per
// second and characters produced per second, each beside a baseline from the same run
// (JSON.stringify of the same records, and the same text built by a template literal).
//
//   out/zelk-test bench/inspect.js
'use strict';
const util = require('util');

const report = (line) => process.stdout.write(line + '\n');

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

// The same records in a form JSON can write: no cycle, Map, Set or BigInt.
function jsonObject(root) {
  return {
    name: root.name,
    created: root.created,
    items: root.items.map((item) => ({
      id: item.id,
      label: item.label,
      tags: item.tags,
      position: item.position,
      flags: [...item.flags],
      big: String(item.big),
    })),
    index: Object.fromEntries(root.index),
  };
}

function measure(name, fn, minMs) {
  for (let i = 0; i < 3; i++) fn();
  let calls = 0;
  let chars = 0;
  const start = process.hrtime();
  let elapsed = 0;
  do {
    chars += fn().length;
    calls++;
    const [s, ns] = process.hrtime(start);
    elapsed = s * 1e3 + ns / 1e6;
  } while (elapsed < minMs);
  const perSecond = (calls * 1000) / elapsed;
  report(`${name}: ${perSecond.toFixed(1)} calls/s, ${(chars / elapsed / 1000).toFixed(2)} M chars/s, ` +
         `${((elapsed * 1000) / calls).toFixed(2)} us/call`);
}

const obj = bigObject();
const json = jsonObject(obj);
const text = util.inspect(obj, { depth: Infinity });
report(`inspect text: ${text.length} characters, ${text.split('\n').length} lines`);
measure('baseline JSON.stringify(same records, indent 2)', () => JSON.stringify(json, null, 2), 2000);
measure('inspect(depth Infinity)', () => util.inspect(obj, { depth: Infinity }), 2000);
measure('inspect(default depth)', () => util.inspect(obj), 2000);
measure('inspect(colors)', () => util.inspect(obj, { depth: Infinity, colors: true }), 2000);

const small = { a: 1, b: 'two', c: [3] };
measure('baseline template literal (same text as the format below)',
        () => `str 42 42 1.5 ${JSON.stringify(small)} [ 1, [length]: 1 ] ` +
              `{ a: 1, b: 'two', c: [ 3 ] } % tail extra`,
        1000);
measure('format(%s %d %i %f %j %o %O %%)',
        () => util.format('%s %d %i %f %j %o %O %% tail', 'str', 42, '42.9', '1.5', small, [1], small, 'extra'),
        1000);
const [a, b, c] = ['a', 'b', 'c'];
measure('baseline template literal (a:b:c)', () => `${a}:${b}:${c}`, 1000);
measure('format(%s:%s:%s)', () => util.format('%s:%s:%s', a, b, c), 1000);
