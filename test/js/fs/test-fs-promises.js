'use strict';
// fs.promises: the experimental warning, rejections in place of throws, FileHandle methods,
// whole-file reads and writes through handles, and handles closed on every path.
const assert = require('assert');
const { Buffer } = require('buffer');
const fs = require('fs');
const binding = process.binding('fs');
const { memfs } = binding;
memfs.hostFallback = false;

harness.warnings.length = 0;
const fsp = fs.promises;
assert.strictEqual(fs.promises, fsp);
assert.deepStrictEqual(harness.warnings.map((w) => [w.name, w.message]),
                       [['ExperimentalWarning', 'The fs.promises API is experimental']]);

const steps = [];
const step = (name, fn) => steps.push([name, fn]);
async function rejects(promise, expected) {
  let err;
  try {
    await promise;
  } catch (e) {
    err = e;
  }
  assert(err, 'rejected');
  for (const key of Object.keys(expected)) {
    if (expected[key] instanceof RegExp) assert(expected[key].test(err[key]), `${key}: ${err[key]}`);
    else assert.strictEqual(err[key], expected[key], key);
  }
  return err;
}

step('validation rejects instead of throwing', async () => {
  memfs.reset({ '/p/f': 'x' });
  const cases = [
    [() => fsp.open('/p/f'), { code: 'ERR_INVALID_OPT_VALUE', message: 'The value "undefined" is invalid for option "flags"' }],
    [() => fsp.open(1, 'r'), { code: 'ERR_INVALID_ARG_TYPE' }],
    [() => fsp.readlink(1), { code: 'ERR_INVALID_ARG_TYPE', message: /"oldPath"/ }],
    [() => fsp.mkdtemp(''), { code: 'ERR_INVALID_ARG_TYPE', message: /"prefix"/ }],
    [() => fsp.mkdtemp('a\u0000'), { code: 'ERR_INVALID_ARG_VALUE' }],
    [() => fsp.chmod('/p/f', 'z'), { code: 'ERR_INVALID_ARG_VALUE' }],
    [() => fsp.chown('/p/f', 1, -1), { code: 'ERR_OUT_OF_RANGE', message: /"gid"/ }],
    [() => fsp.utimes('/p/f', 'x', 1), { code: 'ERR_INVALID_ARG_TYPE', message: /"time"/ }],
    [() => fsp.rename('/p/f', 2), { code: 'ERR_INVALID_ARG_TYPE', message: /"newPath"/ }],
    [() => fsp.lchmod('/p/f', 0o600), { code: 'ERR_METHOD_NOT_IMPLEMENTED',
                                        message: 'The lchmod() method is not implemented' }],
    [() => fsp.readFile('/p/f', { encoding: 'nope' }), { code: 'ERR_INVALID_OPT_VALUE_ENCODING' }],
  ];
  for (const [fn, expected] of cases) {
    let promise;
    assert.doesNotThrow(() => { promise = fn(); });
    await rejects(promise, expected);
  }
  assert.deepStrictEqual(memfs.calls, []);
});

step('operations over the binding in promise mode', async () => {
  memfs.reset({ '/p/f': 'hello', '/p/d': {} });
  assert.strictEqual(await fsp.access('/p/f'), undefined);
  await rejects(fsp.access('/p/none'), {
    code: 'ENOENT', syscall: 'access', message: "ENOENT: no such file or directory, access '/p/none'",
  });
  await fsp.mkdir('/p/d/sub');
  await fsp.writeFile('/p/d/sub/x', 'xyz');
  assert.deepStrictEqual(await fsp.readdir('/p/d'), ['sub']);
  const [ent] = await fsp.readdir('/p/d', { withFileTypes: true });
  assert.strictEqual(ent.name, 'sub');
  assert.strictEqual(ent.isDirectory(), true);
  await fsp.copyFile('/p/f', '/p/copy');
  await fsp.rename('/p/copy', '/p/moved');
  await rejects(fsp.rename('/p/a', '/p/b'), {
    message: "ENOENT: no such file or directory, rename '/p/a' -> '/p/b'", dest: '/p/b',
  });
  await fsp.symlink('f', '/p/ln');
  assert.strictEqual(await fsp.readlink('/p/ln'), 'f');
  assert.deepStrictEqual(await fsp.readlink('/p/ln', 'buffer'), Buffer.from('f'));
  assert.strictEqual(await fsp.realpath('/p/ln'), '/p/f');
  await fsp.link('/p/f', '/p/hard');
  await fsp.unlink('/p/hard');
  await fsp.chmod('/p/f', 0o600);
  await fsp.chown('/p/f', 3, 4);
  await fsp.utimes('/p/f', 10, new Date(20000));
  const st = await fsp.stat('/p/f');
  assert(st instanceof fs.Stats);
  assert.deepStrictEqual([st.mode & 0o777, st.uid, st.gid, st.atimeMs, st.mtimeMs, st.size],
                         [0o600, 3, 4, 10000, 20000, 5]);
  assert.strictEqual((await fsp.lstat('/p/ln')).isSymbolicLink(), true);
  await fsp.rmdir('/p/d/sub').catch((e) => assert.strictEqual(e.code, 'ENOTEMPTY'));
  const made = await fsp.mkdtemp('/p/t-');
  assert(/^\/p\/t-.{6}$/.test(made));
});

step('BigInt stats come from the request record, not the shared array', async () => {
  memfs.reset({ '/p/f': 'abc' });
  const shared = binding.bigintStatValues;
  shared.fill(99n);
  const st = await fsp.stat('/p/f', { bigint: true });
  assert.strictEqual(st.size, 3n);
  assert.strictEqual(st.isFile(), true);
  assert.strictEqual(shared[8], 99n);
  binding.statValues.fill(7);
  const plain = await fsp.stat('/p/f');
  assert.strictEqual(plain.size, 3);
  assert.strictEqual(binding.statValues[8], 7);
});

step('FileHandle: methods over the descriptor', async () => {
  memfs.reset({ '/p/f': '0123456789' });
  const fh = await fsp.open('/p/f', 'r+');
  assert.strictEqual(typeof fh.fd, 'number');
  assert.strictEqual(typeof fh.getAsyncId(), 'number');
  const buf = Buffer.alloc(4);
  assert.deepStrictEqual(await fh.read(buf, 0, 4, 2), { bytesRead: 4, buffer: buf });
  assert.strictEqual(buf.toString(), '2345');
  assert.deepStrictEqual(await fh.read(buf, 0, 0, 0), { bytesRead: 0, buffer: buf });
  await rejects(fh.read(buf, 0, 5, 0), { code: 'ERR_OUT_OF_RANGE', message: /"length"/ });
  const w = await fh.write(Buffer.from('ab'), 0, 2, 0);
  assert.strictEqual(w.bytesWritten, 2);
  assert.deepStrictEqual(await fh.write(Buffer.alloc(0)), { bytesWritten: 0, buffer: Buffer.alloc(0) });
  assert.strictEqual((await fh.write('XY', 8, 'latin1')).bytesWritten, 2);
  assert.strictEqual(memfs.text('/p/f'), 'ab234567XY');
  assert.strictEqual((await fh.stat()).size, 10);
  await fh.truncate(4);
  assert.strictEqual(memfs.text('/p/f'), 'ab23');
  await fh.truncate(-1);
  assert.strictEqual(memfs.text('/p/f'), '');
  await rejects(fh.truncate(1.5), { code: 'ERR_OUT_OF_RANGE' });
  await fh.chmod(0o640);
  await fh.chown(1, 2);
  await fh.utimes(5, 6);
  await fh.sync();
  await fh.datasync();
  assert.strictEqual((await fh.stat({ bigint: true })).mtimeMs, 6000n);
  await rejects(fh.utimes('no', 1), { code: 'ERR_INVALID_ARG_TYPE', message: /"atime"/ });
  await fh.close();
  await rejects(fh.close(), { code: 'EBADF', syscall: 'close' });
  assert.deepStrictEqual(memfs.openFds(), []);

  // The methods refuse what is not a FileHandle.
  const { FileHandle } = { FileHandle: fh.constructor };
  await rejects(FileHandle.prototype.read.call({ fd: 3 }, buf, 0, 1, 0), {
    code: 'ERR_INVALID_ARG_TYPE',
    message: 'The "filehandle" argument must be of type FileHandle. Received type object',
  });
  await rejects(FileHandle.prototype.stat.call(null), { code: 'ERR_INVALID_ARG_TYPE' });
});

step('whole files through handles and paths', async () => {
  memfs.reset({ '/p/big': Buffer.alloc(40000, 1), '/p/fifo': { fifo: true } });
  memfs.node('/p/fifo').data = Buffer.alloc(20000, 2);
  memfs.calls.length = 0;
  const big = await fsp.readFile('/p/big');
  assert.strictEqual(big.length, 40000);
  const reads = () => memfs.calls.filter((c) => c[0] === 'read').map((c) => c[4]);
  assert.deepStrictEqual(reads(), [16384, 16384, 16384, 16384]);
  assert.deepStrictEqual(memfs.openFds(), []);
  memfs.calls.length = 0;
  assert.strictEqual((await fsp.readFile('/p/fifo')).length, 20000);
  assert.deepStrictEqual(reads(), [16384, 16384, 16384]);
  assert.strictEqual(await fsp.readFile('/p/fifo', 'latin1'), '\x02'.repeat(20000));
  // An options object without a flag reads too.
  assert.strictEqual((await fsp.readFile('/p/big', { encoding: 'latin1' })).length, 40000);

  await fsp.writeFile('/p/w', 'text');
  await fsp.appendFile('/p/w', Buffer.from('+more'));
  assert.strictEqual(memfs.text('/p/w'), 'text+more');
  await fsp.writeFile('/p/hex', 'ff00', 'hex');
  assert.strictEqual(memfs.text('/p/hex'), '\xff\x00');
  await rejects(fsp.readFile('/p/none'), { code: 'ENOENT', syscall: 'open' });

  // A handle is written and read from its position and left open; empty data writes nothing.
  const fh = await fsp.open('/p/w', 'r+');
  memfs.calls.length = 0;
  await fh.writeFile('');
  assert.deepStrictEqual(memfs.calls, []);
  await fh.writeFile('TE');
  assert.strictEqual(await fh.readFile('latin1'), 'xt+more');
  await fh.appendFile('!');
  assert.strictEqual(memfs.text('/p/w'), 'TExt+more!');
  assert.deepStrictEqual(memfs.openFds(), [fh.fd]);
  await fh.close();

  // Large writes go in pieces of at most 16 KiB.
  memfs.calls.length = 0;
  await fsp.writeFile('/p/large', Buffer.alloc(40000, 3));
  assert.deepStrictEqual(memfs.calls.filter((c) => c[0] === 'writeBuffer').map((c) => c[4]),
                         [16384, 16384, 7232]);
});

step('handles opened internally are closed on every path', async () => {
  memfs.reset({ '/p/f': '0123456789', '/p/d': {} });
  await fsp.truncate('/p/f', 3);
  assert.strictEqual(memfs.text('/p/f'), '012');
  await fsp.truncate('/p/f');
  assert.strictEqual(memfs.text('/p/f'), '');
  await rejects(fsp.truncate('/p/f', 'x'), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.deepStrictEqual(memfs.openFds(), []);
  await rejects(fsp.readFile('/p/d'), { code: 'EISDIR' });
  assert.deepStrictEqual(memfs.openFds(), []);

  // A failing close rejects with the close error.
  const original = binding.FileHandle.prototype.close;
  binding.FileHandle.prototype.close = function() {
    return original.call(this).then(() => {
      throw Object.assign(new Error('EIO: i/o error, close'), { code: 'EIO' });
    });
  };
  try {
    await rejects(fsp.writeFile('/p/f', 'data'), { code: 'EIO' });
    assert.strictEqual(memfs.text('/p/f'), 'data');
    await rejects(fsp.truncate('/p/f', 1), { code: 'EIO' });
  } finally {
    binding.FileHandle.prototype.close = original;
  }
  assert.deepStrictEqual(memfs.openFds(), []);
});

(async () => {
  for (const [name, fn] of steps) {
    try {
      await fn();
    } catch (err) {
      err.message = `${name}: ${err.message}`;
      throw err;
    }
  }
  steps.done = true;
})().catch((err) => { steps.failure = err; });
harness.runLoop();
if (steps.failure) throw steps.failure;
assert.strictEqual(steps.done, true);
