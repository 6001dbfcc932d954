'use strict';
// The IPC channel's message layer over a stand-in pipe: framing of lines across reads, text
// split inside a character, lines that are no JSON, the handle acknowledgements and resends,
// the order behind a handle in flight, disconnecting mid-message, and the send checks.
const { assert, once, throwsCode, run } = require('./cp-fixture');
const EventEmitter = require('events');
const net = require('net');
const { setupChannel } = require('internal/child_process');
const { TCP, constants: TCPConstants } = process.binding('tcp_wrap');

// A pipe that records what is written to it; reads are handed in by the test.
function makeChannel() {
  const target = new EventEmitter();
  const channel = {
    written: [],
    closed: false,
    writeQueueSize: 0,
    readStart() {},
    ref() {},
    unref() {},
    close() {
      this.closed = true;
    },
    writeUtf8String(req, text, handle) {
      this.written.push({ message: JSON.parse(text), handle, framed: text.endsWith('\n') });
      return 0;
    },
  };
  setupChannel(target, channel);
  const feed = (text) => channel.onread(Buffer.byteLength(text), Buffer.from(text));
  return { target, channel, feed };
}

// Messages emitted on the target in the next ticks, in order.
function collect(target, events = ['message', 'internalMessage']) {
  const seen = [];
  for (const name of events) target.on(name, (m, h) => seen.push([name, m, h]));
  return seen;
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

run([
  ['lines are framed across reads, and characters split between reads are whole', async () => {
    const { target, channel, feed } = makeChannel();
    const seen = collect(target, ['message']);
    feed('{"a":');
    assert.strictEqual(channel.buffering, true);
    feed('1}\n{"b":2}\n"c"\n{"d"');
    assert.strictEqual(channel.buffering, true);
    feed(':4}\n');
    assert.strictEqual(channel.buffering, false);
    const euro = Buffer.from(JSON.stringify('€ and 😀') + '\n');
    channel.onread(2, euro.slice(0, 2));
    channel.onread(euro.length - 2, euro.slice(2));
    assert.strictEqual(seen.length, 0, 'events come on a later tick than the read');
    await tick();
    assert.deepStrictEqual(seen.map((e) => e[1]),
                           [{ a: 1 }, { b: 2 }, 'c', { d: 4 }, '€ and 😀']);
    assert.ok(channel.written.every((w) => w.framed));
  }],

  ['a line that is no JSON is thrown after the others of its read are delivered', async () => {
    const { target, feed } = makeChannel();
    const seen = collect(target, ['message']);
    assert.throws(() => feed('1\nnot json\n2\n{"rest":'), SyntaxError);
    feed('true}\n');
    await tick();
    assert.deepStrictEqual(seen.map((e) => e[1]), [1, 2, { rest: true }]);
  }],

  ['a received handle goes with its message and is acknowledged; a missing one is not',
   async () => {
    const { target, channel, feed } = makeChannel();
    const seen = collect(target);
    const handle = { stand: 'in' };
    channel.pendingHandle = handle;
    feed('{"cmd":"ZELK_HANDLE","type":"net.Native","msg":{"with":"handle"}}\n');
    feed('{"cmd":"ZELK_HANDLE","type":"net.Native","msg":{"without":"handle"}}\n');
    await tick();
    assert.deepStrictEqual(channel.written.map((w) => w.message.cmd),
                           ['ZELK_HANDLE_ACK', 'ZELK_HANDLE_NACK']);
    const delivered = seen.filter((e) => e[0] === 'message');
    assert.strictEqual(delivered.length, 1);
    assert.deepStrictEqual(delivered[0][1], { with: 'handle' });
    assert.strictEqual(delivered[0][2], handle);
    // Replies for which nothing waits are ignored.
    feed('{"cmd":"ZELK_HANDLE_ACK"}\n{"cmd":"ZELK_SOCKET_COUNT","key":"none","count":1}\n');
    await tick();
  }],

  ['sends wait behind a handle in flight until it is acknowledged', async () => {
    const { target, channel, feed } = makeChannel();
    const handle = new TCP(TCPConstants.SOCKET);
    const calls = [];
    target.send('first', handle, () => calls.push('first'));
    target.send('second', () => calls.push('second'));
    target.send('third', handle, () => calls.push('third'));
    assert.strictEqual(channel.written.length, 1);
    assert.deepStrictEqual(channel.written[0].message,
                           { cmd: 'ZELK_HANDLE', type: 'net.Native', msg: 'first' });
    assert.strictEqual(channel.written[0].handle, handle);
    feed('{"cmd":"ZELK_HANDLE_ACK"}\n');
    await tick();
    // The plain message goes out, then the next handle, which waits again.
    assert.deepStrictEqual(channel.written.slice(1).map((w) => w.message.msg || w.message),
                           ['second', 'third']);
    feed('{"cmd":"ZELK_HANDLE_ACK"}\n');
    await tick();
    assert.deepStrictEqual(calls, ['first', 'second', 'third']);
    assert.strictEqual(target._handleQueue, null);
    handle.close();
  }],

  ['a socket the receiver did not get is sent again three times, then given up', async () => {
    const { target, channel, feed } = makeChannel();
    const socket = new net.Socket({ handle: new TCP(TCPConstants.SOCKET) });
    const handle = socket._handle;
    const warned = once(process, 'warning');
    target.send({ the: 'socket' }, socket);
    assert.strictEqual(socket._handle, null, 'the socket gave its handle up');
    for (let i = 0; i < 4; i++) {
      feed('{"cmd":"ZELK_HANDLE_NACK"}\n');
      await tick();
    }
    assert.strictEqual(channel.written.length, 4);
    assert.ok(channel.written.every((w) => w.handle === handle));
    // A resend carries the first message whole, as a message of the raw handle.
    assert.deepStrictEqual(channel.written[1].message.msg, channel.written[0].message);
    const [warning] = await warned;
    assert.strictEqual(warning.name, 'SentHandleNotReceivedWarning');
    assert.strictEqual(warning.message, 'Handle did not reach the receiving process correctly');
    assert.strictEqual(target._pendingMessage, null);
  }],

  ['a disconnect waits for the message being read; an end mid-message disconnects', async () => {
    const first = makeChannel();
    const events = collect(first.target, ['message', 'disconnect']);
    first.feed('{"half":');
    first.target.disconnect();
    assert.strictEqual(first.target.connected, false);
    await tick();
    assert.strictEqual(first.channel.closed, false, 'the pipe stays open while a line is read');
    first.feed('1}\n');
    await tick();
    assert.strictEqual(first.channel.closed, true);
    assert.deepStrictEqual(events.map((e) => e[0]), ['disconnect']);
    assert.strictEqual(first.target.channel, null);

    const second = makeChannel();
    const ended = once(second.target, 'disconnect');
    second.feed('{"cut":');
    second.channel.onread(-4095, undefined);
    await ended;
    assert.strictEqual(second.channel.closed, true);
    assert.strictEqual(second.target.connected, false);
  }],

  ['a failed write is an error, except for cluster messages to a peer that has gone', async () => {
    const { target, channel } = makeChannel();
    const { sendHelper } = require('internal/cluster/utils');
    channel.writeUtf8String = () => process.binding('uv').UV_EPIPE;
    const errors = [];
    target.on('error', (err) => errors.push(err.code));
    target.send('plain');
    sendHelper(target, { act: 'online' });
    await tick();
    assert.deepStrictEqual(errors, ['EPIPE']);
  }],

  ['send and disconnect refuse what they cannot do', async () => {
    const { target, channel } = makeChannel();
    throwsCode(() => target.send(undefined), 'ERR_MISSING_ARGS', 'no message');
    throwsCode(() => target.send('x', undefined, 5), 'ERR_INVALID_ARG_TYPE', 'options');
    throwsCode(() => target.send('x', {}), 'ERR_INVALID_HANDLE_TYPE', 'handle');
    channel.writeQueueSize = 131071;
    assert.strictEqual(target.send('x'), true);
    channel.writeQueueSize = 131072;
    assert.strictEqual(target.send('x'), false, 'the other side is two reads behind');

    target.disconnect();
    const [err] = await new Promise((resolve) => target.send('late', (...args) => resolve(args)));
    assert.strictEqual(err.code, 'ERR_IPC_CHANNEL_CLOSED');
    const errors = [];
    target.on('error', (e) => errors.push(e.code));
    assert.strictEqual(target.send('late'), false);
    target.disconnect();
    await tick();
    assert.deepStrictEqual(errors, ['ERR_IPC_DISCONNECTED', 'ERR_IPC_CHANNEL_CLOSED']);
  }],
]);
