// Flags: --experimental-modules --expose-internals
// An ES module as the main entry, and what it imports: a built-in (its "zelk:" URL, every
// export and the default), CommonJS, JSON, a cycle, live bindings, import.meta.url and
// import().
import assert from 'assert';
import fs, * as fsNamespace from 'fs';
import { readFileSync } from 'fs';
import cjs from './fixtures/cjs.js';
import data from './fixtures/data.json';
import { order, readA } from './fixtures/cycle-a.mjs';
import { count, increment } from './fixtures/counter.mjs';
import esmLoader from 'internal/process/esm_loader';
import cases from '../common/cases.js';

const here = fs.realpathSync(process.argv[1]);

cases.run([
  ['built-in', async () => {
    assert.strictEqual(fsNamespace.default, fs);
    assert.strictEqual(readFileSync, fs.readFileSync);
    for (const key of Object.keys(fs)) assert.ok(key in fsNamespace, key);
    assert.ok(esmLoader.ESMLoader.moduleMap.has('zelk:fs'));
  }],
  ['CommonJS and JSON', async () => {
    assert.strictEqual(cjs.kind, 'cjs');
    assert.strictEqual(cjs.filename, fs.realpathSync(new URL('fixtures/cjs.js', import.meta.url)));
    // The byte-order mark is gone.
    assert.deepStrictEqual(data, { x: 1, list: [1, 2] });
  }],
  ['cycle and live bindings', async () => {
    assert.deepStrictEqual(order, ['b saw ReferenceError', 'a']);
    assert.strictEqual(readA(), 'A');
    assert.strictEqual(count, 0);
    increment();
    assert.strictEqual(count, 1);
  }],
  ['import.meta.url', async () => {
    assert.strictEqual(import.meta.url, `file://${here}`);
    assert.strictEqual(new URL(import.meta.url).pathname, here);
  }],
  ['import()', async () => {
    const counter = await import('./fixtures/counter.mjs');
    assert.strictEqual(counter.count, 1);  // the same module, not a second copy
    assert.strictEqual(counter.increment, increment);
    const again = await import('fs');
    assert.strictEqual(again.default, fs);
    await assert.rejects(import('./fixtures/absent.mjs'), {
      code: 'MODULE_NOT_FOUND',
      message: 'Cannot find module ./fixtures/absent.mjs',
    });
  }],
]);
