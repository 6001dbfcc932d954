// Flags: --expose-gc
'use strict';
// Wraps, externals, references and finalizers. Finalizers run on a later loop turn after the
// collection, never inside gc() itself.
const assert = require('assert');
const { run } = require('../common/cases');
const { addon, status } = require('./addons');

const r = require(addon('zapi_references'));

const turn = () => new Promise((resolve) => setImmediate(resolve));

// Collects until `done()` holds, a bounded number of times.
async function collectUntil(done, what) {
  for (let i = 0; i < 20 && !done(); i++) {
    gc();
    await turn();
  }
  assert(done(), what);
}

const finalizedTag = (tag) => () => r.finalized().includes(tag);

run([
  ['wrap, unwrap and remove_wrap', async () => {
    const o = {};
    assert.deepStrictEqual(r.wrap(o, 1, false), [status.ok, undefined]);
    assert.deepStrictEqual(r.unwrap(o), [status.ok, 1]);
    // A second wrap is refused and leaves the first.
    assert.deepStrictEqual(r.wrap(o, 99, false), [status.invalid_arg, undefined]);
    assert.deepStrictEqual(r.unwrap(o), [status.ok, 1]);
    assert.deepStrictEqual(r.unwrap({}), [status.invalid_arg, undefined]);
    assert.deepStrictEqual(r.unwrap(5), [status.invalid_arg, undefined]);
    assert.deepStrictEqual(r.removeWrap(o), [status.ok, 1]);
    assert.deepStrictEqual(r.unwrap(o), [status.invalid_arg, undefined]);
    // The wrap's own data is private: no key of the object shows it.
    const shown = {};
    r.wrap(shown, 12, false);
    assert.deepStrictEqual(Reflect.ownKeys(shown), []);
  }],

  ['instances of a class made by the addon', async () => {
    const Box = r.defineBox();
    const box = new Box(21);
    assert.strictEqual(box.tag(), 21);
    assert.deepStrictEqual(r.unwrap(box), [status.ok, 21]);
    assert.deepStrictEqual(r.wrap(box, 99, false), [status.invalid_arg, undefined]);
    class Sub extends Box {}
    assert.strictEqual(new Sub(23).tag(), 23);
    assert.deepStrictEqual(r.removeWrap(box), [status.ok, 21]);
    assert.throws(() => box.tag(), /zapi_unwrap/);
    assert.deepStrictEqual(r.wrap(box, 24, false), [status.ok, undefined]);
    assert.strictEqual(box.tag(), 24);
    (() => { new Box(22); })();
    await collectUntil(finalizedTag(22), 'a dropped instance was not finalized');
  }],

  ['a removed wrap never finalizes; a dropped one does, on a later turn', async () => {
    (() => {
      const kept = {};
      r.wrap(kept, 2, false);
      r.removeWrap(kept);
      r.wrap({}, 3, false);
    })();
    gc();
    assert(!r.finalized().includes(3), 'a finalizer ran inside the collection');
    await collectUntil(finalizedTag(3), 'the dropped wrap was not finalized');
    assert(!r.finalized().includes(2));
  }],

  ['a wrap whose reference the addon holds', async () => {
    (() => { r.wrap({}, 4, true); })();
    await collectUntil(finalizedTag(4), 'not finalized');
    // The reference survives its value, empty, until the addon deletes it.
    assert.deepStrictEqual(r.ref('value', 0), [status.ok, 'collected']);
    assert.deepStrictEqual(r.ref('delete', 0), [status.ok, undefined]);
    assert.strictEqual(r.finalized().filter((t) => t === 4).length, 1);
  }],

  ['deleting a reference cancels its due finalizer', async () => {
    // Deleted right after the collection, before the loop turns: the finalizer that was
    // due does not run. The second wrap, dropped with it, shows that the collection came.
    (() => {
      r.wrap({}, 5, true);
      r.wrap({}, 50, false);
    })();
    gc();
    r.ref('delete', 0);
    await collectUntil(finalizedTag(50), 'not collected');
    assert(!r.finalized().includes(5));
  }],

  ['externals', async () => {
    const e = r.external(6);
    assert.deepStrictEqual(r.externalTag(e), [status.ok, 6]);
    assert.strictEqual(typeof e, 'object');
    assert.deepStrictEqual(r.externalTag({}), [status.invalid_arg, undefined]);
    (() => { r.external(7); })();
    await collectUntil(finalizedTag(7), 'external not finalized');
  }],

  ['finalizers added to objects', async () => {
    assert.deepStrictEqual(r.addFinalizer(1, 8, false), [status.invalid_arg, undefined]);
    (() => {
      r.addFinalizer({}, 9, false);
      r.addFinalizer({}, 10, true);
    })();
    await collectUntil(() => finalizedTag(9)() && finalizedTag(10)(), 'not finalized');
    r.ref('delete', 1);
  }],

  ['reference counts', async () => {
    const o = {};
    assert.deepStrictEqual(r.ref('create', 2, o, 0), [status.ok, undefined]);
    assert.deepStrictEqual(r.ref('unref', 2), [status.generic_failure, 0]);
    assert.deepStrictEqual(r.ref('ref', 2), [status.ok, 1]);
    assert.deepStrictEqual(r.ref('ref', 2), [status.ok, 2]);
    assert.deepStrictEqual(r.ref('unref', 2), [status.ok, 1]);
    assert.deepStrictEqual(r.ref('value', 2), [status.ok, o]);
    assert.deepStrictEqual(r.ref('create', 3, 'str', 1), [status.object_expected, undefined]);
    assert.deepStrictEqual(r.ref('create', 3, () => {}, 1), [status.ok, undefined]);
    r.ref('delete', 3);
    // A strong reference keeps its value; a weak one lets it go.
    (() => {
      r.ref('create', 4, {}, 1);
      r.ref('create', 5, {}, 0);
    })();
    await collectUntil(() => r.ref('value', 5)[1] === 'collected', 'weak value kept');
    assert.strictEqual(typeof r.ref('value', 4)[1], 'object');
    assert.deepStrictEqual(r.ref('unref', 4), [status.ok, 0]);
    await collectUntil(() => r.ref('value', 4)[1] === 'collected', 'unreferenced value kept');
    for (const slot of [2, 4, 5]) r.ref('delete', slot);
  }],

  ['a finalizer may call script', async () => {
    const calls = [];
    (() => { r.finalizerCalling({}, 11, (tag) => calls.push(tag)); })();
    await collectUntil(() => calls.includes(11), 'script not called');
  }],

  ['an exception a finalizer leaves is uncaught', async () => {
    const seen = [];
    const handler = (e) => seen.push(e.code);
    process.on('uncaughtException', handler);
    (() => { r.throwingFinalizer({}); })();
    await collectUntil(() => seen.includes('ERR_FINALIZER'), 'no uncaught exception');
    process.removeListener('uncaughtException', handler);
  }],

  ['external memory', async () => {
    const before = r.adjustMemory(0);
    assert.strictEqual(r.adjustMemory(1 << 20), before + (1 << 20));
    assert.strictEqual(r.adjustMemory(-(1 << 20)), before);
  }],
]);
