'use strict';
// The file-system utilities: flag strings, symlink types, option parsing, path and buffer
// checks, time conversion, Stats and Dirent objects from binding records.
const assert = require('assert');
const { Buffer } = require('buffer');
const utils = require('internal/fs/utils');
const { fs: C } = process.binding('constants');

// Open flags: every spelling of the table, numbers unchanged, anything else refused.
{
  const table = {
    r: C.O_RDONLY, rs: C.O_RDONLY | C.O_SYNC, sr: C.O_RDONLY | C.O_SYNC, 'r+': C.O_RDWR,
    'rs+': C.O_RDWR | C.O_SYNC, 'sr+': C.O_RDWR | C.O_SYNC,
    w: C.O_TRUNC | C.O_CREAT | C.O_WRONLY,
    wx: C.O_TRUNC | C.O_CREAT | C.O_WRONLY | C.O_EXCL, xw: C.O_TRUNC | C.O_CREAT | C.O_WRONLY | C.O_EXCL,
    'w+': C.O_TRUNC | C.O_CREAT | C.O_RDWR,
    'wx+': C.O_TRUNC | C.O_CREAT | C.O_RDWR | C.O_EXCL, 'xw+': C.O_TRUNC | C.O_CREAT | C.O_RDWR | C.O_EXCL,
    a: C.O_APPEND | C.O_CREAT | C.O_WRONLY,
    ax: C.O_APPEND | C.O_CREAT | C.O_WRONLY | C.O_EXCL, xa: C.O_APPEND | C.O_CREAT | C.O_WRONLY | C.O_EXCL,
    as: C.O_APPEND | C.O_CREAT | C.O_WRONLY | C.O_SYNC, sa: C.O_APPEND | C.O_CREAT | C.O_WRONLY | C.O_SYNC,
    'a+': C.O_APPEND | C.O_CREAT | C.O_RDWR,
    'ax+': C.O_APPEND | C.O_CREAT | C.O_RDWR | C.O_EXCL, 'xa+': C.O_APPEND | C.O_CREAT | C.O_RDWR | C.O_EXCL,
    'as+': C.O_APPEND | C.O_CREAT | C.O_RDWR | C.O_SYNC, 'sa+': C.O_APPEND | C.O_CREAT | C.O_RDWR | C.O_SYNC,
  };
  for (const flags of Object.keys(table)) assert.strictEqual(utils.stringToFlags(flags), table[flags], flags);
  assert.strictEqual(utils.stringToFlags(0), 0);
  assert.strictEqual(utils.stringToFlags(0o1234), 0o1234);
  for (const bad of ['R', 'rw', '', undefined, null, {}]) {
    assert.throws(() => utils.stringToFlags(bad), {
      code: 'ERR_INVALID_OPT_VALUE', name: 'TypeError [ERR_INVALID_OPT_VALUE]',
      message: `The value "${String(bad)}" is invalid for option "flags"`,
    });
  }
}

// Symlink types.
{
  assert.strictEqual(utils.stringToSymlinkType('dir'), C.UV_FS_SYMLINK_DIR);
  assert.strictEqual(utils.stringToSymlinkType('junction'), C.UV_FS_SYMLINK_JUNCTION);
  assert.strictEqual(utils.stringToSymlinkType('file'), 0);
  assert.strictEqual(utils.stringToSymlinkType(null), 0);
  assert.strictEqual(utils.stringToSymlinkType(7), 0);
  assert.throws(() => utils.stringToSymlinkType('Dir'), {
    code: 'ERR_FS_INVALID_SYMLINK_TYPE', name: 'Error [ERR_FS_INVALID_SYMLINK_TYPE]',
    message: 'Symlink type must be one of "dir", "file", or "junction". Received "Dir"',
  });
}

// Options: defaults for nothing, a string is the encoding of a copy, objects pass as they are.
{
  const defaults = { flag: 'r' };
  const hex = utils.getOptions('hex', defaults);
  assert.deepStrictEqual(hex, { flag: 'r', encoding: 'hex' });
  assert.deepStrictEqual(defaults, { flag: 'r' });
  assert.notStrictEqual(hex, defaults);
  for (const v of [null, undefined, () => {}]) assert.strictEqual(utils.getOptions(v, defaults), defaults);
  const own = { encoding: 'buffer' };
  assert.strictEqual(utils.getOptions(own, defaults), own);
  assert.throws(() => utils.getOptions({ encoding: 'nope' }), {
    code: 'ERR_INVALID_OPT_VALUE_ENCODING', name: 'TypeError [ERR_INVALID_OPT_VALUE_ENCODING]',
    message: 'The value "nope" is invalid for option "encoding"',
  });
  assert.throws(() => utils.getOptions(42, defaults), {
    code: 'ERR_INVALID_ARG_TYPE',
    message: 'The "options" argument must be one of type string or Object. Received type number',
  });
  // Inherited enumerable properties are copied too.
  const copy = utils.copyObject(Object.create({ inherited: 1 }, { own: { value: 2, enumerable: true } }));
  assert.deepStrictEqual(copy, { inherited: 1, own: 2 });
}

// Paths and NUL bytes.
{
  utils.validatePath('a/b');
  utils.validatePath(Buffer.from('a'));
  assert.throws(() => utils.validatePath(5, 'oldPath'), {
    code: 'ERR_INVALID_ARG_TYPE',
    message: 'The "oldPath" argument must be one of type string, Buffer, or URL. Received type number',
  });
  for (const bad of ['a\u0000b', Buffer.from([97, 0])]) {
    assert.throws(() => utils.validatePath(bad), (err) => {
      assert.strictEqual(err.code, 'ERR_INVALID_ARG_VALUE');
      assert(/^The argument 'path' must be a string or Uint8Array without null bytes\. Received /.test(err.message));
      return true;
    });
  }
  const returned = utils.nullCheck('x\u0000', 'file', false);
  assert.strictEqual(returned.code, 'ERR_INVALID_ARG_VALUE');
  assert.strictEqual(utils.nullCheck(12, 'file'), undefined);
  // The stack starts at the caller of the check.
  function callerOfCheck() { utils.validatePath(1); }
  assert.throws(callerOfCheck, (err) => {
    const first = err.stack.split('\n')[1];
    assert(/callerOfCheck/.test(first), first);
    return true;
  });
}

// Buffers, offsets and lengths.
{
  utils.validateBuffer(new DataView(new ArrayBuffer(1)));
  assert.throws(() => utils.validateBuffer('x'), {
    code: 'ERR_INVALID_ARG_TYPE',
    message: 'The "buffer" argument must be one of type Buffer, TypedArray, or DataView. Received type string',
  });
  const cases = [
    [() => utils.validateOffsetLengthRead(0, 1, 0), 'offset', '>= 0 && <= 0', 0],
    [() => utils.validateOffsetLengthRead(-1, 1, 10), 'offset', '>= 0 && <= 10', -1],
    [() => utils.validateOffsetLengthRead(4, 7, 10), 'length', '>= 0 && <= 6', 7],
    [() => utils.validateOffsetLengthRead(4, -1, 10), 'length', '>= 0 && <= 6', -1],
    [() => utils.validateOffsetLengthWrite(11, 0, 10), 'offset', '<= 10', 11],
    [() => utils.validateOffsetLengthWrite(3, 8, 10), 'length', '<= 7', 8],
  ];
  for (const [fn, name, range, value] of cases) {
    assert.throws(fn, {
      code: 'ERR_OUT_OF_RANGE', name: 'RangeError [ERR_OUT_OF_RANGE]',
      message: `The value of "${name}" is out of range. It must be ${range}. Received ${value}`,
    });
  }
  utils.validateOffsetLengthRead(9, 1, 10);
  utils.validateOffsetLengthWrite(10, 0, 10);
}

// Times in seconds.
{
  assert.strictEqual(utils.toUnixTimestamp('123.5'), 123.5);
  assert.strictEqual(utils.toUnixTimestamp(12), 12);
  assert.strictEqual(utils.toUnixTimestamp(new Date(1500)), 1.5);
  const before = Date.now() / 1000;
  const now = utils.toUnixTimestamp(-1);
  assert(now >= before && now <= Date.now() / 1000 + 1, `${now}`);
  for (const bad of [NaN, Infinity, 'abc', {}, undefined]) {
    assert.throws(() => utils.toUnixTimestamp(bad, 'atime'), {
      code: 'ERR_INVALID_ARG_TYPE',
      message: 'The "atime" argument must be one of type Date or Time in seconds. ' +
               `Received type ${typeof bad}`,
    });
  }
}

// Stats from a record: fields in the record's order, Dates rounded, type tests in both forms.
{
  const record = new Float64Array(28);
  record.set([1, C.S_IFREG | 0o644, 1, 1000, 1000, 0, 4096, 77, 10, 8, 1000.4, 1000.6, 2e12, 5], 14);
  const st = utils.getStatsFromBinding(record, 14);
  assert(st instanceof utils.Stats);
  assert.deepStrictEqual(
    ['dev', 'mode', 'nlink', 'uid', 'gid', 'rdev', 'blksize', 'ino', 'size', 'blocks',
     'atimeMs', 'mtimeMs', 'ctimeMs', 'birthtimeMs'].map((k) => st[k]),
    [...record.subarray(14)]);
  assert.strictEqual(st.atime.getTime(), 1000);
  assert.strictEqual(st.mtime.getTime(), 1001);
  assert.strictEqual(st.isFile(), true);
  assert.strictEqual(st.isDirectory(), false);

  const kinds = [['isDirectory', C.S_IFDIR], ['isFile', C.S_IFREG], ['isBlockDevice', C.S_IFBLK],
                 ['isCharacterDevice', C.S_IFCHR], ['isSymbolicLink', C.S_IFLNK],
                 ['isFIFO', C.S_IFIFO], ['isSocket', C.S_IFSOCK]];
  const big = new BigUint64Array(14);
  for (const [method, bits] of kinds) {
    big[1] = BigInt(bits | 0o755);
    const bst = utils.getStatsFromBinding(big);
    assert.strictEqual(typeof bst.mode, 'bigint');
    for (const [other] of kinds) assert.strictEqual(bst[other](), other === method, `${method} ${other}`);
  }
  big[10] = 1500n;
  assert.strictEqual(utils.getStatsFromBinding(big).atime.getTime(), 1500);
}

// Dirent: the entry type answers the seven questions.
{
  const d = new utils.Dirent('x', C.UV_DIRENT_LINK);
  assert.strictEqual(d.name, 'x');
  assert.strictEqual(d.isSymbolicLink(), true);
  assert.strictEqual(d.isFile(), false);
  assert.deepStrictEqual(Object.keys(d), ['name']);
  assert.strictEqual(new utils.Dirent('s', C.UV_DIRENT_SOCKET).isSocket(), true);
  assert.strictEqual(new utils.Dirent('b', C.UV_DIRENT_BLOCK).isBlockDevice(), true);
  assert.strictEqual(new utils.Dirent('c', C.UV_DIRENT_CHAR).isCharacterDevice(), true);
  assert.strictEqual(new utils.Dirent('f', C.UV_DIRENT_FIFO).isFIFO(), true);
  assert.strictEqual(typeof utils.realpathCacheKey, 'symbol');
  assert.strictEqual(utils.realpathCacheKey.toString(), 'Symbol(realpathCacheKey)');
}

// getDirents: unknown types are settled by stat; one failure reaches the callback once.
{
  const { populate, series } = require('./fixture');
  const d = populate('d', { a: 'x', sub: {} });
  series((next) => {
    const names = ['a', 'sub', 'gone', 'gone2'];
    const calls = [];
    utils.getDirents(d, [names, [0, C.UV_DIRENT_DIR, 0, 0]], (...args) => {
      calls.push(args);
      // Later results would come now; none may reach the callback.
      setTimeout(() => {
        assert.strictEqual(calls.length, 1);
        assert.strictEqual(calls[0][0].code, 'ENOENT');
        next();
      }, 50);
    });
    assert.strictEqual(calls.length, 0);
  }, (next) => {
    const ok = ['a', 'sub'];
    utils.getDirents(d, [ok, [0, C.UV_DIRENT_DIR]], (err, list) => {
      assert.strictEqual(err, null);
      assert.strictEqual(list, ok);
      assert.strictEqual(ok[0].isFile(), true);
      assert.strictEqual(ok[0].isDirectory(), false);
      assert.strictEqual(ok[1].isDirectory(), true);
      next();
    });
  }, (next) => {
    const sync = utils.getDirents(d, [['a'], [0]]);
    assert.strictEqual(sync[0].isFile(), true);
    assert.throws(() => utils.getDirents(d, [['gone'], [0]]), { code: 'ENOENT', syscall: 'stat' });
    next();
  });
}
