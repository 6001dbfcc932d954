// Env: UV_THREADPOOL_SIZE=4
'use strict';
// Async work, promises, scripts and the loop through the Z-API.
const assert = require('assert');
const asyncHooks = require('async_hooks');
const { run } = require('../common/cases');
const { addon, status } = require('./addons');

const a = require(addon('zapi_async'));

const completed = (start) => new Promise((resolve) => start((...args) => resolve(args)));

run([
  ['work runs on the pool and completes on the loop', async () => {
    const [code, sum] = await completed((cb) => a.work(100, cb));
    assert.deepStrictEqual([code, sum], [status.ok, 5050]);
  }],

  ['the init hook sees the resource name when the work is made', async () => {
    const types = [];
    const hook = asyncHooks.createHook({ init(id, type) { types.push(type); } }).enable();
    a.createOnly('my-resource');
    hook.disable();
    assert.deepStrictEqual(types, ['my-resource']);
  }],

  ['queued work that has not started can be cancelled', async () => {
    // Every pool thread waits in a blocker, so the next work stays queued.
    const blockers = [];
    a.blockPool(4, (...args) => blockers.push(args));
    const cancelled = new Promise((resolve) => {
      assert.strictEqual(a.queueAndCancel(10, (...args) => resolve(args)), status.ok);
    });
    a.openPool();
    assert.deepStrictEqual(await cancelled, [status.cancelled, 0]);
    while (blockers.length < 4) await new Promise((resolve) => setImmediate(resolve));
  }],

  ['work that already ran cannot be cancelled', async () => {
    const [code, sum, cancel, engineCode] = await completed((cb) => a.cancelAfterRun(cb));
    assert.deepStrictEqual([code, sum, cancel], [status.ok, 6, status.generic_failure]);
    assert.notStrictEqual(engineCode, 0);
  }],

  ['an exception thrown by complete is uncaught', async () => {
    const error = await new Promise((resolve) => {
      process.once('uncaughtException', resolve);
      a.throwInComplete(() => {});
    });
    assert.strictEqual(error.code, 'ERR_COMPLETE');
  }],

  ['promises settled by the addon', async () => {
    const resolved = a.promise(0);
    const rejected = a.promise(1);
    assert(a.isPromise(resolved) && !a.isPromise({ then() {} }));
    assert.strictEqual(a.settle(0, 'yes', true), status.ok);
    assert.strictEqual(a.settle(1, new Error('no'), false), status.ok);
    assert.strictEqual(await resolved, 'yes');
    await assert.rejects(rejected, { message: 'no' });
  }],

  ['scripts', async () => {
    assert.deepStrictEqual(a.runScript('1 + 2'), [status.ok, 3]);
    const [code, error] = a.runScript('1 +');
    assert.strictEqual(code, status.generic_failure);
    assert(error instanceof SyntaxError);
    const [thrownCode, thrown] = a.runScript('throw new RangeError("ran")');
    assert.deepStrictEqual([thrownCode, thrown.message], [status.generic_failure, 'ran']);
    assert.deepStrictEqual(a.runScript(5), [status.string_expected, undefined]);
    assert.strictEqual(a.hasLoop(), true);
  }],
]);
