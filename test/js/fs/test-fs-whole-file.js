'use strict';
// Whole-file operations and real paths: readFile's open-fstat-read-close sequence in pieces of
// at most 8 KiB, descriptors given by the caller left open, writes that append or start at 0,
// truncate by path and by descriptor, and the script walk of realpath with its cache.
const assert = require('assert');
const { Buffer } = require('buffer');
const fs = require('fs');
const { realpathCacheKey } = require('internal/fs/utils');
const { memfs } = process.binding('fs');
memfs.hostFallback = false;
const run = () => harness.runLoop();
const bytes = (n) => Buffer.from(Array.from({ length: n }, (_, i) => i % 251));
const callNames = () => memfs.calls.map((c) => c[0]);
const readLengths = () => memfs.calls.filter((c) => c[0] === 'read').map((c) => c[4]);

// readFile: open, fstat, reads of at most 8 KiB at the current position, close.
{
  memfs.reset({ '/f/big': bytes(20000), '/f/empty': '', '/f/bom': Buffer.from([0xef, 0xbb, 0xbf, 0x61]) });
  let result;
  fs.readFile('/f/big', (err, data) => { result = [err, data]; });
  run();
  assert.strictEqual(result[0], null);
  assert(result[1].equals(bytes(20000)));
  assert.deepStrictEqual(callNames(), ['open', 'fstat', 'read', 'read', 'read', 'close']);
  assert.deepStrictEqual(readLengths(), [8192, 8192, 3616]);
  assert(memfs.calls.filter((c) => c[0] === 'read').every((c) => c[5] === -1), 'position -1');
  assert.deepStrictEqual(memfs.openFds(), []);

  memfs.calls.length = 0;
  fs.readFile('/f/empty', (err, data) => { result = [err, data]; });
  run();
  assert.strictEqual(result[1].length, 0);
  assert(Buffer.isBuffer(result[1]));

  fs.readFile('/f/bom', 'utf8', (err, data) => { result = data; });
  run();
  assert.strictEqual(result, '\ufeffa');
  assert.strictEqual(fs.readFileSync('/f/bom', { encoding: 'utf8' }), '\ufeffa');

  fs.readFile('/f/none', (...args) => { result = args; });
  run();
  assert.strictEqual(result.length, 1);
  assert.strictEqual(result[0].message, "ENOENT: no such file or directory, open '/f/none'");
  assert.throws(() => fs.readFileSync('/f/none'), { code: 'ENOENT', syscall: 'open', path: '/f/none' });
  assert.throws(() => fs.readFileSync('/f/big', { flag: 'q' }), { code: 'ERR_INVALID_OPT_VALUE' });
}

// A file of unknown size (a FIFO here) is read in 8 KiB pieces until a read returns 0.
{
  memfs.reset({ '/f/fifo': { fifo: true } });
  memfs.node('/f/fifo').data = bytes(10000);
  let data;
  fs.readFile('/f/fifo', (err, d) => { data = d; });
  run();
  assert(data.equals(bytes(10000)));
  assert.deepStrictEqual(readLengths(), [8192, 8192, 8192]);
  memfs.calls.length = 0;
  assert(fs.readFileSync('/f/fifo').equals(bytes(10000)));
  assert.deepStrictEqual(readLengths(), [8192, 8192, 8192]);
}

// A file that shrinks while read yields what was read; one that grows only its first size bytes.
{
  memfs.reset({ '/f/x': bytes(20000) });
  let data;
  fs.readFile('/f/x', (err, d) => { data = d; });
  // Cut the file after the first read has completed.
  const node = memfs.node('/f/x');
  setImmediate(() => setImmediate(() => setImmediate(() => { node.data = node.data.slice(0, 9000); })));
  run();
  assert.strictEqual(data.length, 9000);

  memfs.reset({ '/f/y': bytes(100) });
  const grow = memfs.node('/f/y');
  fs.readFile('/f/y', (err, d) => { data = d; });
  setImmediate(() => setImmediate(() => { grow.data = bytes(5000); }));
  run();
  assert.strictEqual(data.length, 100);
}

// A caller's descriptor: read from its position, never closed (also on failure).
{
  memfs.reset({ '/f/text': 'abcdef' });
  const fd = fs.openSync('/f/text', 'r');
  fs.readSync(fd, Buffer.alloc(2), 0, 2);
  let data;
  memfs.calls.length = 0;
  fs.readFile(fd, 'latin1', (err, d) => { data = d; });
  run();
  assert.strictEqual(data, 'cdef');
  assert.deepStrictEqual(callNames(), ['fstat', 'read', 'read']);
  assert.deepStrictEqual(memfs.openFds(), [fd]);
  // At the end already: nothing more to read.
  assert.strictEqual(fs.readFileSync(fd, 'latin1'), '');
  fs.closeSync(fd);
  const fd2 = fs.openSync('/f/text', 'r');
  fs.readSync(fd2, Buffer.alloc(1), 0, 1, null);
  assert.strictEqual(fs.readFileSync(fd2, 'latin1'), 'bcdef');
  assert.deepStrictEqual(memfs.openFds(), [fd2]);
  fs.closeSync(fd2);
  assert.throws(() => fs.readFileSync(fd), { code: 'EBADF', syscall: 'fstat' });
  fs.readFile(fd, (err) => { data = err; });
  run();
  assert.strictEqual(data.code, 'EBADF');
}

// Errors after the open close the descriptor first (a directory here: EISDIR from the read).
{
  memfs.reset({ '/f/dir': {} });
  let err;
  fs.readFile('/f/dir', (e) => { err = e; });
  run();
  assert.strictEqual(err.code, 'EISDIR');
  assert.deepStrictEqual(callNames(), ['open', 'fstat', 'read', 'close']);
  assert.throws(() => fs.readFileSync('/f/dir'), { code: 'EISDIR', syscall: 'read' });
  assert.deepStrictEqual(memfs.openFds(), []);
}

// writeFile: from position 0, or appending with an 'a' flag; a caller's descriptor stays open.
{
  memfs.reset({ '/w/old': 'xxxxxxxxxx' });
  const done = [];
  fs.writeFile('/w/old', 'new', (...args) => done.push(args));
  run();
  assert.deepStrictEqual(done, [[null]]);
  assert.strictEqual(memfs.text('/w/old'), 'new');
  fs.writeFile('/w/old', Buffer.from('+'), { flag: 'a' }, (err) => done.push(err));
  run();
  assert.strictEqual(memfs.text('/w/old'), 'new+');
  fs.writeFile('/w/hex', 'c3a9', 'hex', (err) => done.push(err));
  run();
  assert.strictEqual(memfs.text('/w/hex'), '\xc3\xa9');
  assert.strictEqual(memfs.node('/w/hex').mode & 0o777, 0o644);
  fs.writeFile('/w/none/x', 'a', (err) => done.push(err.code));
  run();
  assert.deepStrictEqual(done.slice(1), [null, null, 'ENOENT']);

  const fd = fs.openSync('/w/old', 'r+');
  fs.writeFile(fd, 'AB', (err) => done.push(['fd', err]));
  run();
  assert.strictEqual(memfs.text('/w/old'), 'ABw+');
  assert.deepStrictEqual(memfs.openFds(), [fd]);
  // appendFile on a descriptor writes at its position (here the end), whatever the flag says.
  assert.strictEqual(fs.readFileSync(fd, 'latin1'), 'ABw+');
  fs.appendFile(fd, 'Z', { flag: 'w' }, (err) => done.push(['append', err]));
  run();
  assert.strictEqual(memfs.text('/w/old'), 'ABw+Z');
  fs.appendFileSync(fd, 'Y', { flag: 'w' });
  assert.strictEqual(memfs.text('/w/old'), 'ABw+ZY');
  fs.writeFileSync(fd, 'q');
  assert.strictEqual(memfs.text('/w/old'), 'qBw+ZY');
  assert.deepStrictEqual(memfs.openFds(), [fd]);
  fs.closeSync(fd);

  fs.writeFileSync('/w/s', 'one');
  fs.appendFileSync('/w/s', 'two');
  fs.appendFile('/w/s', 3, (err) => done.push(err));
  run();
  assert.strictEqual(memfs.text('/w/s'), 'onetwo3');
  const opts = { encoding: 'utf8' };
  fs.appendFileSync('/w/s', '4', opts);
  assert.deepStrictEqual(opts, { encoding: 'utf8' });
  // Empty data writes nothing but still opens (and truncates) the file.
  memfs.calls.length = 0;
  fs.writeFileSync('/w/s', '');
  assert.deepStrictEqual(callNames(), ['open', 'close']);
  assert.strictEqual(memfs.text('/w/s'), '');
  assert.deepStrictEqual(memfs.openFds(), []);
}

// A short write goes on from where it stopped.
{
  memfs.reset({ '/w': {} });
  const binding = process.binding('fs');
  const original = binding.writeBuffer;
  binding.writeBuffer = function(fd, buffer, offset, length, position, ...rest) {
    return original.call(this, fd, buffer, offset, Math.min(length, 3), position, ...rest);
  };
  try {
    let done;
    fs.writeFile('/w/short', 'abcdefgh', (err) => { done = err; });
    run();
    assert.strictEqual(done, null);
    assert.strictEqual(memfs.text('/w/short'), 'abcdefgh');
    fs.writeFileSync('/w/short2', 'ijklmnop');
    assert.strictEqual(memfs.text('/w/short2'), 'ijklmnop');
  } finally {
    binding.writeBuffer = original;
  }
}

// truncate by path (the length may be left out) and, deprecated, by descriptor.
{
  memfs.reset({ '/t/a': '0123456789' });
  harness.warnings.length = 0;
  const done = [];
  fs.truncate('/t/a', 4, (...args) => done.push(args));
  run();
  assert.strictEqual(memfs.text('/t/a'), '0123');
  fs.truncate('/t/a', (err) => done.push(err));
  run();
  assert.strictEqual(memfs.text('/t/a'), '');
  fs.truncate('/t/none', 1, (err) => done.push(err.code));
  run();
  assert.deepStrictEqual(done, [[null], null, 'ENOENT']);
  assert.throws(() => fs.truncate('/t/a', 1.5, () => {}), { code: 'ERR_OUT_OF_RANGE' });
  assert.throws(() => fs.truncate('/t/a', 1), { code: 'ERR_INVALID_CALLBACK' });
  fs.writeFileSync('/t/a', 'abcdef');
  fs.truncateSync('/t/a', 2);
  assert.strictEqual(memfs.text('/t/a'), 'ab');
  fs.truncateSync('/t/a');
  assert.strictEqual(memfs.text('/t/a'), '');
  assert.deepStrictEqual(memfs.openFds(), []);

  fs.writeFileSync('/t/a', 'abcdef');
  const fd = fs.openSync('/t/a', 'r+');
  fs.truncate(fd, 3, (err) => done.push(['fd', err]));
  run();
  fs.truncateSync(fd, 1);
  assert.strictEqual(memfs.text('/t/a'), 'a');
  assert.deepStrictEqual(harness.warnings.map((w) => [w.name, w.message]), [[
    'DeprecationWarning',
    'Using fs.truncate with a file descriptor is deprecated. Please use fs.ftruncate with a ' +
    'file descriptor instead.',
  ]]);
  fs.closeSync(fd);
}

// realpath: links followed component by component, relative and absolute, with the cache.
{
  memfs.reset({
    '/r/real/file': 'x', '/r/abs': { link: '/r/real' }, '/r/rel': { link: 'real' },
    '/r/chain': { link: 'abs/../rel' }, '/r/loop1': { link: 'loop2' }, '/r/loop2': { link: 'loop1' },
    '/r/dangling': { link: 'nowhere' },
  });
  assert.strictEqual(fs.realpathSync('/r/abs/file'), '/r/real/file');
  assert.strictEqual(fs.realpathSync('/r/rel/./file'), '/r/real/file');
  assert.strictEqual(fs.realpathSync('/r/chain/file'), '/r/real/file');
  assert.strictEqual(fs.realpathSync('//r//real/'), '/r/real');
  assert.deepStrictEqual(fs.realpathSync('/r/abs', 'buffer'), Buffer.from('/r/real'));
  assert.strictEqual(fs.realpathSync('/r/abs', { encoding: 'hex' }), Buffer.from('/r/real').toString('hex'));
  assert.strictEqual(fs.realpathSync(Buffer.from('/r/rel')), '/r/real');
  assert.throws(() => fs.realpathSync('/r/loop1/x'), {
    code: 'ELOOP', syscall: 'stat', path: '/r/loop1',
    message: "ELOOP: too many symbolic links encountered, stat '/r/loop1'",
  });
  assert.throws(() => fs.realpathSync('/r/dangling'), { code: 'ENOENT', syscall: 'stat', path: '/r/dangling' });
  assert.throws(() => fs.realpathSync('/r/none/x'), { code: 'ENOENT', syscall: 'lstat', path: '/r/none' });
  assert.throws(() => fs.realpathSync('/r/\u0000'), { code: 'ERR_INVALID_ARG_VALUE' });

  // The cache answers before the file system is asked, and learns every part it resolved.
  const cache = new Map();
  assert.strictEqual(fs.realpathSync('/r/abs/file', { [realpathCacheKey]: cache }), '/r/real/file');
  assert.strictEqual(cache.get('/r/abs'), '/r/real');
  assert.strictEqual(cache.get('/r/abs/file'), '/r/real/file');
  assert.strictEqual(cache.get('/r'), '/r');
  memfs.calls.length = 0;
  assert.strictEqual(fs.realpathSync('/r/abs/file', { [realpathCacheKey]: cache }), '/r/real/file');
  assert.deepStrictEqual(memfs.calls, []);
  cache.set('/r/cached', '/somewhere');
  assert.strictEqual(fs.realpathSync('/r/cached', { [realpathCacheKey]: cache, encoding: 'buffer' }),
                     '/somewhere');

  const got = {};
  fs.realpath('/r/chain/file', (err, p) => { got.chain = [err, p]; });
  fs.realpath('/r/abs', 'buffer', (err, p) => { got.abs = [err, Buffer.isBuffer(p), p.toString()]; });
  fs.realpath('/r/loop1', (err) => { got.loop = [err.code, err.syscall]; });
  fs.realpath('/r/none', (err) => { got.none = [err.code, err.syscall]; });
  run();
  assert.deepStrictEqual(got, {
    chain: [null, '/r/real/file'], abs: [null, true, '/r/real'], loop: ['ELOOP', 'stat'],
    none: ['ENOENT', 'lstat'],
  });
  assert.throws(() => fs.realpath('/r'), { code: 'ERR_INVALID_CALLBACK' });

  assert.strictEqual(fs.realpathSync.native('/r/chain/file'), '/r/real/file');
  assert.throws(() => fs.realpathSync.native('/r/loop1'), { code: 'ELOOP', syscall: 'realpath', path: '/r/loop1' });
  const native = [];
  fs.realpath.native('/r/rel', 'buffer', (err, p) => native.push(p));
  run();
  fs.realpath.native('/r/rel', (err, p) => native.push(p));
  run();
  assert.deepStrictEqual(native, [Buffer.from('/r/real'), '/r/real']);
}
