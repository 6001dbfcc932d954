// Flags: --experimental-worker
'use strict';
// What a message takes along: transferred ArrayBuffers (large and inline ones, across threads,
// named twice), ports (named twice, carrying what was queued for them into another thread),
// SharedArrayBuffers referenced twice; the values and lists that are refused, after which
// nothing has been sent, detached or closed.
const { assert, once, run, runWorker } = require('./wt-fixture');
const { MessageChannel } = require('worker_threads');

// The next message on `port`.
function next(port) {
  return once(port, 'message').then(([value]) => value);
}

function filled(length, seed) {
  const buffer = new ArrayBuffer(length);
  const bytes = new Uint8Array(buffer);
  for (let i = 0; i < length; i += 4093) bytes[i] = (i + seed) & 0xff;
  bytes[length - 1] = seed;
  return buffer;
}

function checkFilled(buffer, length, seed, last = seed) {
  assert.strictEqual(buffer.byteLength, length);
  const bytes = new Uint8Array(buffer);
  for (let i = 0; i < length - 1; i += 4093) assert.strictEqual(bytes[i], (i + seed) & 0xff, `byte ${i}`);
  assert.strictEqual(bytes[length - 1], last);
}

// Each case posts through a fresh channel of its own.
function channel() {
  const { port1, port2 } = new MessageChannel();
  port2.on('message', () => {});
  return { port1, port2, close: () => port1.close() };
}

run([
  ['transferred buffers move, to another thread and back', async () => {
    // A worker that bumps the last byte of every buffer and sends it back.
    const { worker, ended } = runWorker(`
      const { parentPort } = require('worker_threads');
      parentPort.on('message', (buffers) => {
        for (const b of buffers) new Uint8Array(b)[b.byteLength - 1]++;
        parentPort.postMessage(buffers, buffers);
      });
    `);
    const sizes = [64 * 1024 * 1024, 96, 16, 1];
    const buffers = sizes.map((size, i) => filled(size, i + 1));
    const back = once(worker, 'message');
    worker.postMessage(buffers, buffers);
    // The sender's buffers are empty at once.
    assert.deepStrictEqual(buffers.map((b) => b.byteLength), [0, 0, 0, 0]);
    const [returned] = await back;
    sizes.forEach((size, i) => checkFilled(returned[i], size, i + 1, i + 2));
    worker.terminate();
    await ended;
  }],

  ['a buffer or port named twice goes once', async () => {
    const { port1, port2, close } = channel();
    const buffer = filled(1000, 9);
    const { port1: carried, port2: far } = new MessageChannel();
    const arrived = next(port2);
    port1.postMessage({ buffer, again: buffer, carried, same: carried },
                      [buffer, carried, buffer, carried]);
    const value = await arrived;
    checkFilled(value.buffer, 1000, 9);
    assert.strictEqual(value.again, value.buffer);
    assert.strictEqual(value.same, value.carried);
    // The one port that arrived is the live end of its channel.
    const echoed = next(far);
    value.carried.postMessage('through the moved port');
    assert.strictEqual(await echoed, 'through the moved port');
    value.carried.close();
    close();
  }],

  ['a moved port delivers what was queued for it in its new thread', async () => {
    const { port1, port2 } = new MessageChannel();
    port1.postMessage('queued before the move');
    const { worker, ended } = runWorker(`
      const { parentPort } = require('worker_threads');
      parentPort.once('message', (port) => port.once('message', (m) => {
        parentPort.postMessage(require('worker_threads').threadId + ': ' + m);
        port.close();
      }));
    `);
    const id = worker.threadId;
    const closed = once(port1, 'close');
    worker.postMessage(port2, [port2]);
    const { messages } = await ended;
    assert.deepStrictEqual(messages, [`${id}: queued before the move`]);
    await closed;
  }],

  ['buffers that cannot move are copied', async () => {
    const { port1, port2, close } = channel();
    // Memory the runtime shares with script natively is not the message's to take.
    const external = process.binding('fs').statValues.buffer;
    const plain = filled(64, 3);
    const arrived = next(port2);
    port1.postMessage([external, plain], [external]);
    // And a list that is no array transfers nothing.
    port1.postMessage(plain, plain);
    const [copy, plainCopy] = await arrived;
    assert.strictEqual(copy.byteLength, external.byteLength);
    assert.ok(external.byteLength > 0);
    checkFilled(plainCopy, 64, 3);
    checkFilled(await next(port2), 64, 3);
    checkFilled(plain, 64, 3);
    close();
  }],

  ['one SharedArrayBuffer referenced twice arrives as one', async () => {
    const { port1, port2, close } = channel();
    const shared = new SharedArrayBuffer(8);
    const arrived = next(port2);
    port1.postMessage({ a: shared, b: [shared] });
    const value = await arrived;
    assert.strictEqual(value.a, value.b[0]);
    new Int32Array(value.a)[1] = 77;
    assert.strictEqual(new Int32Array(shared)[1], 77);
    close();
  }],

  ['refused values and lists send nothing and change nothing', async () => {
    const { port1, port2, close } = channel();
    const { port1: free, port2: freeFar } = new MessageChannel();
    const buffer = filled(200, 5);
    const { port1: closed } = new MessageChannel();
    closed.close();
    const cases = [
      [() => {}, [], { name: 'DataCloneError', code: 25, message: '() => {} could not be cloned.' }],
      [Symbol('s'), [], { name: 'DataCloneError', code: 25, message: 'Symbol(s) could not be cloned.' }],
      [new WeakMap(), [], { name: 'DataCloneError', code: 25 }],
      [{ buffer, free, fn() {} }, [buffer, free], { name: 'DataCloneError', code: 25 }],
      [{ free }, [buffer], {
        code: 'ERR_MISSING_MESSAGE_PORT_IN_TRANSFER_LIST',
        message: 'MessagePort was found in message but not listed in transferList',
      }],
      [1, [buffer, 1], { code: 'ERR_INVALID_TRANSFER_OBJECT', message: 'Found invalid object in transferList' }],
      [1, [{}], { code: 'ERR_INVALID_TRANSFER_OBJECT' }],
      [free, [free, port1], { name: 'DataCloneError', message: 'Transfer list contains source port' }],
      [closed, [closed], { name: 'DataCloneError', message: 'MessagePort in transfer list is already detached' }],
    ];
    for (const [value, list, expected] of cases) {
      assert.throws(() => port1.postMessage(value, list), expected);
      checkFilled(buffer, 200, 5);
    }
    // Nothing arrived, and the list's port still works.
    const echoed = next(freeFar);
    free.postMessage('still here');
    assert.strictEqual(await echoed, 'still here');
    port1.postMessage('only this');
    assert.strictEqual(await next(port2), 'only this');
    free.close();
    close();
  }],
]);
