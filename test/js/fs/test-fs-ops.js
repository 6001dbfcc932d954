'use strict';
// The fs module's operations on real files: argument checks before any binding call, errors
// built from the binding's codes and contexts in the callback and synchronous forms, results,
// and the module's surface.
const assert = require('assert');
const path = require('path');
const fs = require('fs');
const { calls, openFds, populate, record, series, stopRecording } = require('./fixture');

const noop = () => {};
const t = populate('t', { file: 'hello', dir: {} });
const p = (name) => path.join(t, name);

// Bad calls: each throws its coded error before the binding is called.
{
  const buf = Buffer.alloc(4);
  const typeOf = (name, expected, actual) =>
    `The "${name}" argument must be ${expected}. Received type ${actual}`;
  const table = [
    [() => fs.open(p('file'), noop), 'ERR_INVALID_OPT_VALUE', 'TypeError',
     /^The value "(.|\n)*" is invalid for option "flags"$/],
    [() => fs.open(p('file'), 'r', 0o666), 'ERR_INVALID_CALLBACK', 'TypeError', 'Callback must be a function'],
    [() => fs.openSync(p('file'), 'r', 'x9'), 'ERR_INVALID_ARG_VALUE', 'TypeError',
     "The argument 'mode' must be a 32-bit unsigned integer or an octal string. Received 'x9'"],
    [() => fs.openSync(42, 'r'), 'ERR_INVALID_ARG_TYPE', 'TypeError',
     typeOf('path', 'one of type string, Buffer, or URL', 'number')],
    [() => fs.readlink(5, noop), 'ERR_INVALID_ARG_TYPE', 'TypeError',
     typeOf('oldPath', 'one of type string, Buffer, or URL', 'number')],
    [() => fs.readlinkSync('/t/\u0000'), 'ERR_INVALID_ARG_VALUE', 'TypeError',
     /^The argument 'oldPath' must be a string or Uint8Array without null bytes/],
    [() => fs.rename('a', 'b'), 'ERR_INVALID_CALLBACK', 'TypeError', 'Callback must be a function'],
    [() => fs.rename(1, 'b'), 'ERR_INVALID_CALLBACK', 'TypeError', 'Callback must be a function'],
    [() => fs.rename(1, 'b', noop), 'ERR_INVALID_ARG_TYPE', 'TypeError',
     typeOf('oldPath', 'one of type string, Buffer, or URL', 'number')],
    [() => fs.renameSync('a', {}), 'ERR_INVALID_ARG_TYPE', 'TypeError',
     typeOf('newPath', 'one of type string, Buffer, or URL', 'object')],
    [() => fs.fchmod(-1, 0o644, noop), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "fd" is out of range. It must be >= 0 && <= 2147483647. Received -1'],
    [() => fs.fchmodSync(3, 1.5), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "mode" is out of range. It must be an integer. Received 1.5'],
    [() => fs.closeSync(-1), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "fd" is out of range. It must be >= 0 && <= 2147483647. Received -1'],
    [() => fs.fstat('3', noop), 'ERR_INVALID_ARG_TYPE', 'TypeError', typeOf('fd', 'of type number', 'string')],
    [() => fs.fstat(3), 'ERR_INVALID_CALLBACK', 'TypeError', 'Callback must be a function'],
    [() => fs.read(3, 'x', 0, 1, 0, noop), 'ERR_INVALID_ARG_TYPE', 'TypeError',
     typeOf('buffer', 'one of type Buffer, TypedArray, or DataView', 'string')],
    [() => fs.readSync(3, buf, 0, 5, 0), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "length" is out of range. It must be >= 0 && <= 4. Received 5'],
    [() => fs.write(3, buf, 0, 1, 0), 'ERR_INVALID_CALLBACK', 'TypeError', 'Callback must be a function'],
    [() => fs.writeSync(3, buf, 5), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "offset" is out of range. It must be <= 4. Received 5'],
    [() => fs.ftruncate(3, 1.5, noop), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "len" is out of range. It must be an integer. Received 1.5'],
    [() => fs.ftruncateSync(3, '1'), 'ERR_INVALID_ARG_TYPE', 'TypeError', typeOf('len', 'of type number', 'string')],
    [() => fs.chown(p('file'), -1, 0, noop), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "uid" is out of range. It must be >= 0 && < 4294967296. Received -1'],
    [() => fs.fchownSync(3, 0, 'g'), 'ERR_INVALID_ARG_TYPE', 'TypeError', typeOf('gid', 'of type number', 'string')],
    [() => fs.futimes(3, 'x', 1, noop), 'ERR_INVALID_ARG_TYPE', 'TypeError',
     typeOf('atime', 'one of type Date or Time in seconds', 'string')],
    [() => fs.utimesSync(p('file'), 1, {}), 'ERR_INVALID_ARG_TYPE', 'TypeError',
     typeOf('time', 'one of type Date or Time in seconds', 'object')],
    [() => fs.mkdtemp('', noop), 'ERR_INVALID_ARG_TYPE', 'TypeError', typeOf('prefix', 'of type string', 'string')],
    [() => fs.mkdtempSync('a\u0000'), 'ERR_INVALID_ARG_VALUE', 'TypeError',
     /^The argument 'prefix' must be a string or Uint8Array without null bytes/],
    [() => fs.copyFile('a', 'b', 0), 'ERR_INVALID_CALLBACK', 'TypeError', 'Callback must be a function'],
    [() => fs.copyFileSync('a', 1), 'ERR_INVALID_ARG_TYPE', 'TypeError',
     typeOf('dest', 'one of type string, Buffer, or URL', 'number')],
    [() => fs.symlinkSync('a', 'b', 'bad'), 'ERR_FS_INVALID_SYMLINK_TYPE', 'Error',
     'Symlink type must be one of "dir", "file", or "junction". Received "bad"'],
    [() => fs.readdir(t, { encoding: 'klingon' }, noop), 'ERR_INVALID_OPT_VALUE_ENCODING', 'TypeError',
     'The value "klingon" is invalid for option "encoding"'],
    [() => fs.readFile(p('file'), 'utf8'), 'ERR_INVALID_CALLBACK', 'TypeError', 'Callback must be a function'],
    [() => fs.watchFile(p('file'), {}), 'ERR_INVALID_ARG_TYPE', 'TypeError',
     typeOf('listener', 'of type Function', 'undefined')],
    [() => fs.mkdirSync(p('x'), -1), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "mode" is out of range. It must be >= 0 && < 4294967296. Received -1'],
    // Offsets and lengths of byte writes are whole numbers inside the buffer.
    [() => fs.writeSync(3, buf, -1), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "offset" is out of range. It must be >= 0 && <= 4. Received -1'],
    [() => fs.writeSync(3, buf, NaN), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "offset" is out of range. It must be an integer. Received NaN'],
    [() => fs.write(3, buf, 1.5, 1, 0, noop), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "offset" is out of range. It must be an integer. Received 1.5'],
    [() => fs.writeSync(3, buf, 0, -1), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "length" is out of range. It must be >= 0 && <= 4. Received -1'],
    [() => fs.write(3, buf, 1, 0.5, 0, noop), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "length" is out of range. It must be an integer. Received 0.5'],
    // Descriptors are int32: 2 ** 31 and up are no descriptors, not aborts or wrapped ones.
    [() => fs.fstatSync(2 ** 31), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "fd" is out of range. It must be >= 0 && <= 2147483647. Received 2147483648'],
    [() => fs.close(2 ** 32 - 1, noop), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "fd" is out of range. It must be >= 0 && <= 2147483647. Received 4294967295'],
    [() => fs.readSync(2 ** 31, buf, 0, 1, 0), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "fd" is out of range. It must be >= 0 && <= 2147483647. Received 2147483648'],
    [() => fs.readFileSync(2 ** 31), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "fd" is out of range. It must be >= 0 && <= 2147483647. Received 2147483648'],
    [() => fs.readFileSync(2 ** 32), 'ERR_INVALID_ARG_TYPE', 'TypeError',
     typeOf('path', 'one of type string, Buffer, or URL', 'number')],
    [() => fs.createReadStream(p('file'), { start: 1.5 }), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "start" is out of range. It must be an integer. Received 1.5'],
    [() => fs.createReadStream(p('file'), { end: 2.5 }), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "end" is out of range. It must be an integer. Received 2.5'],
  ];
  for (const [fn, code, base, message] of table) {
    record();
    assert.throws(fn, (err) => {
      if (err.code === 'ERR_ASSERTION') throw err;
      assert.strictEqual(err.code, code, `${fn}`);
      assert.strictEqual(err.name, `${base} [${code}]`, `${fn}`);
      if (typeof message === 'string') assert.strictEqual(err.message, message, `${fn}`);
      else assert(message.test(err.message), `${fn}: ${err.message}`);
      return true;
    }, `${fn}`);
    assert.deepStrictEqual(stopRecording(), [], `${fn}: no binding call`);
  }
  // The payload's file system looks for the path first, then exists checks its callback.
  assert.throws(() => fs.exists(p('none')), { code: 'ERR_INVALID_CALLBACK' });
}

function captured(fn) {
  try {
    fn();
  } catch (e) {
    return e;
  }
}

// Errors of failed operations: messages and properties from the binding's code, syscall and
// paths, alike in both forms.
function failures(next) {
  const cases = [
    ['rename', [p('a'), p('b')], `ENOENT: no such file or directory, rename '${p('a')}' -> '${p('b')}'`,
     { errno: -2, code: 'ENOENT', syscall: 'rename', path: p('a'), dest: p('b') }],
    ['readdir', [p('none')], `ENOENT: no such file or directory, scandir '${p('none')}'`,
     { syscall: 'scandir', path: p('none') }],
    ['copyFile', [p('none'), p('c')],
     `ENOENT: no such file or directory, copyfile '${p('none')}' -> '${p('c')}'`,
     { syscall: 'copyfile', dest: p('c') }],
    ['utimes', [p('none'), 1, 2], `ENOENT: no such file or directory, utime '${p('none')}'`,
     { syscall: 'utime' }],
    ['mkdir', [p('dir'), 0o777], `EEXIST: file already exists, mkdir '${p('dir')}'`,
     { code: 'EEXIST', errno: -17 }],
    ['rmdir', [p('file')], `ENOTDIR: not a directory, rmdir '${p('file')}'`, { code: 'ENOTDIR' }],
    ['unlink', [p('dir')], `EISDIR: illegal operation on a directory, unlink '${p('dir')}'`, {}],
    ['link', [p('file'), p('dir')], `EEXIST: file already exists, link '${p('file')}' -> '${p('dir')}'`,
     { path: p('file'), dest: p('dir') }],
    ['symlink', [p('target'), p('file')],
     `EEXIST: file already exists, symlink '${p('target')}' -> '${p('file')}'`,
     { path: p('target'), dest: p('file') }],
    ['readlink', [p('file')], `EINVAL: invalid argument, readlink '${p('file')}'`, { code: 'EINVAL' }],
    ['stat', [p('none')], `ENOENT: no such file or directory, stat '${p('none')}'`, {}],
    ['chmod', [p('none'), 0o600], `ENOENT: no such file or directory, chmod '${p('none')}'`, {}],
    ['futimes', [999, 1, 2], 'EBADF: bad file descriptor, futime', { syscall: 'futime', path: undefined }],
    ['fsync', [999], 'EBADF: bad file descriptor, fsync', { dest: undefined }],
    ['fchown', [999, 0, 0], 'EBADF: bad file descriptor, fchown', {}],
    ['ftruncate', [999, 0], 'EBADF: bad file descriptor, ftruncate', {}],
    ['close', [999], 'EBADF: bad file descriptor, close', { errno: -9 }],
    ['access', [p('none')], `ENOENT: no such file or directory, access '${p('none')}'`, {}],
    ['open', [p('none'), 'r'], `ENOENT: no such file or directory, open '${p('none')}'`, {}],
    ['lstat', [p('none')], `ENOENT: no such file or directory, lstat '${p('none')}'`, {}],
    ['fstat', [999], 'EBADF: bad file descriptor, fstat', {}],
    ['fdatasync', [999], 'EBADF: bad file descriptor, fdatasync', {}],
    ['fchmod', [999, 0o600], 'EBADF: bad file descriptor, fchmod', {}],
    ['chown', [p('none'), 0, 0], `ENOENT: no such file or directory, chown '${p('none')}'`, {}],
    ['lchown', [p('none'), 0, 0], `ENOENT: no such file or directory, lchown '${p('none')}'`, {}],
  ];
  const seen = [];
  const done = () => {
    assert.deepStrictEqual(seen.sort(), cases.map((c) => c[0]).sort());
    next();
  };
  let left = cases.length;
  for (const [name, args, message, props] of cases) {
    const check = (err, form) => {
      assert(err instanceof Error, `${name} ${form}`);
      assert.strictEqual(err.message, message, `${name} ${form}`);
      for (const key of Object.keys(props)) {
        assert.strictEqual(err[key], props[key], `${name} ${form} ${key}`);
      }
    };
    check(captured(() => fs[`${name}Sync`](...args)), 'sync');
    fs[name](...args, (...cbArgs) => {
      assert.strictEqual(cbArgs.length, 1, `${name}: the error alone`);
      check(cbArgs[0], 'callback');
      seen.push(name);
      if (--left === 0) done();
    });
  }
}

// Reads and writes fail with the descriptor's error and report no bytes.
function readWriteFailures(next) {
  const ro = fs.openSync(p('file'), 'r');
  assert.throws(() => fs.writeSync(ro, 'x'), { code: 'EBADF', syscall: 'write' });
  assert.throws(() => fs.readSync(999, Buffer.alloc(1), 0, 1, 0), { code: 'EBADF', syscall: 'read' });
  fs.write(ro, Buffer.from('x'), 0, 1, 0, (err, written) => {
    assert.strictEqual(err.code, 'EBADF');
    assert.strictEqual(written, 0);
    fs.read(999, Buffer.alloc(1), 0, 1, 0, (err, bytesRead) => {
      assert.strictEqual(err.syscall, 'read');
      assert.strictEqual(bytesRead, 0);
      fs.closeSync(ro);
      next();
    });
  });
}

// The synchronous error's stack starts in user code, not in the module's helpers.
function stacks() {
  function userCode() { fs.statSync(p('none')); }
  const err = captured(userCode);
  assert(!/handleErrorFromBinding|uvException/.test(err.stack), err.stack);
  assert(/userCode/.test(err.stack), err.stack);
}

// Results: one argument (null) for operations without one, `this` undefined, values otherwise.
function results(next) {
  const log = [];
  let left = 3;
  const finish = () => {
    if (--left > 0) return;
    log.sort((a, b) => (a[0] < b[0] ? -1 : 1));
    assert.deepStrictEqual(log, [
      ['access', undefined, [null]], ['close', [null]], ['mkdir', undefined, [null]],
    ]);
    assert.strictEqual(fs.statSync(p('made')).isDirectory(), true);
    assert.strictEqual(fs.accessSync(p('file')), undefined);
    next();
  };
  fs.mkdir(p('made'), function(...args) { log.push(['mkdir', this, args]); finish(); });
  fs.access(p('file'), function(...args) { log.push(['access', this, args]); finish(); });
  fs.open(p('file'), 'r', (err, fd) => {
    assert.strictEqual(err, null);
    assert.strictEqual(typeof fd, 'number');
    fs.close(fd, (...args) => { log.push(['close', args]); finish(); });
  });
}

// Flags reach the binding as numbers; open defaults its mode to 0o666, mkdir to 0o777.
function defaults(next) {
  const { O_WRONLY, O_CREAT, O_TRUNC, O_RDONLY } = fs.constants;
  record();
  fs.closeSync(fs.openSync(p('new'), 'w'));
  fs.mkdirSync(p('m'));
  fs.mkdirSync(p('n'), '700');
  assert.strictEqual(fs.statSync(p('n')).mode & 0o777, 0o700);
  const made = calls.filter((c) => c[0] === 'open' || c[0] === 'mkdir')
    .map((c) => c.slice(0, c[0] === 'open' ? 4 : 3));
  assert.deepStrictEqual(made, [
    ['open', p('new'), O_TRUNC | O_CREAT | O_WRONLY, 0o666], ['mkdir', p('m'), 0o777],
    ['mkdir', p('n'), 0o700],
  ]);
  fs.open(p('file'), 'r', undefined, (err, fd) => {
    assert.ifError(err);
    fs.closeSync(fd);
    next();
  });
  assert.deepStrictEqual(stopRecording().pop().slice(0, 4), ['open', p('file'), O_RDONLY, 0o666]);
}

// exists and existsSync never throw.
function exists(next) {
  const got = [];
  const finish = () => {
    if (got.length < 3) return;
    assert.deepStrictEqual(got.slice(0, 1), [['at once', false]]);
    assert.deepStrictEqual(got.slice(1).sort(), [false, true]);
    next();
  };
  fs.exists(p('file'), (v) => { got.push(v); finish(); });
  fs.exists(p('none'), (v) => { got.push(v); finish(); });
  fs.exists(42, (v) => got.push(['at once', v]));
  assert.deepStrictEqual(got, [['at once', false]]);
  assert.strictEqual(fs.existsSync(p('file')), true);
  assert.strictEqual(fs.existsSync(p('none')), false);
  assert.strictEqual(fs.existsSync(), false);
  assert.strictEqual(fs.existsSync(p('\u0000')), false);
}

// read and write: positions, partial reads at the end, the zero-length read, string writes
// and their argument shifts.
let fd;
const buf = Buffer.alloc(4);
const text = () => fs.readFileSync(p('data'), 'latin1');
const log = [];
function readWrite(next) {
  fs.writeFileSync(p('data'), '0123456789');
  fd = fs.openSync(p('data'), 'r+');
  assert.strictEqual(fs.readSync(fd, buf, 0, 4, 3), 4);
  assert.strictEqual(buf.toString(), '3456');
  assert.strictEqual(fs.readSync(fd, buf, 1, 2), 2);
  assert.strictEqual(buf.toString(), '3016');
  assert.strictEqual(fs.readSync(fd, buf, 0, 0, 0), 0);
  // Near the end a read is short, at the end it reads nothing.
  assert.strictEqual(fs.readSync(fd, buf, 0, 4, 8), 2);
  assert.strictEqual(fs.readSync(fd, buf, 0, 4, 10), 0);

  record();
  fs.read(fd, buf, 0, 0, null, (...args) => {
    log.push(['empty read', ...args]);
    next();
  });
  fs.read(fd, Buffer.alloc(0), 0, 0, null);
  assert.deepStrictEqual(stopRecording(), []);
}
function writes(next) {
  assert.deepStrictEqual(log, [['empty read', null, 0, buf]]);
  fs.write(fd, 'abc', (err, written, str) => {
    log.push(['abc', err, written, str]);
    fs.write(fd, 'xy', 8, 'latin1', (err, written) => {
      log.push(['xy', err, written]);
      fs.write(fd, Buffer.from('ZZ'), (err, written, b) => {
        log.push(['buffer', err, written, b.toString()]);
        next();
      });
    });
  });
}
function moreWrites(next) {
  assert.deepStrictEqual(log.slice(1), [['abc', null, 3, 'abc'], ['xy', null, 2], ['buffer', null, 2, 'ZZ']]);
  // Writes without a position go on from the descriptor's position (after the read of 2).
  assert.strictEqual(text(), '01abcZZ7xy');
  assert.strictEqual(fs.writeSync(fd, 'Q', 0), 1);
  assert.strictEqual(fs.writeSync(fd, Buffer.from('--R'), 2), 1);
  assert.strictEqual(fs.writeSync(fd, Buffer.from('s'), 0, 1, 9), 1);
  assert.strictEqual(text(), 'Q1abcZZRxs');
  // A number is written as its text.
  fs.writeSync(fd, 42, 0);
  assert.strictEqual(text().slice(0, 2), '42');
  // ftruncate: a negative length is 0.
  fs.ftruncate(fd, -5, (err) => {
    assert.strictEqual(err, null);
    assert.strictEqual(text(), '');
    fs.closeSync(fd);
    assert.throws(() => fs.fstatSync(fd),
                  { code: 'EBADF', fd, message: 'EBADF: bad file descriptor, fstat' });
    next();
  });
}

// Positions beyond 2 GiB: a sparse file written and read past 4 GiB.
function largePositions() {
  const far = 2 ** 32 + 10;
  const big = fs.openSync(p('sparse'), 'w+');
  assert.strictEqual(fs.writeSync(big, Buffer.from('end'), 0, 3, far), 3);
  assert.strictEqual(fs.fstatSync(big).size, far + 3);
  const out = Buffer.alloc(5);
  assert.strictEqual(fs.readSync(big, out, 0, 5, far - 2), 5);
  assert.deepStrictEqual(out, Buffer.from('\0\0end'));
  fs.ftruncateSync(big, 2 ** 31 + 1);
  assert.strictEqual(fs.fstatSync(big).size, 2 ** 31 + 1);
  fs.closeSync(big);
  fs.unlinkSync(p('sparse'));
}

// stat forms: Stats objects (BigInt on request); each callback gets its own record.
function stats(next) {
  fs.writeFileSync(p('a'), 'aaaa');
  fs.writeFileSync(p('b'), 'bb');
  fs.symlinkSync('a', p('link'));
  const results = {};
  const finish = after(4, () => {
    assert.deepStrictEqual([results.a.size, results.b.size, results.link.size, results.big.size],
                           [4, 2, 1, 4n]);
    assert(results.a instanceof fs.Stats);
    assert.strictEqual(results.link.isSymbolicLink(), true);
    assert.strictEqual(results.big.isFile(), true);
    assert.strictEqual(fs.statSync(p('link')).size, 4);
    assert.strictEqual(fs.lstatSync(p('link')).isSymbolicLink(), true);
    assert.strictEqual(typeof fs.statSync(p('a'), { bigint: true }).ino, 'bigint');
    const bfd = fs.openSync(p('b'), 'r');
    assert.strictEqual(fs.fstatSync(bfd).size, 2);
    fs.fstat(bfd, (err, st) => {
      assert.strictEqual(st.size, 2);
      fs.closeSync(bfd);
      next();
    });
  });
  fs.stat(p('a'), (err, st) => { results.a = st; finish(); });
  fs.stat(p('b'), (err, st) => { results.b = st; finish(); });
  fs.lstat(p('link'), (err, st) => { results.link = st; finish(); });
  fs.stat(p('a'), { bigint: true }, (err, st) => { results.big = st; finish(); });
}
function after(count, fn) {
  return () => {
    if (--count === 0) fn();
  };
}

// Directories: names, encodings and Dirent entries.
function directories(next) {
  const d = populate('d', { b: 'x', a: {}, c: { link: 'b' } });
  assert.deepStrictEqual(fs.readdirSync(d).sort(), ['a', 'b', 'c']);
  const bufs = fs.readdirSync(d, 'buffer');
  assert(Buffer.isBuffer(bufs[0]));
  const ents = fs.readdirSync(d, { withFileTypes: true }).sort((x, y) => (x.name < y.name ? -1 : 1));
  assert(ents[0] instanceof fs.Dirent);
  assert.deepStrictEqual(ents.map((e) => [e.name, e.isDirectory(), e.isFile(), e.isSymbolicLink()]),
                         [['a', true, false, false], ['b', false, true, false], ['c', false, false, true]]);
  fs.readdir(d, { withFileTypes: true }, (err, list) => {
    assert.deepStrictEqual(list.map((e) => e.name).sort(), ['a', 'b', 'c']);
    fs.readdir(d, (err, names) => {
      assert.deepStrictEqual(names.sort(), ['a', 'b', 'c']);
      next();
    });
  });
}

// Links, modes, owners, times, copies and temporary directories.
function links(next) {
  fs.symlinkSync('file', p('ln'));
  assert.strictEqual(fs.readlinkSync(p('ln')), 'file');
  assert.deepStrictEqual(fs.readlinkSync(p('ln'), 'buffer'), Buffer.from('file'));
  assert.strictEqual(fs.linkSync(p('file'), p('hard')), undefined);
  assert.strictEqual(fs.statSync(p('hard')).nlink, 2);
  fs.chmodSync(p('file'), '600');
  assert.strictEqual(fs.statSync(p('file')).mode & 0o777, 0o600);
  const fileFd = fs.openSync(p('file'), 'r');
  fs.fchmodSync(fileFd, 0o640);
  assert.strictEqual(fs.statSync(p('file')).mode & 0o777, 0o640);
  fs.closeSync(fileFd);
  if (process.getuid() === 0) {
    fs.chownSync(p('file'), 7, 8);
    assert.deepStrictEqual([fs.statSync(p('file')).uid, fs.statSync(p('file')).gid], [7, 8]);
    fs.lchownSync(p('ln'), 9, 9);
    assert.strictEqual(fs.lstatSync(p('ln')).uid, 9);
    assert.strictEqual(fs.statSync(p('ln')).uid, 7);
  }
  fs.utimesSync(p('file'), '100', new Date(200500));
  assert.strictEqual(fs.statSync(p('file')).mtimeMs, 200500);
  assert.strictEqual(fs.statSync(p('file')).atimeMs, 100000);
  fs.copyFileSync(p('file'), p('copy'));
  assert.strictEqual(fs.readFileSync(p('copy'), 'latin1'), 'hello');
  assert.throws(() => fs.copyFileSync(p('file'), p('copy'), fs.constants.COPYFILE_EXCL),
                { code: 'EEXIST', path: p('file'), dest: p('copy') });
  const made = fs.mkdtempSync(p('tmp-'));
  assert(made.startsWith(p('tmp-')) && made.length === p('tmp-').length + 6, made);
  assert.strictEqual(fs.statSync(made).isDirectory(), true);
  assert.throws(() => fs.mkdtempSync(p('none/x-')), { path: p('none/x-XXXXXX'), code: 'ENOENT' });
  fs.mkdtemp(p('p'), (err, dir) => {
    assert.ifError(err);
    assert(dir.startsWith(p('p')) && dir.length === p('p').length + 6, dir);
    fs.symlink(p('file'), p('ln2'), (err) => {
      assert.ifError(err);
      assert.strictEqual(fs.realpathSync.native(p('ln2')), fs.realpathSync.native(p('file')));
      fs.renameSync(p('copy'), p('moved'));
      fs.unlinkSync(p('moved'));
      fs.rmdirSync(made);
      assert.strictEqual(fs.existsSync(made), false);
      next();
    });
  });
}

// Paths may be Buffers or file URLs.
function paths() {
  assert.strictEqual(fs.statSync(Buffer.from(p('file'))).size, 5);
  // URL objects as the URL class makes them: the module tells them by their search params.
  const { searchParamsSymbol } = require('internal/url');
  const url = (protocol, pathname) =>
    ({ protocol, hostname: '', pathname, [searchParamsSymbol]: { [searchParamsSymbol]: {} } });
  assert.strictEqual(fs.statSync(url('file:', p('fil%65'))).size, 5);
  assert.throws(() => fs.statSync(url('http:', t)), { code: 'ERR_INVALID_URL_SCHEME' });
}

// The module's surface.
function surface() {
  const names = ['appendFile', 'access', 'chown', 'chmod', 'close', 'copyFile', 'exists', 'fchown',
                 'fchmod', 'fdatasync', 'fstat', 'fsync', 'ftruncate', 'futimes', 'lchown', 'link',
                 'lstat', 'mkdir', 'mkdtemp', 'open', 'readdir', 'read', 'readFile', 'readlink',
                 'realpath', 'rename', 'rmdir', 'stat', 'symlink', 'truncate', 'unlink', 'utimes',
                 'writeFile', 'write'];
  for (const n of names) {
    assert.strictEqual(typeof fs[n], 'function', n);
    assert.strictEqual(typeof fs[`${n}Sync`], 'function', `${n}Sync`);
  }
  for (const n of ['createReadStream', 'createWriteStream', 'unwatchFile', 'watch', 'watchFile',
                   '_toUnixTimestamp']) {
    assert.strictEqual(typeof fs[n], 'function', n);
  }
  // No O_SYMLINK on this platform.
  assert.strictEqual(fs.lchmod, undefined);
  assert.strictEqual(fs.lchmodSync, undefined);
  assert(Object.keys(fs).includes('lchmod'));
  assert.deepStrictEqual([fs.F_OK, fs.R_OK, fs.W_OK, fs.X_OK], [0, 4, 2, 1]);
  const desc = Object.getOwnPropertyDescriptor(fs, 'constants');
  assert.strictEqual(desc.configurable, false);
  assert.strictEqual(desc.value, process.binding('constants').fs);
  assert.strictEqual(Object.getOwnPropertyDescriptor(fs, 'promises').enumerable, false);
  const { customPromisifyArgs } = require('internal/util');
  assert.deepStrictEqual(fs.read[customPromisifyArgs], ['bytesRead', 'buffer']);
  assert.deepStrictEqual(fs.write[customPromisifyArgs], ['bytesWritten', 'buffer']);
}

// SyncWriteStream: undefined until set, both accessors deprecated under one code.
function syncWriteStream(next) {
  const warnings = [];
  process.on('warning', (w) => warnings.push(w));
  assert.strictEqual(fs.SyncWriteStream, undefined);
  fs.SyncWriteStream = 5;
  assert.strictEqual(fs.SyncWriteStream, 5);
  setImmediate(() => {
    assert.deepStrictEqual(warnings.map((w) => [w.code, w.message]),
                           [['DEP0061', 'fs.SyncWriteStream is deprecated.']]);
    next();
  });
}

// promisify of exists resolves with the boolean; of read with the named results.
async function promisified() {
  const { promisify } = require('util');
  assert.strictEqual(await promisify(fs.exists)(p('file')), true);
  const rfd = fs.openSync(p('file'), 'r');
  const value = await promisify(fs.read)(rfd, Buffer.alloc(3), 0, 3, 0);
  assert.strictEqual(value.bytesRead, 3);
  assert.strictEqual(value.buffer.toString(), 'hel');
  fs.closeSync(rfd);
}

// Nothing above left a descriptor open.
const fdsAtStart = openFds();
function noLeaks() {
  assert.deepStrictEqual(openFds(), fdsAtStart);
}

const sync = (fn) => (next) => {
  fn();
  next();
};
series(failures, readWriteFailures, sync(stacks), results, defaults, exists, readWrite, writes, moreWrites,
       sync(largePositions), stats, directories, links, sync(paths), sync(surface), syncWriteStream,
       promisified, sync(noLeaks));
