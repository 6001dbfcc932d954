// Flags: --experimental-worker
'use strict';
// Message channels on one thread: construction and argument errors, delivery only while a
// port is started and has a receiver (messages wait otherwise, also when "onmessage" is no
// function), stop() inside a delivery, closing one end, a port posted to its own sibling, a
// message that cannot be read reported as an uncaught exception, inspection, and the
// DOMException class behind DataCloneError.
const { assert, once, run } = require('./wt-fixture');
const util = require('util');
const { MessageChannel, MessagePort } = require('worker_threads');

// Resolves once the loop has turned `n` times.
function turns(n) {
  return new Promise((resolve) => {
    (function next(left) {
      if (left === 0) return resolve();
      setImmediate(next, left - 1);
    })(n);
  });
}

run([
  ['constructors and arguments', async () => {
    for (const make of [() => MessageChannel(), () => MessagePort()]) {
      assert.throws(make, { code: 'ERR_CONSTRUCT_CALL_REQUIRED', message: 'Cannot call constructor without `new`' });
    }
    const { port1, port2 } = new MessageChannel();
    assert.ok(port1 instanceof MessagePort && port2 instanceof MessagePort);
    assert.strictEqual(typeof port1.drain, 'undefined');
    assert.throws(() => port1.postMessage(), {
      code: 'ERR_MISSING_ARGS', message: 'Not enough arguments to MessagePort.postMessage',
    });
    port1.close();
    await once(port1, 'close');
    for (const method of ['start', 'stop']) {
      assert.throws(() => port1[method](), {
        code: 'ERR_CLOSED_MESSAGE_PORT', message: 'Cannot send data on closed MessagePort',
      });
    }
    // A closed port still reports what it cannot send, and sends nothing.
    assert.throws(() => port1.postMessage(() => {}), { name: 'DataCloneError' });
    port1.postMessage('dropped');
  }],

  ['messages wait for start() and for a function onmessage', async () => {
    const { port1, port2 } = new MessageChannel();
    port1.postMessage('early');
    const seen = [];
    port2.onmessage = null;
    port2.start();
    await turns(3);
    port1.postMessage('second');
    await turns(3);
    // Started, but with nobody to take them: both still wait.
    port2.onmessage = (value) => seen.push(value);
    await turns(3);
    assert.deepStrictEqual(seen, ['early', 'second']);
    port2.close();
  }],

  ['stop() inside a delivery leaves the rest queued', async () => {
    const { port1, port2 } = new MessageChannel();
    for (const n of [1, 2, 3]) port1.postMessage(n);
    const seen = [];
    port2.on('message', (n) => {
      seen.push(n);
      if (n === 1) port2.stop();
    });
    await turns(3);
    assert.deepStrictEqual(seen, [1]);
    port2.start();
    await turns(3);
    assert.deepStrictEqual(seen, [1, 2, 3]);
    port2.close();
  }],

  ['closing one end closes the other after its deliveries', async () => {
    const { port1, port2 } = new MessageChannel();
    const seen = [];
    port2.on('message', (value) => seen.push(value));
    port1.postMessage('a');
    port1.postMessage('b');
    port1.close();
    const closedBy = [];
    port1.onclose = () => closedBy.push('onclose');
    await Promise.all([once(port1, 'close'), once(port2, 'close')]);
    assert.deepStrictEqual(seen, ['a', 'b']);
    assert.deepStrictEqual(closedBy, ['onclose']);
    // The other end wakes to close also when nothing waits for it, started or not.
    for (const start of [true, false]) {
      const quiet = new MessageChannel();
      if (start) quiet.port2.start();
      quiet.port1.close();
      await once(quiet.port2, 'close');
    }
  }],

  ['a port posted to its own sibling ends the channel', async () => {
    const { port1, port2 } = new MessageChannel();
    const warned = once(process, 'warning');
    port2.on('message', () => assert.fail('nothing arrives'));
    port1.postMessage(port2, [port2]);
    const [warning] = await warned;
    assert.strictEqual(warning.message,
                       'The target port was posted to itself, and the communication channel was lost');
    await once(port1, 'close');
  }],

  ['a message that cannot be read is an uncaught exception', async () => {
    const { port1, port2 } = new MessageChannel();
    const { port1: carried } = new MessageChannel();
    const descriptor = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'oninit');
    port2.on('message', () => assert.fail('not delivered'));
    // The receiving side cannot make the port the message carries.
    Object.defineProperty(MessagePort.prototype, 'oninit', {
      configurable: true,
      value() {
        throw new Error('no port here');
      },
    });
    try {
      port1.postMessage({ carried }, [carried]);
      const [error] = await once(process, 'uncaughtException');
      assert.strictEqual(error.message, 'no port here');
    } finally {
      Object.defineProperty(MessagePort.prototype, 'oninit', descriptor);
    }
    port2.close();
  }],

  ['inspection', async () => {
    const { port1, port2 } = new MessageChannel();
    assert.ok(util.inspect(port1).startsWith('{ active: true,\n  refed: false,'), util.inspect(port1));
    port1.on('message', () => {});
    assert.ok(util.inspect(port1).includes('refed: true'));
    // The prototype inspects as itself.
    assert.ok(util.inspect(MessagePort.prototype).startsWith('MessagePort {'));
    port1.close();
    await once(port2, 'close');
    // The native side goes right after the 'close' event.
    await turns(1);
    assert.strictEqual(util.inspect(port2).split('\n')[0], '{ active: false,');
  }],

  ['DOMException', async () => {
    const { port1 } = new MessageChannel();
    let error;
    try {
      port1.postMessage(new WeakMap());
    } catch (e) {
      error = e;
    }
    port1.close();
    const DOMException = error.constructor;
    assert.strictEqual(DOMException.name, 'DOMException');
    assert.ok(error instanceof Error);
    assert.deepStrictEqual([error.name, error.message, error.code], ['DataCloneError', '#<WeakMap> could not be cloned.', 25]);
    assert.strictEqual(String(error), 'DataCloneError: #<WeakMap> could not be cloned.');
    assert.deepStrictEqual([DOMException.DATA_CLONE_ERR, DOMException.prototype.INDEX_SIZE_ERR], [25, 1]);
    assert.deepStrictEqual(Object.getOwnPropertyDescriptor(DOMException, 'TIMEOUT_ERR'),
                           { value: 23, writable: false, enumerable: true, configurable: false });
    const plain = new DOMException();
    assert.deepStrictEqual([plain.name, plain.message, plain.code], ['Error', '', 0]);
    assert.strictEqual(new DOMException('m', 'NoSuchName').code, 0);
    assert.strictEqual(new DOMException('m', 'SyntaxError').code, 12);
    const getter = Object.getOwnPropertyDescriptor(DOMException.prototype, 'name').get;
    assert.throws(() => getter.call({}), {
      code: 'ERR_INVALID_THIS', message: 'Value of "this" must be of type DOMException',
    });
  }],
]);
