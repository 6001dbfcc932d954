'use strict';
// Whole-file operations and real paths on real files: readFile's open-fstat-read-close
// sequence in pieces of at most 8 KiB, descriptors given by the caller left open, writes that
// append or start at 0, truncate by path and by descriptor, and the script walk of realpath
// with its cache.
const assert = require('assert');
const path = require('path');
const fs = require('fs');
const { realpathCacheKey } = require('internal/fs/utils');
const { callNames, calls, hook, openFds, populate, record, series, stopRecording } =
  require('./fixture');

const bytes = (n) => Buffer.from(Array.from({ length: n }, (_, i) => i % 251));
const readLengths = () => calls.filter((c) => c[0] === 'read').map((c) => c[4]);
const fdsAtStart = openFds();
const f = populate('f', {
  big: bytes(20000), empty: '', bom: Buffer.from([0xef, 0xbb, 0xbf, 0x61]), dir: {}, text: 'abcdef',
});
const p = (name) => path.join(f, name);

// readFile: open, fstat, reads of at most 8 KiB at the current position, close.
function pieces(next) {
  record();
  fs.readFile(p('big'), (err, data) => {
    stopRecording();
    assert.strictEqual(err, null);
    assert(data.equals(bytes(20000)));
    assert.deepStrictEqual(callNames(), ['open', 'fstat', 'read', 'read', 'read', 'close']);
    assert.deepStrictEqual(readLengths(), [8192, 8192, 3616]);
    assert(calls.filter((c) => c[0] === 'read').every((c) => c[5] === -1), 'position -1');
    assert.deepStrictEqual(openFds(), fdsAtStart);
    next();
  });
}

function smallFiles(next) {
  fs.readFile(p('empty'), (err, data) => {
    assert(Buffer.isBuffer(data));
    assert.strictEqual(data.length, 0);
    fs.readFile(p('bom'), 'utf8', (err, text) => {
      assert.strictEqual(text, '\ufeffa');
      assert.strictEqual(fs.readFileSync(p('bom'), { encoding: 'utf8' }), '\ufeffa');
      fs.readFile(p('none'), (...args) => {
        assert.strictEqual(args.length, 1);
        assert.strictEqual(args[0].message, `ENOENT: no such file or directory, open '${p('none')}'`);
        assert.throws(() => fs.readFileSync(p('none')),
                      { code: 'ENOENT', syscall: 'open', path: p('none') });
        assert.throws(() => fs.readFileSync(p('big'), { flag: 'q' }),
                      { code: 'ERR_INVALID_OPT_VALUE' });
        next();
      });
    });
  });
}

// A file whose stat size is 0 though it has content (a /proc file) is read in 8 KiB pieces
// until a read returns 0.
function unknownSize(next) {
  const version = '/proc/version';
  const expected = fs.readFileSync(version);
  assert.strictEqual(fs.statSync(version).size, 0);
  assert(expected.length > 0 && expected.length < 8192);
  record();
  fs.readFile(version, (err, data) => {
    stopRecording();
    assert(data.equals(expected));
    assert.deepStrictEqual(readLengths(), [8192, 8192]);
    record();
    assert(fs.readFileSync(version).equals(expected));
    assert.deepStrictEqual(readLengths(), [8192, 8192]);
    stopRecording();
    next();
  });
}

// A file that shrinks while read yields what was read; one that grows only its first size
// bytes.
function changing(next) {
  fs.writeFileSync(p('x'), bytes(20000));
  let reads = 0;
  hook('read', () => {
    if (++reads === 2) fs.truncateSync(p('x'), 9000);
  });
  fs.readFile(p('x'), (err, data) => {
    assert.ifError(err);
    assert(data.equals(bytes(9000)));
    fs.writeFileSync(p('y'), bytes(100));
    hook('read', () => fs.appendFileSync(p('y'), bytes(5000)));
    fs.readFile(p('y'), (err, data) => {
      hook('read', null);
      assert(data.equals(bytes(100)));
      next();
    });
  });
}

// A caller's descriptor: read from its position, never closed (also on failure).
function callersDescriptor(next) {
  const fd = fs.openSync(p('text'), 'r');
  fs.readSync(fd, Buffer.alloc(2), 0, 2);
  record();
  fs.readFile(fd, 'latin1', (err, data) => {
    stopRecording();
    assert.strictEqual(data, 'cdef');
    assert.deepStrictEqual(callNames(), ['fstat', 'read', 'read']);
    assert(openFds().includes(fd));
    // At the end already: nothing more to read.
    assert.strictEqual(fs.readFileSync(fd, 'latin1'), '');
    fs.closeSync(fd);
    const fd2 = fs.openSync(p('text'), 'r');
    fs.readSync(fd2, Buffer.alloc(1), 0, 1, null);
    assert.strictEqual(fs.readFileSync(fd2, 'latin1'), 'bcdef');
    assert(openFds().includes(fd2));
    fs.closeSync(fd2);
    assert.throws(() => fs.readFileSync(fd2), { code: 'EBADF', syscall: 'fstat' });
    fs.readFile(fd2, (err) => {
      assert.strictEqual(err.code, 'EBADF');
      next();
    });
  });
}

// Errors after the open close the descriptor first (a directory: EISDIR from the read).
function errorsAfterOpen(next) {
  record();
  fs.readFile(p('dir'), (err) => {
    stopRecording();
    assert.strictEqual(err.code, 'EISDIR');
    assert.deepStrictEqual(callNames(), ['open', 'fstat', 'read', 'close']);
    assert.throws(() => fs.readFileSync(p('dir')), { code: 'EISDIR', syscall: 'read' });
    assert.deepStrictEqual(openFds(), fdsAtStart);
    next();
  });
}

// writeFile: from position 0, or appending with an 'a' flag; a caller's descriptor stays open.
const text = (name) => fs.readFileSync(p(name), 'latin1');
function writeFile(next) {
  fs.writeFileSync(p('old'), 'xxxxxxxxxx');
  fs.writeFile(p('old'), 'new', (...args) => {
    assert.deepStrictEqual(args, [null]);
    assert.strictEqual(text('old'), 'new');
    fs.writeFile(p('old'), Buffer.from('+'), { flag: 'a' }, (err) => {
      assert.strictEqual(err, null);
      assert.strictEqual(text('old'), 'new+');
      fs.writeFile(p('hex'), 'c3a9', 'hex', (err) => {
        assert.strictEqual(err, null);
        assert.strictEqual(text('hex'), '\xc3\xa9');
        assert.strictEqual(fs.statSync(p('hex')).mode & 0o777, 0o666 & ~process.umask());
        fs.writeFile(p('none/x'), 'a', (err) => {
          assert.strictEqual(err.code, 'ENOENT');
          next();
        });
      });
    });
  });
}

function writeToDescriptor(next) {
  const fd = fs.openSync(p('old'), 'r+');
  fs.writeFile(fd, 'AB', (err) => {
    assert.strictEqual(err, null);
    assert.strictEqual(text('old'), 'ABw+');
    assert(openFds().includes(fd));
    // appendFile on a descriptor writes at its position (here the end), whatever the flag says.
    assert.strictEqual(fs.readFileSync(fd, 'latin1'), 'ABw+');
    fs.appendFile(fd, 'Z', { flag: 'w' }, (err) => {
      assert.strictEqual(err, null);
      assert.strictEqual(text('old'), 'ABw+Z');
      fs.appendFileSync(fd, 'Y', { flag: 'w' });
      assert.strictEqual(text('old'), 'ABw+ZY');
      // Without an appending flag a write to a descriptor starts at 0.
      fs.writeFileSync(fd, 'q');
      assert.strictEqual(text('old'), 'qBw+ZY');
      assert(openFds().includes(fd));
      fs.closeSync(fd);
      next();
    });
  });
}

function appending(next) {
  fs.writeFileSync(p('s'), 'one');
  fs.appendFileSync(p('s'), 'two');
  fs.appendFile(p('s'), 3, (err) => {
    assert.strictEqual(err, null);
    assert.strictEqual(text('s'), 'onetwo3');
    const opts = { encoding: 'utf8' };
    fs.appendFileSync(p('s'), '4', opts);
    assert.deepStrictEqual(opts, { encoding: 'utf8' });
    // Empty data writes nothing but still opens (and truncates) the file.
    record();
    fs.writeFileSync(p('s'), '');
    stopRecording();
    assert.deepStrictEqual(callNames(), ['open', 'close']);
    assert.strictEqual(text('s'), '');
    assert.deepStrictEqual(openFds(), fdsAtStart);
    next();
  });
}

// A short write goes on from where it stopped.
function shortWrites(next) {
  const binding = process.binding('fs');
  const original = binding.writeBuffer;
  binding.writeBuffer = function(fd, buffer, offset, length, position, ...rest) {
    return original.call(this, fd, buffer, offset, Math.min(length, 3), position, ...rest);
  };
  fs.writeFile(p('short'), 'abcdefgh', (err) => {
    assert.strictEqual(err, null);
    assert.strictEqual(text('short'), 'abcdefgh');
    fs.writeFileSync(p('short2'), 'ijklmnop');
    binding.writeBuffer = original;
    assert.strictEqual(text('short2'), 'ijklmnop');
    next();
  });
}

// A number past the descriptors the system has (but a uint32) is refused as a descriptor, at
// once; other numbers are no descriptors and so no paths either.
function descriptorRange(next) {
  const outOfRange = { code: 'ERR_OUT_OF_RANGE', message: /"fd".*Received 2147483648/ };
  const notAPath = { code: 'ERR_INVALID_ARG_TYPE', message: /"path"/ };
  const cases = [
    [() => fs.writeFileSync(2 ** 31, 'x'), outOfRange],
    [() => fs.appendFileSync(2 ** 31, 'x'), outOfRange],
    [() => fs.writeFile(2 ** 31, 'x', assert.fail), outOfRange],
    [() => fs.appendFile(2 ** 31, 'x', assert.fail), outOfRange],
    [() => fs.readFile(2 ** 31, assert.fail), outOfRange],
    [() => fs.writeFileSync(-1, 'x'), notAPath],
    [() => fs.readFile(1.5, assert.fail), notAPath],
  ];
  for (const [call, error] of cases) assert.throws(call, error, String(call));
  next();
}

// truncate by path (the length may be left out) and, deprecated, by descriptor.
const warnings = [];
process.on('warning', (w) => warnings.push(w));
function truncate(next) {
  fs.writeFileSync(p('a'), '0123456789');
  fs.truncate(p('a'), 4, (...args) => {
    assert.deepStrictEqual(args, [null]);
    assert.strictEqual(text('a'), '0123');
    fs.truncate(p('a'), (err) => {
      assert.strictEqual(err, null);
      assert.strictEqual(text('a'), '');
      fs.truncate(p('none'), 1, (err) => {
        assert.strictEqual(err.code, 'ENOENT');
        assert.throws(() => fs.truncate(p('a'), 1.5, () => {}), { code: 'ERR_OUT_OF_RANGE' });
        assert.throws(() => fs.truncate(p('a'), 1), { code: 'ERR_INVALID_CALLBACK' });
        fs.writeFileSync(p('a'), 'abcdef');
        fs.truncateSync(p('a'), 2);
        assert.strictEqual(text('a'), 'ab');
        fs.truncateSync(p('a'));
        assert.strictEqual(text('a'), '');
        assert.deepStrictEqual(openFds(), fdsAtStart);
        next();
      });
    });
  });
}

function truncateDescriptor(next) {
  fs.writeFileSync(p('a'), 'abcdef');
  const fd = fs.openSync(p('a'), 'r+');
  fs.truncate(fd, 3, (err) => {
    assert.strictEqual(err, null);
    fs.truncateSync(fd, 1);
    assert.strictEqual(text('a'), 'a');
    fs.closeSync(fd);
    assert.deepStrictEqual(warnings.map((w) => [w.name, w.code, w.message]), [[
      'DeprecationWarning', 'DEP0081',
      'Using fs.truncate with a file descriptor is deprecated. Please use fs.ftruncate with a ' +
      'file descriptor instead.',
    ]]);
    next();
  });
}

// realpath: links followed component by component, relative and absolute, with the cache.
const r = fs.realpathSync.native(populate('r', {
  'real/file': 'x', abs: { link: path.join(fs.realpathSync.native(f), '..', 'r', 'real') },
  rel: { link: 'real' }, chain: { link: 'abs/../rel' }, loop1: { link: 'loop2' },
  loop2: { link: 'loop1' }, dangling: { link: 'nowhere' },
}));
const q = (name) => path.join(r, name);
function realpathSync() {
  assert.strictEqual(fs.realpathSync(q('abs/file')), q('real/file'));
  assert.strictEqual(fs.realpathSync(q('rel/./file')), q('real/file'));
  assert.strictEqual(fs.realpathSync(q('chain/file')), q('real/file'));
  assert.strictEqual(fs.realpathSync(`/${q('real')}//`), q('real'));
  assert.deepStrictEqual(fs.realpathSync(q('abs'), 'buffer'), Buffer.from(q('real')));
  assert.strictEqual(fs.realpathSync(q('abs'), { encoding: 'hex' }),
                     Buffer.from(q('real')).toString('hex'));
  assert.strictEqual(fs.realpathSync(Buffer.from(q('rel'))), q('real'));
  assert.throws(() => fs.realpathSync(q('loop1/x')), {
    code: 'ELOOP', syscall: 'stat', path: q('loop1'),
    message: `ELOOP: too many symbolic links encountered, stat '${q('loop1')}'`,
  });
  assert.throws(() => fs.realpathSync(q('dangling')),
                { code: 'ENOENT', syscall: 'stat', path: q('dangling') });
  assert.throws(() => fs.realpathSync(q('none/x')),
                { code: 'ENOENT', syscall: 'lstat', path: q('none') });
  assert.throws(() => fs.realpathSync(q('\u0000')), { code: 'ERR_INVALID_ARG_VALUE' });

  // The cache answers before the file system is asked, and learns every part it resolved.
  const cache = new Map();
  assert.strictEqual(fs.realpathSync(q('abs/file'), { [realpathCacheKey]: cache }), q('real/file'));
  assert.strictEqual(cache.get(q('abs')), q('real'));
  assert.strictEqual(cache.get(q('abs/file')), q('real/file'));
  assert.strictEqual(cache.get(r), r);
  record();
  assert.strictEqual(fs.realpathSync(q('abs/file'), { [realpathCacheKey]: cache }), q('real/file'));
  assert.deepStrictEqual(stopRecording(), []);
  cache.set(q('cached'), '/somewhere');
  assert.strictEqual(fs.realpathSync(q('cached'), { [realpathCacheKey]: cache, encoding: 'buffer' }),
                     '/somewhere');
}

function realpath(next) {
  const got = {};
  const finish = () => {
    if (Object.keys(got).length < 4) return;
    assert.deepStrictEqual(got, {
      chain: [null, q('real/file')], abs: [null, true, q('real')], loop: ['ELOOP', 'stat'],
      none: ['ENOENT', 'lstat'],
    });
    assert.throws(() => fs.realpath(r), { code: 'ERR_INVALID_CALLBACK' });
    next();
  };
  fs.realpath(q('chain/file'), (err, res) => { got.chain = [err, res]; finish(); });
  fs.realpath(q('abs'), 'buffer', (err, res) => {
    got.abs = [err, Buffer.isBuffer(res), res.toString()];
    finish();
  });
  fs.realpath(q('loop1'), (err) => { got.loop = [err.code, err.syscall]; finish(); });
  fs.realpath(q('none'), (err) => { got.none = [err.code, err.syscall]; finish(); });
}

function realpathNative(next) {
  assert.strictEqual(fs.realpathSync.native(q('chain/file')), q('real/file'));
  assert.throws(() => fs.realpathSync.native(q('loop1')),
                { code: 'ELOOP', syscall: 'realpath', path: q('loop1') });
  fs.realpath.native(q('rel'), 'buffer', (err, res) => {
    assert.deepStrictEqual(res, Buffer.from(q('real')));
    fs.realpath.native(q('rel'), (err, res) => {
      assert.strictEqual(res, q('real'));
      next();
    });
  });
}

const sync = (fn) => (next) => {
  fn();
  next();
};
series(pieces, smallFiles, unknownSize, changing, callersDescriptor, errorsAfterOpen, writeFile,
       writeToDescriptor, appending, shortWrites, descriptorRange, truncate, truncateDescriptor, sync(realpathSync),
       realpath, realpathNative);
