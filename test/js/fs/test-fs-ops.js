'use strict';
// The fs module's operations over the binding: argument checks before any binding call, the
// three request modes, errors built from the binding's codes and contexts, and results.
const assert = require('assert');
const { Buffer } = require('buffer');
require('../url/url-binding-stand-in');
const fs = require('fs');
const binding = process.binding('fs');
const { memfs } = binding;
memfs.hostFallback = false;

const run = () => harness.runLoop();
const noop = () => {};
const fresh = (entries) => memfs.reset(Object.assign({ '/t/file': 'hello', '/t/dir': {} }, entries));

// Bad calls: each throws its coded error before the binding is called.
{
  fresh();
  const buf = Buffer.alloc(4);
  const typeOf = (name, expected, actual) =>
    `The "${name}" argument must be ${expected}. Received type ${actual}`;
  const table = [
    [() => fs.open('/t/file', noop), 'ERR_INVALID_OPT_VALUE', 'TypeError',
     /^The value "(.|\n)*" is invalid for option "flags"$/],
    [() => fs.open('/t/file', 'r', 0o666), 'ERR_INVALID_CALLBACK', 'TypeError', 'Callback must be a function'],
    [() => fs.openSync('/t/file', 'r', 'x9'), 'ERR_INVALID_ARG_VALUE', 'TypeError',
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
     'The value of "fd" is out of range. It must be >= 0 && < 4294967296. Received -1'],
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
    [() => fs.chown('/t/file', -1, 0, noop), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "uid" is out of range. It must be >= 0 && < 4294967296. Received -1'],
    [() => fs.fchownSync(3, 0, 'g'), 'ERR_INVALID_ARG_TYPE', 'TypeError', typeOf('gid', 'of type number', 'string')],
    [() => fs.futimes(3, 'x', 1, noop), 'ERR_INVALID_ARG_TYPE', 'TypeError',
     typeOf('atime', 'one of type Date or Time in seconds', 'string')],
    [() => fs.utimesSync('/t/file', 1, {}), 'ERR_INVALID_ARG_TYPE', 'TypeError',
     typeOf('time', 'one of type Date or Time in seconds', 'object')],
    [() => fs.mkdtemp('', noop), 'ERR_INVALID_ARG_TYPE', 'TypeError', typeOf('prefix', 'of type string', 'string')],
    [() => fs.mkdtempSync('a\u0000'), 'ERR_INVALID_ARG_VALUE', 'TypeError',
     /^The argument 'prefix' must be a string or Uint8Array without null bytes/],
    [() => fs.copyFile('a', 'b', 0), 'ERR_INVALID_CALLBACK', 'TypeError', 'Callback must be a function'],
    [() => fs.copyFileSync('a', 1), 'ERR_INVALID_ARG_TYPE', 'TypeError',
     typeOf('dest', 'one of type string, Buffer, or URL', 'number')],
    [() => fs.symlinkSync('a', 'b', 'bad'), 'ERR_FS_INVALID_SYMLINK_TYPE', 'Error',
     'Symlink type must be one of "dir", "file", or "junction". Received "bad"'],
    [() => fs.readdir('/t', { encoding: 'klingon' }, noop), 'ERR_INVALID_OPT_VALUE_ENCODING', 'TypeError',
     'The value "klingon" is invalid for option "encoding"'],
    [() => fs.readFile('/t/file', 'utf8'), 'ERR_INVALID_CALLBACK', 'TypeError', 'Callback must be a function'],
    [() => fs.exists('/t/file'), 'ERR_INVALID_CALLBACK', 'TypeError', 'Callback must be a function'],
    [() => fs.watchFile('/t/file', {}), 'ERR_INVALID_ARG_TYPE', 'TypeError',
     typeOf('listener', 'of type Function', 'undefined')],
    [() => fs.mkdirSync('/t/x', -1), 'ERR_OUT_OF_RANGE', 'RangeError',
     'The value of "mode" is out of range. It must be >= 0 && < 4294967296. Received -1'],
  ];
  for (const [fn, code, base, message] of table) {
    memfs.calls.length = 0;
    assert.throws(fn, (err) => {
      assert.strictEqual(err.code, code, `${fn}`);
      assert.strictEqual(err.name, `${base} [${code}]`, `${fn}`);
      if (typeof message === 'string') assert.strictEqual(err.message, message, `${fn}`);
      else assert(message.test(err.message), `${fn}: ${err.message}`);
      return true;
    });
    assert.deepStrictEqual(memfs.calls, [], `${fn}: no binding call`);
  }
}

// Errors of failed operations: messages and properties from the binding's code, syscall and
// paths, alike in the three forms.
{
  fresh();
  const cases = [
    ['rename', ['/t/a', '/t/b'], "ENOENT: no such file or directory, rename '/t/a' -> '/t/b'",
     { errno: -2, code: 'ENOENT', syscall: 'rename', path: '/t/a', dest: '/t/b' }],
    ['readdir', ['/t/none'], "ENOENT: no such file or directory, scandir '/t/none'",
     { syscall: 'scandir', path: '/t/none' }],
    ['copyFile', ['/t/none', '/t/c'], "ENOENT: no such file or directory, copyfile '/t/none' -> '/t/c'",
     { syscall: 'copyfile', dest: '/t/c' }],
    ['utimes', ['/t/none', 1, 2], "ENOENT: no such file or directory, utime '/t/none'", { syscall: 'utime' }],
    ['mkdir', ['/t/dir', 0o777], "EEXIST: file already exists, mkdir '/t/dir'", { code: 'EEXIST', errno: -17 }],
    ['rmdir', ['/t/file'], "ENOTDIR: not a directory, rmdir '/t/file'", { code: 'ENOTDIR' }],
    ['unlink', ['/t/dir'], "EISDIR: illegal operation on a directory, unlink '/t/dir'", {}],
    ['link', ['/t/file', '/t/dir'], "EEXIST: file already exists, link '/t/file' -> '/t/dir'",
     { path: '/t/file', dest: '/t/dir' }],
    ['symlink', ['/t/target', '/t/file'], "EEXIST: file already exists, symlink '/t/target' -> '/t/file'",
     { path: '/t/target', dest: '/t/file' }],
    ['readlink', ['/t/file'], "EINVAL: invalid argument, readlink '/t/file'", { code: 'EINVAL' }],
    ['stat', ['/t/none'], "ENOENT: no such file or directory, stat '/t/none'", {}],
    ['futimes', [99, 1, 2], 'EBADF: bad file descriptor, futime', { syscall: 'futime', path: undefined }],
    ['fsync', [99], 'EBADF: bad file descriptor, fsync', { dest: undefined }],
    ['close', [99], 'EBADF: bad file descriptor, close', { errno: -9 }],
  ];
  const seen = [];
  for (const [name, args, message, props] of cases) {
    const check = (err, form) => {
      assert(err instanceof Error, `${name} ${form}`);
      assert.strictEqual(err.message, message, `${name} ${form}`);
      for (const key of Object.keys(props)) assert.strictEqual(err[key], props[key], `${name} ${form} ${key}`);
    };
    check(captured(() => fs[`${name}Sync`](...args)), 'sync');
    fs[name](...args, (...cbArgs) => {
      assert.strictEqual(cbArgs.length, 1, `${name}: the error alone`);
      check(cbArgs[0], 'callback');
      seen.push(name);
    });
  }
  run();
  assert.deepStrictEqual(seen, cases.map((c) => c[0]));
}
function captured(fn) {
  try { fn(); } catch (e) { return e; }
}

// The synchronous error's stack starts in user code, not in the module's helpers.
{
  fresh();
  function userCode() { fs.statSync('/t/none'); }
  const err = captured(userCode);
  assert(!/handleErrorFromBinding|uvException/.test(err.stack), err.stack);
  assert(/userCode/.test(err.stack), err.stack);
}

// Results: one argument (null) for operations without one, `this` undefined, values otherwise.
{
  fresh();
  const log = [];
  fs.mkdir('/t/made', function(...args) { log.push(['mkdir', this, args]); });
  fs.access('/t/file', function(...args) { log.push(['access', this, args]); });
  fs.open('/t/file', 'r', (err, fd) => {
    log.push(['open', err, typeof fd]);
    fs.close(fd, (...args) => log.push(['close', args]));
  });
  run();
  assert.deepStrictEqual(log, [
    ['mkdir', undefined, [null]], ['access', undefined, [null]], ['open', null, 'number'],
    ['close', [null]],
  ]);
  assert.strictEqual(fs.statSync('/t/made').isDirectory(), true);
  assert.strictEqual(fs.accessSync('/t/file'), undefined);
}

// Flags reach the binding as numbers; open defaults its mode to 0o666, mkdir to 0o777.
{
  fresh();
  const { O_WRONLY, O_CREAT, O_TRUNC, O_RDONLY } = fs.constants;
  const fd = fs.openSync('/t/new', 'w');
  fs.closeSync(fd);
  fs.mkdirSync('/t/m');
  fs.mkdirSync('/t/n', '700');
  const calls = memfs.calls.filter((c) => c[0] === 'open' || c[0] === 'mkdir').map((c) => c.slice(0, 4));
  assert.deepStrictEqual(calls, [
    ['open', '/t/new', O_TRUNC | O_CREAT | O_WRONLY, 0o666], ['mkdir', '/t/m', 0o777], ['mkdir', '/t/n', 0o700],
  ]);
  fs.open('/t/file', 'r', undefined, noop);
  assert.deepStrictEqual(memfs.calls[memfs.calls.length - 1].slice(0, 4), ['open', '/t/file', O_RDONLY, 0o666]);
  run();
}

// exists and existsSync never throw.
{
  fresh();
  const got = [];
  fs.exists('/t/file', (v) => got.push(v));
  fs.exists('/t/none', (v) => got.push(v));
  fs.exists(42, (v) => got.push(['at once', v]));
  assert.deepStrictEqual(got, [['at once', false]]);
  run();
  assert.deepStrictEqual(got, [['at once', false], true, false]);
  assert.strictEqual(fs.existsSync('/t/file'), true);
  assert.strictEqual(fs.existsSync('/t/none'), false);
  assert.strictEqual(fs.existsSync(), false);
  assert.strictEqual(fs.existsSync('/t/\u0000'), false);
}

// read and write: positions, the zero-length read, string writes and their argument shifts.
{
  fresh({ '/t/data': '0123456789' });
  const fd = fs.openSync('/t/data', 'r+');
  const buf = Buffer.alloc(4);
  assert.strictEqual(fs.readSync(fd, buf, 0, 4, 3), 4);
  assert.strictEqual(buf.toString(), '3456');
  assert.strictEqual(fs.readSync(fd, buf, 1, 2), 2);
  assert.strictEqual(buf.toString(), '3016');
  assert.strictEqual(fs.readSync(fd, buf, 0, 0, 0), 0);

  const log = [];
  memfs.calls.length = 0;
  fs.read(fd, buf, 0, 0, null, (...args) => log.push(['empty read', ...args]));
  assert.deepStrictEqual(memfs.calls, []);
  fs.read(fd, Buffer.alloc(0), 0, 0, null);
  run();
  assert.deepStrictEqual(log, [['empty read', null, 0, buf]]);

  fs.write(fd, 'abc', (err, written, str) => log.push(['abc', err, written, str]));
  run();
  fs.write(fd, 'xy', 8, 'latin1', (err, written) => log.push(['xy', err, written]));
  run();
  fs.write(fd, Buffer.from('ZZ'), (err, written, b) => log.push(['buffer', err, written, b.toString()]));
  run();
  assert.deepStrictEqual(log.slice(1), [['abc', null, 3, 'abc'], ['xy', null, 2], ['buffer', null, 2, 'ZZ']]);
  assert.strictEqual(memfs.text('/t/data'), '01abcZZ7xy');
  assert.strictEqual(fs.writeSync(fd, 'Q', 0), 1);
  assert.strictEqual(fs.writeSync(fd, Buffer.from('--R'), 2), 1);
  assert.strictEqual(fs.writeSync(fd, Buffer.from('s'), 0, 1, 9), 1);
  assert.strictEqual(memfs.text('/t/data'), 'Q1abcZZRxs');
  // A number is written as its text.
  fs.writeSync(fd, 42, 0);
  assert.strictEqual(memfs.text('/t/data').slice(0, 2), '42');

  // ftruncate: a negative length is 0; the length may be left out.
  fs.ftruncate(fd, -5, (err) => log.push(['ftruncate', err]));
  run();
  assert.strictEqual(memfs.text('/t/data'), '');
  fs.closeSync(fd);
  assert.throws(() => fs.fstatSync(fd), { code: 'EBADF', fd, message: 'EBADF: bad file descriptor, fstat' });
}

// stat forms: Stats objects (BigInt on request); the callback gets its own copy of the record.
{
  fresh({ '/t/a': 'aaaa', '/t/b': 'bb', '/t/link': { link: 'a' } });
  const results = [];
  fs.stat('/t/a', (err, st) => results.push(st));
  fs.stat('/t/b', (err, st) => results.push(st));
  fs.lstat('/t/link', (err, st) => results.push(st));
  fs.stat('/t/a', { bigint: true }, (err, st) => results.push(st));
  run();
  assert.deepStrictEqual(results.map((s) => s.size), [4, 2, 1, 4n]);
  assert(results[0] instanceof fs.Stats);
  assert.strictEqual(results[2].isSymbolicLink(), true);
  assert.strictEqual(results[3].isFile(), true);
  assert.strictEqual(fs.statSync('/t/link').size, 4);
  assert.strictEqual(fs.lstatSync('/t/link').isSymbolicLink(), true);
  assert.strictEqual(typeof fs.statSync('/t/a', { bigint: true }).ino, 'bigint');
  const fd = fs.openSync('/t/b', 'r');
  assert.strictEqual(fs.fstatSync(fd).size, 2);
  let fst;
  fs.fstat(fd, (err, st) => { fst = st; });
  run();
  assert.strictEqual(fst.size, 2);
  fs.closeSync(fd);
}

// Directories: names, encodings and Dirent entries.
{
  fresh({ '/t/d/b': 'x', '/t/d/a': {}, '/t/d/c': { link: 'b' } });
  assert.deepStrictEqual(fs.readdirSync('/t/d'), ['a', 'b', 'c']);
  const bufs = fs.readdirSync('/t/d', 'buffer');
  assert(Buffer.isBuffer(bufs[0]) && bufs[0].toString() === 'a');
  const ents = fs.readdirSync('/t/d', { withFileTypes: true });
  assert(ents[0] instanceof fs.Dirent);
  assert.deepStrictEqual(ents.map((d) => [d.name, d.isDirectory(), d.isFile(), d.isSymbolicLink()]),
                         [['a', true, false, false], ['b', false, true, false], ['c', false, false, true]]);
  let got;
  fs.readdir('/t/d', { withFileTypes: true }, (err, list) => { got = list; });
  run();
  assert.deepStrictEqual(got.map((d) => d.name), ['a', 'b', 'c']);
  fs.readdir('/t/d', (err, list) => { got = list; });
  run();
  assert.deepStrictEqual(got, ['a', 'b', 'c']);
}

// Links, modes, owners, times, copies and temporary directories.
{
  fresh();
  fs.symlinkSync('file', '/t/ln');
  assert.strictEqual(fs.readlinkSync('/t/ln'), 'file');
  assert.deepStrictEqual(fs.readlinkSync('/t/ln', 'buffer'), Buffer.from('file'));
  assert.strictEqual(fs.linkSync('/t/file', '/t/hard'), undefined);
  assert.strictEqual(fs.statSync('/t/hard').nlink, 2);
  fs.chmodSync('/t/file', '600');
  assert.strictEqual(fs.statSync('/t/file').mode & 0o777, 0o600);
  fs.chownSync('/t/file', 7, 8);
  assert.strictEqual(fs.statSync('/t/file').uid, 7);
  fs.utimesSync('/t/file', '100', new Date(200500));
  assert.strictEqual(fs.statSync('/t/file').mtimeMs, 200500);
  fs.copyFileSync('/t/file', '/t/copy');
  assert.strictEqual(memfs.text('/t/copy'), 'hello');
  assert.throws(() => fs.copyFileSync('/t/file', '/t/copy', fs.constants.COPYFILE_EXCL),
                { code: 'EEXIST', path: '/t/file', dest: '/t/copy' });
  const made = fs.mkdtempSync('/t/tmp-');
  assert(/^\/t\/tmp-.{6}$/.test(made), made);
  assert.strictEqual(fs.statSync(made).isDirectory(), true);
  assert.throws(() => fs.mkdtempSync('/none/x-'), { path: '/none/x-XXXXXX', code: 'ENOENT' });
  let async;
  fs.mkdtemp('/t/p', (err, p) => { async = p; });
  fs.symlink('/t/file', '/t/ln2', (err) => assert.ifError(err));
  run();
  assert(/^\/t\/p.{6}$/.test(async), async);
  assert.strictEqual(fs.realpathSync.native('/t/ln2'), '/t/file');
  fs.renameSync('/t/copy', '/t/moved');
  fs.unlinkSync('/t/moved');
  fs.rmdirSync(made);
  assert.strictEqual(fs.existsSync(made), false);
}

// A request object is used once: the binding refuses it the second time.
{
  fresh();
  const req = new binding.FSReqWrap();
  req.oncomplete = noop;
  binding.access('/t/file', 0, req);
  run();
  assert.throws(() => binding.access('/t/file', 0, req), /assertion/);
}

// Paths may be Buffers or file URLs.
{
  fresh();
  assert.strictEqual(fs.statSync(Buffer.from('/t/file')).size, 5);
  // URL objects as the URL module makes them (its parser is native).
  const { searchParamsSymbol } = require('internal/url');
  const url = (protocol, pathname) =>
    ({ protocol, hostname: '', pathname, [searchParamsSymbol]: { [searchParamsSymbol]: {} } });
  assert.strictEqual(fs.statSync(url('file:', '/t/fil%65')).size, 5);
  assert.throws(() => fs.statSync(url('http:', '/t')), { code: 'ERR_INVALID_URL_SCHEME' });
}

// The module's surface.
{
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
  assert.deepStrictEqual(fs.read[require('internal/util').customPromisifyArgs], ['bytesRead', 'buffer']);
  assert.deepStrictEqual(fs.write[require('internal/util').customPromisifyArgs], ['bytesWritten', 'buffer']);

  // SyncWriteStream: undefined until set, both accessors deprecated under one code.
  harness.warnings.length = 0;
  assert.strictEqual(fs.SyncWriteStream, undefined);
  fs.SyncWriteStream = 5;
  assert.strictEqual(fs.SyncWriteStream, 5);
  assert.deepStrictEqual(harness.warnings.map((w) => w.message), ['fs.SyncWriteStream is deprecated.']);
}

// promisify of exists resolves with the boolean; of read with the named results.
{
  fresh();
  const { promisify } = require('util');
  let value;
  promisify(fs.exists)('/t/file').then((v) => { value = v; });
  run();
  assert.strictEqual(value, true);
  const fd = fs.openSync('/t/file', 'r');
  promisify(fs.read)(fd, Buffer.alloc(3), 0, 3, 0).then((v) => { value = v; });
  run();
  assert.strictEqual(value.bytesRead, 3);
  assert.strictEqual(value.buffer.toString(), 'hel');
  fs.closeSync(fd);
}
