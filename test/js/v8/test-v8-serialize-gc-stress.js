'use strict';
// Env: ZELK_GC_STRESS=1
// Round trips through the serdes binding while the collector runs at every turn: the
// hooks into script allocate, and what was read or written before must stay where it is.
const assert = require('assert');
const v8 = require('v8');

const shared = new ArrayBuffer(32);
const root = { list: [], map: new Map(), text: 'x'.repeat(200) };
for (let i = 0; i < 200; i++) {
  root.list.push({ i, view: new Uint8Array(shared, i % 16, 8), buf: Buffer.from(`b${i}`) });
}
root.map.set(root, root.list);
root.self = root;

for (let round = 0; round < 3; round++) {
  const copy = v8.deserialize(v8.serialize(root));
  assert.strictEqual(copy.self, copy);
  assert.strictEqual(copy.map.get(copy), copy.list);
  assert.strictEqual(copy.list.length, 200);
  for (let i = 0; i < 200; i++) {
    assert.strictEqual(copy.list[i].i, i);
    assert.strictEqual(copy.list[i].view.byteLength, 8);
    assert.strictEqual(copy.list[i].buf.toString(), `b${i}`);
  }
  assert.strictEqual(copy.text, root.text);
}
