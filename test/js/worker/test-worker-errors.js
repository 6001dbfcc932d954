// Flags: --experimental-worker --expose-internals
'use strict';
// What goes wrong in and around workers: refused file names, uncaught exceptions rebuilt in
// the parent ('error', then 'exit' with 1), exceptions the worker handles itself, values that
// cannot be serialised even as text, unbounded recursion, and the serialised error format.
const { assert, run, runWorker } = require('./wt-fixture');
const { Worker } = require('worker_threads');
const { serializeError, deserializeError } = require('internal/error-serdes');

run([
  ['refused file names', async () => {
    const cases = [
      [42, 'ERR_INVALID_ARG_TYPE', /"filename" argument must be of type string/],
      ['worker.js', 'ERR_WORKER_PATH', /relative path starting with '\.\/' or '\.\.\/'\. Received "worker\.js"$/],
      ['.worker.js', 'ERR_WORKER_PATH', /Received "\.worker\.js"$/],
      ['./worker.txt', 'ERR_WORKER_UNSUPPORTED_EXTENSION', /must be "\.js" or "\.mjs"\. Received "\.txt"$/],
      ['/abs/worker', 'ERR_WORKER_UNSUPPORTED_EXTENSION', /Received ""$/],
    ];
    for (const [filename, code, message] of cases) {
      assert.throws(() => new Worker(filename), (err) => {
        assert.strictEqual(err.code, code, String(filename));
        assert.ok(err instanceof TypeError);
        assert.ok(message.test(err.message), err.message);
        return true;
      });
    }
  }],

  ['uncaught exceptions arrive rebuilt', async () => {
    const cases = [
      ['throw new TypeError("typed")', (e) => {
        assert.strictEqual(Object.getPrototypeOf(e), TypeError.prototype);
        assert.deepStrictEqual([e.name, e.message], ['TypeError', 'typed']);
        assert.ok(e.stack.startsWith('TypeError: typed\n'), e.stack);
      }],
      ['class Far extends RangeError {}; const e = new Far("far"); e.extra = { n: 1 }; throw e', (e) => {
        assert.strictEqual(Object.getPrototypeOf(e), RangeError.prototype);
        assert.deepStrictEqual([e.name, e.message, e.extra], ['RangeError', 'far', { n: 1 }]);
      }],
      ['throw "a plain string"', (e) => assert.strictEqual(e, 'a plain string')],
      ['throw { code: 7, list: [1, 2] }', (e) => assert.deepStrictEqual(e, { code: 7, list: [1, 2] })],
      ['throw Symbol("no clone")', (e) => assert.strictEqual(e, 'Symbol(no clone)')],
      ['setTimeout(() => { throw new SyntaxError("late"); }, 1)', (e) => {
        assert.strictEqual(Object.getPrototypeOf(e), SyntaxError.prototype);
        assert.strictEqual(e.message, 'late');
      }],
      // Neither cloneable nor inspectable.
      ['throw { f() {}, get [require("util").inspect.custom]() { throw new Error("no"); } }', (e) => {
        assert.strictEqual(e.code, 'ERR_WORKER_UNSERIALIZABLE_ERROR');
        assert.strictEqual(e.message, 'Serializing an uncaught exception failed');
      }],
    ];
    for (const [source, checkError] of cases) {
      const { code, events, errors } = await runWorker(source).ended;
      assert.strictEqual(code, 1, source);
      assert.deepStrictEqual(events, ['online', 'error', 'exit'], source);
      checkError(errors[0]);
    }
  }],

  ['an exception the worker handles ends nothing', async () => {
    const { code, events, messages } = await runWorker(`
      const { parentPort } = require('worker_threads');
      process.on('uncaughtException', (e) => parentPort.postMessage('handled ' + e.message));
      setTimeout(() => { throw new Error('once'); }, 1);
    `).ended;
    assert.strictEqual(code, 0);
    assert.deepStrictEqual(messages, ['handled once']);
    assert.ok(!events.includes('error'));
  }],

  ['unbounded recursion is a RangeError in the worker', async () => {
    const { code, errors } = await runWorker('(function deeper(n) { return deeper(n + 1) + 1; })(0)').ended;
    assert.strictEqual(code, 1);
    assert.strictEqual(Object.getPrototypeOf(errors[0]), RangeError.prototype);
    assert.ok(/call stack/.test(errors[0].message), errors[0].message);
  }],

  ['the serialised forms', async () => {
    const error = new URIError('bad uri');
    Object.defineProperty(error, 'computed', { get() { return this.message.length; } });
    error.method = () => {};
    const bytes = serializeError(error);
    assert.strictEqual(bytes[0], 0);
    const rebuilt = deserializeError(bytes);
    assert.strictEqual(Object.getPrototypeOf(rebuilt), URIError.prototype);
    // Getters become values; functions stay behind; inherited data properties come along.
    assert.deepStrictEqual([rebuilt.computed, rebuilt.method, rebuilt.name], [7, undefined, 'URIError']);
    assert.ok(Object.getOwnPropertyNames(rebuilt).includes('stack'));

    for (const [value, kind, expected] of [
      [[1, 'two'], 1, [1, 'two']],
      [null, 1, null],
      [() => 1, 2, '[Function]'],
    ]) {
      const serialized = serializeError(value);
      assert.strictEqual(serialized[0], kind);
      assert.deepStrictEqual(deserializeError(serialized), expected);
    }
    assert.throws(() => deserializeError(Buffer.from([9])), /This should not happen/);
  }],
]);
