// Flags: --experimental-modules --experimental-vm-modules
// Env: ZELK_GC_STRESS=1
// Module graphs under constant moving collections: static and dynamic imports, facades of
// CommonJS and JSON, a cycle, and vm modules linked and evaluated across collections.
import assert from 'assert';
import vm from 'vm';
import cjs from './fixtures/cjs.js';
import data from './fixtures/data.json';
import { order } from './fixtures/cycle-a.mjs';
import cases from '../common/cases.js';

cases.run([
  ['static graph', async () => {
    assert.strictEqual(cjs.kind, 'cjs');
    assert.strictEqual(data.x, 1);
    assert.deepStrictEqual(order, ['b saw ReferenceError', 'a']);
  }],
  ['dynamic imports', async () => {
    for (let i = 0; i < 20; i++) {
      const [counter, fs] = await Promise.all([import('./fixtures/counter.mjs'), import('fs')]);
      counter.increment();
      assert.strictEqual(counter.count, i + 1);
      assert.strictEqual(typeof fs.readFileSync, 'function');
    }
  }],
  ['vm modules', async () => {
    for (let i = 0; i < 10; i++) {
      const leaf = new vm.SourceTextModule(`export const v = ${i};`);
      const root = new vm.SourceTextModule("import { v } from 'leaf'; export const w = v * 2;");
      await root.link(async () => leaf);
      root.instantiate();
      await root.evaluate();
      assert.strictEqual(root.namespace.w, i * 2);
    }
  }],
], 120000);
