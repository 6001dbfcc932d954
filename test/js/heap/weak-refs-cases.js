// The cases of test-weak-refs.js, run as they stand and under the collector's stress mode:
// WeakRef targets held only until the job that made or read them has ended, and
// FinalizationRegistry callbacks run as tasks of their own after a collection found their
// targets dead.
'use strict';
const assert = require('assert');
const { Worker } = require('worker_threads');

const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

// Targets made here die once the caller's job has ended: nothing else refers to them.
function weakRefsToGarbage(count, bytes) {
  const refs = [];
  for (let i = 0; i < count; i++) refs.push(new WeakRef(new Uint8Array(bytes)));
  return refs;
}

function registerGarbage(registry, held, token) {
  for (const value of held) registry.register({ value }, value, token);
}

// A registry whose callback collects the held values and resolves once `count` came.
function countingRegistry(count) {
  const registry = { calls: [] };
  registry.done = new Promise((resolve) => {
    registry.fr = new FinalizationRegistry((held) => {
      registry.calls.push(held);
      if (registry.calls.length === count) resolve();
    });
  });
  return registry;
}

module.exports = [
  ['WeakRef targets live through their job and go with the next collection after it', async () => {
    const refs = weakRefsToGarbage(100, 800 * 1024);
    gc();
    assert(refs.every((r) => r.deref() !== undefined), 'kept during the job that made them');
    await nextTurn();
    gc();
    assert.strictEqual(refs.filter((r) => r.deref() !== undefined).length, 0);
  }],

  ['deref() in a later job keeps the target until that job has ended', async () => {
    let target = { name: 'held' };
    const ref = new WeakRef(target);
    await nextTurn();
    target = null;
    assert.strictEqual(ref.deref().name, 'held');
    gc();
    assert.strictEqual(ref.deref().name, 'held');
    await nextTurn();
    gc();
    assert.strictEqual(ref.deref(), undefined);
  }],

  ['cleanup callbacks run later, as a task, for each dead target not unregistered', async () => {
    const registry = countingRegistry(3);
    const token = {};
    registerGarbage(registry.fr, ['a', 'b', 'c']);
    registerGarbage(registry.fr, ['unregistered'], token);
    assert.strictEqual(registry.fr.unregister(token), true);
    await nextTurn();
    gc();
    assert.deepStrictEqual(registry.calls, [], 'not inside the collection');
    await Promise.resolve();
    assert.deepStrictEqual(registry.calls, [], 'not in the microtasks of the same job');
    await registry.done;
    assert.deepStrictEqual(registry.calls.sort(), ['a', 'b', 'c']);
  }],

  ['ticks and microtasks of a cleanup callback run right after it', async () => {
    const order = [];
    let finish;
    const finished = new Promise((resolve) => finish = resolve);
    const fr = new FinalizationRegistry(() => {
      order.push('cleanup');
      setImmediate(() => {
        order.push('immediate');
        finish();
      });
      process.nextTick(() => order.push('tick'));
      Promise.resolve().then(() => order.push('microtask'));
    });
    registerGarbage(fr, ['x']);
    await nextTurn();
    gc();
    await finished;
    assert.strictEqual(order[0], 'cleanup');
    assert.strictEqual(order[3], 'immediate');
    assert.deepStrictEqual(order.slice(1, 3).sort(), ['microtask', 'tick']);
  }],

  ['an exception from a cleanup callback is an uncaught exception', async () => {
    const fr = new FinalizationRegistry((held) => {
      throw new Error(`cleanup of ${held} failed`);
    });
    const uncaught = new Promise((resolve) => process.once('uncaughtException', resolve));
    registerGarbage(fr, ['y']);
    await nextTurn();
    gc();
    assert.strictEqual((await uncaught).message, 'cleanup of y failed');
  }],

  ['a worker runs its own cleanup callbacks, before it ends', async () => {
    const worker = new Worker(`
      const { parentPort } = require('worker_threads');
      const fr = new FinalizationRegistry((held) => {
        parentPort.postMessage(held);
      });
      (function() { fr.register({}, 'from the worker'); })();
      setImmediate(() => gc());
    `, { eval: true });
    const [held] = await Promise.all([
      new Promise((resolve) => worker.once('message', resolve)),
      new Promise((resolve) => worker.once('exit', resolve)),
    ]);
    assert.strictEqual(held, 'from the worker');
  }],
];
