'use strict';
// The standard streams as the test runner gives them (output to files, input from /dev/null):
// synchronous file writers that cannot be closed, a file reader for input, and the getters that
// build each stream once. Terminals, pipes and sockets: test/process/test-stdio-*.sh.
const assert = require('assert');
const fs = require('fs');
const { getMainThreadStdio, setupProcessStdio } = require('internal/process/stdio');
const SyncWriteStream = require('internal/fs/sync_write_stream');

const readBack = (fd) => fs.readFileSync(`/proc/self/fd/${fd}`, 'latin1');

// Output on files: each write is in the file when write() returns, in order.
for (const [name, fd] of [['stdout', 1], ['stderr', 2]]) {
  const stream = process[name];
  assert.strictEqual(stream, process[name], 'built once');
  assert.ok(stream instanceof SyncWriteStream, name);
  assert.strictEqual(stream._type, 'fs');
  assert.strictEqual(stream.fd, fd);
  assert.strictEqual(stream._isStdio, true);
  assert.strictEqual(stream.isTTY, undefined);
  assert.strictEqual(stream.autoClose, false);
  const before = readBack(fd).length;
  stream.write('first ');
  stream.write(Buffer.from('second\n'));
  assert.strictEqual(readBack(fd).slice(before), 'first second\n', name);

  // Destroying it leaves the descriptor open.
  let closed = false;
  stream.on('close', () => { closed = true; });
  stream.destroySoon();
  assert.strictEqual(closed, true);
  assert.strictEqual(stream.destroySoon, stream.destroy);
  fs.fstatSync(fd);
}

// Input on a file: a file reader that ends at once for /dev/null.
{
  const input = process.stdin;
  assert.ok(input instanceof fs.ReadStream);
  assert.strictEqual(input.fd, 0);
  assert.strictEqual(input.autoClose, false);
  let ended = false;
  input.on('data', () => assert.fail('no data from /dev/null'));
  input.on('end', () => { ended = true; });
  process.on('exit', () => {
    assert.strictEqual(ended, true);
    fs.fstatSync(0);
  });
}

// Fresh getters build fresh streams over the same descriptors.
{
  const { getStdout, getStderr, getStdin } = getMainThreadStdio();
  const out = getStdout();
  assert.notStrictEqual(out, process.stdout);
  assert.strictEqual(getStdout(), out);
  assert.strictEqual(getStderr().fd, 2);
  assert.strictEqual(getStdin(), getStdin());
}

// setupProcessStdio puts the getters on process, with openStdin.
{
  const saved = {};
  for (const name of ['stdout', 'stderr', 'stdin']) {
    saved[name] = Object.getOwnPropertyDescriptor(process, name);
  }
  const savedOpenStdin = process.openStdin;
  const calls = [];
  const stdin = { resume() { calls.push('resume'); } };
  setupProcessStdio({ getStdout: () => 'out', getStderr: () => 'err', getStdin: () => stdin });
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
  for (const name of Object.keys(saved)) Object.defineProperty(process, name, saved[name]);
  process.openStdin = savedOpenStdin;
}
