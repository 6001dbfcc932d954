'use strict';
// Both path dialects: a table of calls and results, then argument errors.
const assert = require('assert');
const path = require('path');
const { posix, win32 } = path;

const cwd = process.cwd();
const cases = [
  // posix
  [posix.normalize, ['./'], './'],
  [posix.normalize, ['/..'], '/'],
  [posix.normalize, ['a/../..'], '..'],
  [posix.normalize, [''], '.'],
  [posix.normalize, ['//a//b/./c/../'], '/a/b/'],
  [posix.normalize, ['a/...'], 'a/...'],
  [posix.normalize, ['../../a/..'], '../..'],
  [posix.join, ['a', '', 'b/'], 'a/b/'],
  [posix.join, [], '.'],
  [posix.join, ['', ''], '.'],
  [posix.join, ['/a', '../../b'], '/b'],
  [posix.resolve, ['/a', 'b', '../c'], '/a/c'],
  [posix.resolve, [123, '/x'], '/x'],
  [posix.resolve, [], cwd],
  [posix.resolve, ['x/'], `${cwd}/x`],
  [posix.resolve, ['/a/b/', ''], '/a/b'],
  [posix.relative, ['/data/a/b', '/data/c'], '../../c'],
  [posix.relative, ['/', '/x'], 'x'],
  [posix.relative, ['/x/y', '/x'], '..'],
  [posix.relative, ['/x', '/x/y/z'], 'y/z'],
  [posix.relative, ['/x/y', '/'], '../..'],
  [posix.relative, ['/a/b', '/a/b'], ''],
  [posix.relative, ['/ab', '/abc'], '../abc'],
  [posix.dirname, ['/a/b/'], '/a'],
  [posix.dirname, ['a'], '.'],
  [posix.dirname, ['//a'], '//'],
  [posix.dirname, ['/a'], '/'],
  [posix.dirname, [''], '.'],
  [posix.dirname, ['/a//b'], '/a/'],
  [posix.basename, ['/a/b.js', '.js'], 'b'],
  [posix.basename, ['.js', '.js'], ''],
  [posix.basename, ['/x/.js', '.js'], '.js'],
  [posix.basename, ['/a/b/'], 'b'],
  [posix.basename, ['/'], ''],
  [posix.basename, ['a.txt', '.md'], 'a.txt'],
  [posix.extname, ['.bashrc'], ''],
  [posix.extname, ['..'], ''],
  [posix.extname, ['a.b.c'], '.c'],
  [posix.extname, ['a.'], '.'],
  [posix.extname, ['...'], '.'],
  [posix.extname, ['/x.y/z'], ''],
  [posix.extname, ['a.js/'], '.js'],
  [posix.isAbsolute, ['/a'], true],
  [posix.isAbsolute, ['a'], false],
  [posix.toNamespacedPath, ['a/b'], 'a/b'],
  [posix.format, [{ root: '/', dir: '/home/u', base: 'f.txt' }], '/home/u/f.txt'],
  [posix.format, [{ root: '/', name: 'f', ext: '.txt' }], '/f.txt'],
  [posix.format, [{ name: 'f' }], 'f'],
  // win32
  [win32.normalize, ['C:'], 'C:.'],
  [win32.normalize, ['//server/share'], '\\\\server\\share\\'],
  [win32.normalize, ['C:/a/../b/'], 'C:\\b\\'],
  [win32.normalize, ['/'], '\\'],
  [win32.normalize, ['C:..\\..\\x'], 'C:..\\..\\x'],
  [win32.normalize, ['\\\\server\\share\\a\\..'], '\\\\server\\share\\'],
  [win32.isAbsolute, ['C:foo'], false],
  [win32.isAbsolute, ['C:\\foo'], true],
  [win32.isAbsolute, ['\\\\s\\x'], true],
  [win32.join, ['//server', 'share'], '\\\\server\\share\\'],
  [win32.join, ['//', 'x'], '\\x'],
  [win32.join, ['a', 'b\\c', '..'], 'a\\b'],
  [win32.relative, ['C:\\a', 'D:\\b'], 'D:\\b'],
  [win32.relative, ['C:\\Orig\\A', 'c:\\orig\\B'], '..\\B'],
  [win32.relative, ['C:\\', 'C:\\x\\y'], 'x\\y'],
  [win32.relative, ['C:\\x\\y', 'C:\\'], '..\\..'],
  [win32.relative, ['C:\\ab', 'C:\\abc'], '..\\abc'],
  [win32.relative, ['\\\\srv\\share\\a', '\\\\srv\\share\\a\\b'], 'b'],
  [win32.relative, ['\\\\srv\\share\\a', '\\\\srv\\other\\b'], '..\\..\\other\\b'],
  [win32.resolve, ['C:\\a', 'b', '..\\c'], 'C:\\a\\c'],
  [win32.resolve, ['D:\\x', 'C:y', 'E:z'], 'E:\\z'],
  [win32.resolve, ['\\\\server\\share', 'x'], '\\\\server\\share\\x'],
  [win32.toNamespacedPath, ['C:\\a'], '\\\\?\\C:\\a'],
  [win32.toNamespacedPath, ['\\\\server\\share\\x'], '\\\\?\\UNC\\server\\share\\x'],
  [win32.toNamespacedPath, [''], ''],
  [win32.toNamespacedPath, [5], 5],
  [win32.dirname, ['C:\\a\\b'], 'C:\\a'],
  [win32.dirname, ['C:\\a'], 'C:\\'],
  [win32.dirname, ['C:a'], 'C:'],
  [win32.dirname, ['\\\\server\\share'], '\\\\server\\share'],
  [win32.dirname, ['\\\\server\\share\\a'], '\\\\server\\share\\'],
  [win32.dirname, ['\\'], '\\'],
  [win32.dirname, ['a'], '.'],
  [win32.basename, ['C:x.js', '.js'], 'x'],
  [win32.basename, ['C:\\a/b\\c.txt'], 'c.txt'],
  [win32.extname, ['C:.bashrc'], ''],
  [win32.extname, ['a\\b.c\\d.e'], '.e'],
  [win32.format, [{ dir: 'C:\\a', base: 'b' }], 'C:\\a\\b'],
];
const got = cases.map(([fn, args]) => fn(...args));
assert.deepStrictEqual(got, cases.map(([, , result]) => result));

// parse
assert.deepStrictEqual(posix.parse('/home/u/f.txt'),
                       { root: '/', dir: '/home/u', base: 'f.txt', ext: '.txt', name: 'f' });
assert.deepStrictEqual(posix.parse(''), { root: '', dir: '', base: '', ext: '', name: '' });
assert.deepStrictEqual(posix.parse('/'), { root: '/', dir: '/', base: '', ext: '', name: '' });
assert.deepStrictEqual(posix.parse('a/.profile/'),
                       { root: '', dir: 'a', base: '.profile', ext: '', name: '.profile' });
assert.deepStrictEqual(win32.parse('C:\\'), { root: 'C:\\', dir: 'C:\\', base: '', ext: '', name: '' });
assert.deepStrictEqual(win32.parse('C:'), { root: 'C:', dir: 'C:', base: '', ext: '', name: '' });
assert.deepStrictEqual(win32.parse('\\\\server\\share\\f.js'),
                       { root: '\\\\server\\share\\', dir: '\\\\server\\share\\', base: 'f.js', ext: '.js', name: 'f' });
assert.deepStrictEqual(win32.parse('C:\\a\\b.tar.gz'),
                       { root: 'C:\\', dir: 'C:\\a', base: 'b.tar.gz', ext: '.gz', name: 'b.tar' });

// The module, its dialects and their constants.
assert.strictEqual(path, posix);
assert.strictEqual(posix.win32, win32);
assert.strictEqual(win32.posix, posix);
assert.strictEqual(win32.win32, win32);
assert.deepStrictEqual([posix.sep, posix.delimiter, win32.sep, win32.delimiter], ['/', ':', '\\', ';']);
assert.strictEqual(posix._makeLong, posix.toNamespacedPath);
assert.strictEqual(win32._makeLong, win32.toNamespacedPath);

// A single absolute path comes back as it is only when it is already resolved: every path
// with an empty, "." or ".." segment or a trailing separator resolves as it does beside a
// second, relative argument.
for (const p of ['/', '/a/b', '/a/b/', '//a', '/a//b', '/a/./b', '/a/../b', '/.', '/..', '/a/.',
                 '/a/..', '/.a', '/..a', '/a.', '/a..', '/...', '/a/.b/c', '///', '/a/b/c.js']) {
  assert.strictEqual(posix.resolve(p), posix.resolve(p, '.'), p);
}

// Argument errors.
const typeErrors = [
  () => posix.join('a', null), () => posix.normalize(1), () => posix.resolve('a', {}),
  () => posix.relative('a', 1), () => posix.dirname(), () => posix.basename('a', 1),
  () => posix.extname([]), () => posix.parse(null), () => posix.format(null), () => posix.isAbsolute(1),
  () => win32.join(1), () => win32.resolve(true), () => win32.basename(5), () => win32.format('x'),
];
for (const fn of typeErrors) assert.throws(fn, { code: 'ERR_INVALID_ARG_TYPE', name: 'TypeError [ERR_INVALID_ARG_TYPE]' });
