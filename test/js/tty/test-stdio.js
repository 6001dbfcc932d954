'use strict';
// The standard streams: the stream class per descriptor kind, streams that cannot be closed,
// blocking pipes, the IPC channel's handle, terminal resizes, and standard input that starts
// without reading and stops again when paused.
const assert = require('assert');
const { takeCalls, terminal, FakeHandle, answers } = require('./tty-fixture');
const { makeProcessEmitter } = require('../common/emitter-process');
const { getMainThreadStdio, setupProcessStdio } = require('internal/process/stdio');
const net = require('net');
const tty = require('tty');

const run = () => harness.runLoop();
const kinds = {};
answers.fdType = (fd) => kinds[fd];

// Stand-ins for the fs streams of standard streams on files.
class SyncWriteStream {
  constructor(fd, options) { this.fd0 = fd; this.options = options; }
  destroy() {}
}
harness.replaceModule('internal/fs/sync_write_stream', SyncWriteStream);
class ReadStream {
  constructor(path, options) { this.path = path; this.options = options; }
  on() {}
}
harness.replaceModule('fs', { ReadStream });

const restoreProcess = makeProcessEmitter();
const savedDescriptors = {};
for (const name of ['stdout', 'stderr', 'stdin']) {
  savedDescriptors[name] = Object.getOwnPropertyDescriptor(process, name);
}

// Output streams by kind: [kind, class, _type].
{
  const table = [
    ['TTY', tty.WriteStream, 'tty'],
    ['FILE', SyncWriteStream, 'fs'],
    ['PIPE', net.Socket, 'pipe'],
    ['TCP', net.Socket, 'pipe'],
  ];
  for (const [kind, Class, type] of table) {
    kinds[1] = kinds[2] = kind;
    const { getStdout, getStderr } = getMainThreadStdio();
    const out = getStdout();
    assert.ok(out instanceof Class, kind);
    assert.strictEqual(getStdout(), out, kind);
    assert.strictEqual(out._type, type, kind);
    assert.strictEqual(out.fd, 1, kind);
    assert.strictEqual(out._isStdio, true, kind);
    assert.strictEqual(getStderr().fd, 2, kind);
    if (Class === net.Socket) {
      assert.strictEqual(out.readable, false, kind);
      assert.strictEqual(out.writable, true, kind);
    }
    if (kind === 'FILE') assert.deepStrictEqual(out.options, { autoClose: false });
  }
  kinds[1] = 'UDP';
  assert.throws(() => getMainThreadStdio().getStdout(),
                { code: 'ERR_UNKNOWN_STREAM_TYPE', message: 'Unknown stream file type' });
  kinds[2] = 'UNKNOWN';
  assert.throws(() => getMainThreadStdio().getStderr(), { code: 'ERR_UNKNOWN_STREAM_TYPE' });
  takeCalls();
}

// Standard output on a pipe is made blocking, so every write is done when write() returns
// and nothing is lost at exit.
{
  kinds[1] = 'PIPE';
  const out = getMainThreadStdio().getStdout();
  const id = out._handle.id;
  assert.deepStrictEqual(takeCalls(), [`Pipe#${id}.open(1)`, `Pipe#${id}.setBlocking(true)`]);
  let done = false;
  out.write('line\n', () => { done = true; });
  assert.deepStrictEqual(takeCalls(), [`Pipe#${id}.writeUtf8String(line\n)`]);
  run();
  assert.strictEqual(done, true);

  // A socket on the descriptor is left as it is.
  kinds[1] = 'TCP';
  const sock = getMainThreadStdio().getStdout();
  assert.deepStrictEqual(takeCalls(), [`TCP#${sock._handle.id}.open(1)`]);
}

// With an IPC channel on the descriptor the stream is made over the channel's handle.
{
  const channel = new FakeHandle('Pipe', 2);
  channel.fd = 1;
  process.channel = channel;
  kinds[0] = kinds[1] = 'PIPE';
  const out = getMainThreadStdio().getStdout();
  assert.strictEqual(out._handle, channel);
  assert.deepStrictEqual(takeCalls(), []);
  channel.fd = 0;
  const input = getMainThreadStdio().getStdin();
  assert.strictEqual(input._handle, channel);
  delete process.channel;
  takeCalls();
}

// destroy() and end() leave the descriptor open and report that the stream cannot be closed.
{
  kinds[1] = kinds[2] = 'TTY';
  const { getStdout, getStderr } = getMainThreadStdio();
  const out = getStdout();
  const errors = [];
  out.on('error', (e) => errors.push(`${e.code}: ${e.message}`));
  out.destroy();
  assert.deepStrictEqual(errors, []);
  run();
  assert.deepStrictEqual(errors, ['ERR_STDOUT_CLOSE: process.stdout cannot be closed']);
  assert.strictEqual(out._handle.closed, false);
  assert.strictEqual(out.destroySoon, out.destroy);

  const err = getStderr();
  err.on('error', (e) => errors.push(e.code));
  err.end();
  run();
  assert.deepStrictEqual(errors.slice(1), ['ERR_STDERR_CLOSE']);
  assert.strictEqual(err._handle.closed, false);

  // A terminal follows SIGWINCH.
  const resized = [];
  out.on('resize', () => resized.push(`${out.columns}x${out.rows}`));
  terminal.size = [120, 50];
  process.emit('SIGWINCH');
  process.emit('SIGWINCH');
  terminal.size = [80, 24];
  assert.deepStrictEqual(resized, ['120x50']);
  takeCalls();
}

// Standard input by kind: it starts without reading, begins on 'data' and stops a tick after
// a pause.
{
  kinds[0] = 'TTY';
  const input = getMainThreadStdio().getStdin();
  assert.ok(input instanceof tty.ReadStream);
  assert.strictEqual(input.fd, 0);
  const id = input._handle.id;
  assert.deepStrictEqual(takeCalls(),
                         [`TTY#${id}.new(0,true)`, `TTY#${id}.readStart`, `TTY#${id}.readStop`]);
  assert.strictEqual(input._handle.reading, false);
  input.on('data', () => {});
  run();
  assert.deepStrictEqual(takeCalls(), [`TTY#${id}.readStart`]);
  input.pause();
  assert.deepStrictEqual(takeCalls(), []);
  run();
  assert.deepStrictEqual(takeCalls(), [`TTY#${id}.readStop`]);
  assert.strictEqual(input._handle.reading, false);

  // A pause undone in the same tick keeps reading.
  input.resume();
  run();
  takeCalls();
  input.pause();
  input.resume();
  run();
  assert.deepStrictEqual(takeCalls(), []);

  kinds[0] = 'PIPE';
  const piped = getMainThreadStdio().getStdin();
  assert.ok(piped instanceof net.Socket);
  assert.strictEqual(piped._writableState.ended, true);
  assert.strictEqual(piped.readable, true);
  assert.deepStrictEqual(takeCalls(), [`Pipe#${piped._handle.id}.open(0)`,
                                       `Pipe#${piped._handle.id}.readStop`]);

  kinds[0] = 'FILE';
  const file = getMainThreadStdio().getStdin();
  assert.ok(file instanceof ReadStream);
  assert.strictEqual(file.path, null);
  assert.deepStrictEqual(file.options, { fd: 0, autoClose: false });

  kinds[0] = 'UDP';
  assert.throws(() => getMainThreadStdio().getStdin(),
                { code: 'ERR_UNKNOWN_STDIN_TYPE', message: 'Unknown stdin file type' });
  takeCalls();
}

// setupProcessStdio puts the getters on process, with openStdin.
{
  const calls = [];
  const stdin = { resume() { calls.push('resume'); } };
  setupProcessStdio({
    getStdout: () => 'out', getStderr: () => 'err', getStdin: () => stdin,
  });
  for (const name of ['stdout', 'stderr', 'stdin']) {
    const desc = Object.getOwnPropertyDescriptor(process, name);
    assert.strictEqual(desc.enumerable, true, name);
    assert.strictEqual(desc.configurable, true, name);
    assert.strictEqual(typeof desc.get, 'function', name);
  }
  assert.strictEqual(process.stdout, 'out');
  assert.strictEqual(process.stderr, 'err');
  assert.strictEqual(process.openStdin(), stdin);
  assert.deepStrictEqual(calls, ['resume']);
  for (const name of Object.keys(savedDescriptors)) {
    if (savedDescriptors[name]) Object.defineProperty(process, name, savedDescriptors[name]);
    else delete process[name];
  }
  delete process.openStdin;
}

restoreProcess();
