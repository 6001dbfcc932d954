'use strict';
// fs.promises: the experimental warning, rejections in place of throws, FileHandle methods,
// whole-file reads and writes through handles, and handles closed on every path.
const assert = require('assert');
const path = require('path');
const fs = require('fs');
const { calls, openFds, populate, record, stopRecording, tmp } = require('./fixture');
const binding = process.binding('fs');

const warnings = [];
process.on('warning', (w) => warnings.push(w));
const fsp = fs.promises;
assert.strictEqual(fs.promises, fsp);
const fdsAtStart = openFds();
const p = (name) => path.join(tmp('p'), name);
const text = (name) => fs.readFileSync(p(name), 'latin1');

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

step('the first read of fs.promises warns, once', async () => {
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepStrictEqual(warnings.map((w) => [w.name, w.message]),
                         [['ExperimentalWarning', 'The fs.promises API is experimental']]);
});

step('validation rejects instead of throwing', async () => {
  populate('p', { f: 'x' });
  record();
  const cases = [
    [() => fsp.open(p('f')), { code: 'ERR_INVALID_OPT_VALUE', message: 'The value "undefined" is invalid for option "flags"' }],
    [() => fsp.open(1, 'r'), { code: 'ERR_INVALID_ARG_TYPE' }],
    [() => fsp.readlink(1), { code: 'ERR_INVALID_ARG_TYPE', message: /"oldPath"/ }],
    [() => fsp.mkdtemp(''), { code: 'ERR_INVALID_ARG_TYPE', message: /"prefix"/ }],
    [() => fsp.mkdtemp('a\u0000'), { code: 'ERR_INVALID_ARG_VALUE' }],
    [() => fsp.chmod(p('f'), 'z'), { code: 'ERR_INVALID_ARG_VALUE' }],
    [() => fsp.chown(p('f'), 1, -1), { code: 'ERR_OUT_OF_RANGE', message: /"gid"/ }],
    [() => fsp.utimes(p('f'), 'x', 1), { code: 'ERR_INVALID_ARG_TYPE', message: /"time"/ }],
    [() => fsp.rename(p('f'), 2), { code: 'ERR_INVALID_ARG_TYPE', message: /"newPath"/ }],
    [() => fsp.lchmod(p('f'), 0o600), { code: 'ERR_METHOD_NOT_IMPLEMENTED',
                                        message: 'The lchmod() method is not implemented' }],
    [() => fsp.readFile(p('f'), { encoding: 'nope' }), { code: 'ERR_INVALID_OPT_VALUE_ENCODING' }],
  ];
  for (const [fn, expected] of cases) {
    let promise;
    assert.doesNotThrow(() => { promise = fn(); });
    await rejects(promise, expected);
  }
  assert.deepStrictEqual(stopRecording(), []);
});

step('operations over the binding in promise mode', async () => {
  populate('p', { f: 'hello', d: {} });
  assert.strictEqual(await fsp.access(p('f')), undefined);
  await rejects(fsp.access(p('none')), {
    code: 'ENOENT', syscall: 'access', message: `ENOENT: no such file or directory, access '${p('none')}'`,
  });
  await fsp.mkdir(p('d/sub'));
  await fsp.writeFile(p('d/sub/x'), 'xyz');
  assert.deepStrictEqual(await fsp.readdir(p('d')), ['sub']);
  const [ent] = await fsp.readdir(p('d'), { withFileTypes: true });
  assert.strictEqual(ent.name, 'sub');
  assert.strictEqual(ent.isDirectory(), true);
  await fsp.copyFile(p('f'), p('copy'));
  await fsp.rename(p('copy'), p('moved'));
  await rejects(fsp.rename(p('a'), p('b')), {
    message: `ENOENT: no such file or directory, rename '${p('a')}' -> '${p('b')}'`, dest: p('b'),
  });
  await fsp.symlink('f', p('ln'));
  assert.strictEqual(await fsp.readlink(p('ln')), 'f');
  assert.deepStrictEqual(await fsp.readlink(p('ln'), 'buffer'), Buffer.from('f'));
  assert.strictEqual(await fsp.realpath(p('ln')), fs.realpathSync(p('f')));
  await fsp.link(p('f'), p('hard'));
  await fsp.unlink(p('hard'));
  await fsp.chmod(p('f'), 0o600);
  await fsp.chown(p('f'), 3, 4);
  await fsp.utimes(p('f'), 10, new Date(20000));
  const st = await fsp.stat(p('f'));
  assert(st instanceof fs.Stats);
  assert.deepStrictEqual([st.mode & 0o777, st.uid, st.gid, st.atimeMs, st.mtimeMs, st.size],
                         [0o600, 3, 4, 10000, 20000, 5]);
  assert.strictEqual((await fsp.lstat(p('ln'))).isSymbolicLink(), true);
  await fsp.rmdir(p('d/sub')).catch((e) => assert.strictEqual(e.code, 'ENOTEMPTY'));
  const made = await fsp.mkdtemp(p('t-'));
  assert(made.startsWith(p('t-')) && made.length === p('t-').length + 6, made);
});

step('BigInt stats come from the request record, not the shared array', async () => {
  populate('p', { f: 'abc' });
  const shared = binding.bigintStatValues;
  shared.fill(99n);
  const st = await fsp.stat(p('f'), { bigint: true });
  assert.strictEqual(st.size, 3n);
  assert.strictEqual(st.isFile(), true);
  assert.strictEqual(shared[8], 99n);
  binding.statValues.fill(7);
  const plain = await fsp.stat(p('f'));
  assert.strictEqual(plain.size, 3);
  assert.strictEqual(binding.statValues[8], 7);
});

step('FileHandle: methods over the descriptor', async () => {
  populate('p', { f: '0123456789' });
  const fh = await fsp.open(p('f'), 'r+');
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
  assert.strictEqual(text('f'), 'ab234567XY');
  // Any byte view is written as its bytes, all of them unless a length is given.
  assert.strictEqual((await fh.write(new Uint16Array([0x6968]), 0, undefined, 0)).bytesWritten, 2);
  assert.strictEqual(text('f'), 'hi234567XY');
  await rejects(fh.write(Buffer.from('ab'), -1), { code: 'ERR_OUT_OF_RANGE', message: /"offset"/ });
  assert.strictEqual((await fh.stat()).size, 10);
  await fh.truncate(4);
  assert.strictEqual(text('f'), 'hi23');
  await fh.truncate(-1);
  assert.strictEqual(text('f'), '');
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
  assert.deepStrictEqual(openFds(), fdsAtStart);

  // The methods refuse what is not a FileHandle.
  const { FileHandle } = { FileHandle: fh.constructor };
  await rejects(FileHandle.prototype.read.call({ fd: 3 }, buf, 0, 1, 0), {
    code: 'ERR_INVALID_ARG_TYPE',
    message: 'The "filehandle" argument must be of type FileHandle. Received type object',
  });
  await rejects(FileHandle.prototype.stat.call(null), { code: 'ERR_INVALID_ARG_TYPE' });
});

step('positions beyond 4 GiB through a handle', async () => {
  const fh = await fsp.open(p('sparse'), 'w+');
  const far = 2 ** 32 + 5;
  assert.strictEqual((await fh.write(Buffer.from('far'), 0, 3, far)).bytesWritten, 3);
  const out = Buffer.alloc(4);
  assert.strictEqual((await fh.read(out, 0, 4, far - 1)).bytesRead, 4);
  assert.deepStrictEqual(out, Buffer.from('\0far'));
  assert.strictEqual((await fh.stat()).size, far + 3);
  await fh.close();
  await fsp.unlink(p('sparse'));
});

step('whole files through handles and paths', async () => {
  populate('p', { big: Buffer.alloc(40000, 1) });
  record();
  const big = await fsp.readFile(p('big'));
  stopRecording();
  assert.strictEqual(big.length, 40000);
  const reads = () => calls.filter((c) => c[0] === 'read').map((c) => c[4]);
  assert.deepStrictEqual(reads(), [16384, 16384, 16384, 16384]);
  assert.deepStrictEqual(openFds(), fdsAtStart);
  // A file whose stat size is 0 (a /proc file) is read in chunks of 16 KiB until the end.
  const version = fs.readFileSync('/proc/version', 'latin1');
  record();
  assert.strictEqual(await fsp.readFile('/proc/version', 'latin1'), version);
  stopRecording();
  assert.deepStrictEqual(reads(), [16384, 16384]);
  // An options object without a flag reads too.
  assert.strictEqual((await fsp.readFile(p('big'), { encoding: 'latin1' })).length, 40000);

  await fsp.writeFile(p('w'), 'text');
  await fsp.appendFile(p('w'), Buffer.from('+more'));
  assert.strictEqual(text('w'), 'text+more');
  await fsp.writeFile(p('hex'), 'ff00', 'hex');
  assert.strictEqual(text('hex'), '\xff\x00');
  await rejects(fsp.readFile(p('none')), { code: 'ENOENT', syscall: 'open' });

  // A handle is written and read from its position and left open; empty data writes nothing.
  const fh = await fsp.open(p('w'), 'r+');
  record();
  await fh.writeFile('');
  assert.deepStrictEqual(stopRecording(), []);
  await fh.writeFile('TE');
  assert.strictEqual(await fh.readFile('latin1'), 'xt+more');
  await fh.appendFile('!');
  assert.strictEqual(text('w'), 'TExt+more!');
  assert(openFds().includes(fh.fd));
  await fh.close();

  // Large writes go in pieces of at most 16 KiB.
  record();
  await fsp.writeFile(p('large'), Buffer.alloc(40000, 3));
  assert.deepStrictEqual(stopRecording().filter((c) => c[0] === 'writeBuffer').map((c) => c[4]),
                         [16384, 16384, 7232]);
});

step('handles opened internally are closed on every path', async () => {
  populate('p', { f: '0123456789', d: {} });
  await fsp.truncate(p('f'), 3);
  assert.strictEqual(text('f'), '012');
  await fsp.truncate(p('f'));
  assert.strictEqual(text('f'), '');
  await rejects(fsp.truncate(p('f'), 'x'), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.deepStrictEqual(openFds(), fdsAtStart);
  await rejects(fsp.readFile(p('d')), { code: 'EISDIR' });
  assert.deepStrictEqual(openFds(), fdsAtStart);

  // A failing close rejects with the close error.
  const original = binding.FileHandle.prototype.close;
  binding.FileHandle.prototype.close = function() {
    return original.call(this).then(() => {
      throw Object.assign(new Error('EIO: i/o error, close'), { code: 'EIO' });
    });
  };
  try {
    await rejects(fsp.writeFile(p('f'), 'data'), { code: 'EIO' });
    assert.strictEqual(text('f'), 'data');
    await rejects(fsp.truncate(p('f'), 1), { code: 'EIO' });
  } finally {
    binding.FileHandle.prototype.close = original;
  }
  assert.deepStrictEqual(openFds(), fdsAtStart);
});

let finished = false;
process.on('exit', (code) => {
  if (code === 0) assert(finished, 'every step ran');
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
  finished = true;
})().catch((err) => process.nextTick(() => { throw err; }));
