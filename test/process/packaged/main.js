'use strict';
// Entry of the packaged application that test-packaged-run.sh builds: started in a working
// directory D holding a real file, a real module and a real directory, it checks what the
// payload set up and prints "ok" once every asynchronous check has run.
const assert = require('assert');
const fs = require('fs');
const path = require('path');

const D = process.cwd();
const at = (name) => path.join(D, name);
const hello = 'hello resource\n';
let pending = 0;
function later(fn) {
  pending++;
  return (...args) => {
    fn(...args);
    pending--;
  };
}
process.on('exit', (code) => {
  if (code === 0) assert.strictEqual(pending, 0, 'asynchronous checks left');
  if (code === 0) console.log('ok');
});

// The entry runs as the main module from the working directory.
assert.deepStrictEqual(process.argv, [process.execPath, at('__ovix_stdin.js'), 'one', '--two']);
assert.deepStrictEqual(process.execArgv, ['--no-deprecation']);
assert.strictEqual(require.main, module);
assert.strictEqual(__filename, at('__ovix_stdin.js'));

// The header: write-once, frozen, with the layout of this very file.
const header = process.__ovix;
const { layout } = header;
assert.strictEqual(header.blobPath, process.execPath);
assert.strictEqual(layout.resourceStart, layout.contentStart + layout.contentSize);
assert.strictEqual(layout.resourceStart + layout.resourceSize, layout.stat.size - 32);
assert.strictEqual(layout.stat.size, fs.statSync(process.execPath).size);
assert.deepStrictEqual(header.resources['./data/empty.txt'], header.resources[at('data/empty.txt')]);
assert.ok(Object.isFrozen(header));
assert.throws(() => { header.blobPath = '/elsewhere'; }, TypeError);
assert.throws(() => { process.__ovix = { resources: {} }; }, /^Error: This property is readonly$/);
assert.strictEqual(process.__ovix, header);
const descriptor = Object.getOwnPropertyDescriptor(process, '__ovix');
assert.strictEqual(descriptor.enumerable, false);
assert.strictEqual(descriptor.configurable, false);
assert.strictEqual(process.ovix, undefined);

// Modules: resources through the virtual tree, real files beside them.
const helper = require('./lib/helper');
assert.deepStrictEqual(helper, { name: 'helper', deep: { deep: true }, file: at('lib/helper.js') });
assert.strictEqual(require('./real-module'), 'real');
assert.strictEqual(require.resolve('./data/sub/deep'), at('data/sub/deep.json'));
assert.throws(() => require('./data/missing'), { code: 'MODULE_NOT_FOUND' });
// A packaged package: its package.json is read from the payload, not from the disk.
assert.deepStrictEqual(require('foo'),
                       { packaged: 'foo', file: at('zelk_modules/foo/lib/main.js') });

// Synchronous reads, by absolute, dotted and plain relative paths.
for (const p of [at('data/hello.txt'), './data/hello.txt', 'data/hello.txt']) {
  assert.strictEqual(fs.readFileSync(p, 'utf8'), hello, p);
  assert.strictEqual(fs.readFileSync(p, { encoding: 'latin1' }), hello, p);
  assert.ok(fs.existsSync(p), p);
}
assert.deepStrictEqual(fs.readFileSync(at('data/hello.txt')), Buffer.from(hello));
assert.strictEqual(fs.readFileSync(at('data/empty.txt'), 'utf8'), '');
assert.strictEqual(fs.readFileSync(at('real.txt'), 'utf8'), 'real file\n');
// Paths that are not strings, and descriptors, are the real file system's.
assert.throws(() => fs.readFileSync(Buffer.from(at('data/hello.txt'))), { code: 'ENOENT' });
assert.strictEqual(fs.readFileSync(at('__ovix_stdin.js'), 'utf8'), fs.readFileSync('main-copy.js', 'utf8'));

// Existence, stat records and real paths.
assert.ok(fs.existsSync(at('data')) && fs.existsSync(at('data/sub')) && fs.existsSync('/'));
assert.ok(!fs.existsSync(at('data/missing.txt')));
assert.ok(fs.existsSync(Buffer.from(at('real.txt'))));
const dirStat = fs.statSync(at('data/sub'));
assert.ok(dirStat.isDirectory() && !dirStat.isFile());
assert.strictEqual(dirStat.size, 0);
const fileStat = fs.statSync('data/hello.txt');
assert.ok(fileStat.isFile() && !fileStat.isDirectory());
assert.deepStrictEqual([fileStat.size, fileStat.uid, fileStat.gid, fileStat.ino, fileStat.nlink],
                       [hello.length, 123, 500, 0, 0]);
assert.strictEqual(fileStat.mtimeMs, layout.stat.mtime.getTime());
assert.strictEqual(fileStat.mode, layout.stat.mode);
assert.strictEqual(fs.statSync(at('data/empty.txt')).size, 0);
assert.strictEqual(fs.statSync(at('real.txt')).size, 10);
assert.strictEqual(fs.realpathSync('./data/hello.txt'), './data/hello.txt');
assert.strictEqual(fs.realpathSync(at('realdir')), at('realdir'));

// Listings: the virtual children together with the real entries of the same directory.
const sorted = (names) => names.slice().sort();
const topNames = ['__ovix_stdin.js', 'data', 'lib', 'main-copy.js', 'real-module.js', 'real.txt',
                  'realdir', 'zelk_modules'];
assert.deepStrictEqual(sorted(fs.readdirSync(D)), topNames);
assert.deepStrictEqual(sorted(fs.readdirSync(Buffer.from(at('data')))), ['empty.txt', 'hello.txt', 'sub']);
assert.ok(fs.readdirSync('/').includes(D.split('/')[1]));
assert.deepStrictEqual(fs.readdirSync(at('realdir')), ['inner.txt']);
assert.deepStrictEqual(sorted(fs.readdirSync(at('data'), 'latin1')), ['empty.txt', 'hello.txt', 'sub']);
assert.deepStrictEqual(fs.readdirSync(at('lib'), { encoding: 'buffer' }), [Buffer.from('helper.js')]);

// A walk of the tree by file types reaches every resource, virtual and real entries alike.
function walk(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    assert.ok(entry instanceof fs.Dirent, `${dir}/${entry}`);
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...walk(p));
    else if (entry.isFile()) found.push(p);
  }
  return found;
}
const walked = walk('.');
for (const p of ['__ovix_stdin.js', 'real.txt', 'data/sub/deep.json', 'lib/helper.js',
                 'zelk_modules/foo/lib/main.js', 'realdir/inner.txt']) {
  assert.ok(walked.includes(p), `${p} in ${walked}`);
}

// Directory records: a virtual-only directory has directory mode bits; one that exists on disk
// is that directory; bigint records hold bigints.
const { S_IFDIR, S_IFMT } = fs.constants;
assert.strictEqual(dirStat.mode & S_IFMT, S_IFDIR);
const realTop = fs.statSync(D);
assert.ok(realTop.isDirectory());
assert.strictEqual(realTop.ino, fs.lstatSync(D).ino);
assert.strictEqual(realTop.mode & S_IFMT, S_IFDIR);
const bigDir = fs.statSync(at('data/sub'), { bigint: true });
assert.strictEqual(typeof bigDir.mode, 'bigint');
assert.strictEqual(bigDir.size, 0n);
assert.strictEqual(typeof fs.statSync('data/hello.txt', { bigint: true }).size, 'bigint');

// The asynchronous forms.
fs.readFile('data/hello.txt', 'utf8', later((err, text) => {
  assert.ifError(err);
  assert.strictEqual(text, hello);
}));
fs.readFile(at('data/empty.txt'), later((err, data) => {
  assert.ifError(err);
  assert.deepStrictEqual(data, Buffer.alloc(0));
}));
fs.stat(at('data'), later((err, stat) => {
  assert.ifError(err);
  assert.ok(stat.isDirectory());
}));
fs.stat(at('data/sub/deep.json'), {}, later((err, stat) => {
  assert.ifError(err);
  assert.strictEqual(stat.size, 15);
}));
fs.readdir(at('lib'), later((err, names) => {
  assert.ifError(err);
  assert.deepStrictEqual(names, ['helper.js']);
}));
fs.readdir(D, {}, later((err, names) => {
  assert.ifError(err);
  assert.deepStrictEqual(sorted(names), topNames);
}));
fs.readdir(at('data'), { withFileTypes: true }, later((err, entries) => {
  assert.ifError(err);
  const sub = entries.find((e) => e.name === 'sub');
  assert.ok(sub.isDirectory() && !sub.isFile());
  assert.ok(entries.find((e) => e.name === 'hello.txt').isFile());
}));
fs.realpath(at('lib/helper.js'), later((err, p) => {
  assert.ifError(err);
  assert.strictEqual(p, at('lib/helper.js'));
}));
fs.exists(at('data/hello.txt'), later((exists) => assert.strictEqual(exists, true)));
fs.readFile(Buffer.from(at('real.txt')), 'utf8', later((err, text) => {
  assert.ifError(err);
  assert.strictEqual(text, 'real file\n');
}));

// Streams over the resource region: whole resources, a range inside one, an empty one.
function collect(stream, expected) {
  const chunks = [];
  stream.on('data', (chunk) => chunks.push(chunk));
  stream.on('end', later(() => assert.strictEqual(chunks.join(''), expected)));
}
collect(fs.createReadStream(at('data/hello.txt')), hello);
collect(fs.createReadStream('data/hello.txt', { start: 6, end: 13 }), 'resource');
collect(fs.createReadStream('data/hello.txt', { start: 6, end: 1000 }), 'resource\n');
collect(fs.createReadStream('data/hello.txt', { start: -3, end: 4 }), 'hello');
assert.throws(() => fs.createReadStream('data/hello.txt', { start: 5, end: 2 }),
              { code: 'ERR_OUT_OF_RANGE' });
// Fractional positions are refused, not turned into a range outside the resource.
assert.throws(() => fs.createReadStream('data/hello.txt', { start: 1.5 }),
              { code: 'ERR_OUT_OF_RANGE', message: /"start"/ });
collect(fs.createReadStream(at('data/empty.txt')), '');
collect(fs.createReadStream(at('real.txt'), 'utf8'), 'real file\n');
// A start far past the resource reads nothing; a range the stream refuses is told in the
// caller's numbers, never in positions of the executable.
collect(fs.createReadStream('data/hello.txt', { start: Number.MAX_SAFE_INTEGER }), '');
assert.throws(() => fs.createReadStream('data/hello.txt', { start: 2 ** 53 - 1, end: 2 }),
              { code: 'ERR_OUT_OF_RANGE', message: /Received \{start: 9007199254740991, end: 2\}$/ });

// A file resource named as a directory ('hello.txt/') is not a directory, as on disk.
for (const p of ['data/hello.txt/', at('data/hello.txt') + '/', './data/hello.txt/.']) {
  const refused = (syscall) => ({
    code: 'ENOTDIR', errno: -20, syscall, path: p,
    message: `ENOTDIR: not a directory, ${syscall} '${p}'`,
  });
  assert.throws(() => fs.readFileSync(p), refused('open'));
  assert.throws(() => fs.statSync(p), refused('stat'));
  assert.ok(!fs.existsSync(p), p);
  const is = (expected) => later((err) => assert.throws(() => { throw err; }, expected));
  fs.readFile(p, 'utf8', is(refused('open')));
  fs.stat(p, is(refused('stat')));
  fs.createReadStream(p).on('error', is(refused('open')));
}

// Keys were fixed at the first virtual access: a later change of directory moves nothing, and
// a relative path is taken from the new directory, also when it reads as a stored key.
process.chdir(at('realdir'));
assert.strictEqual(fs.readFileSync(path.join(D, 'data/hello.txt'), 'utf8'), hello);
assert.ok(fs.existsSync('inner.txt'));
for (const p of ['data/hello.txt', './data/hello.txt']) {
  assert.ok(!fs.existsSync(p), p);
  assert.throws(() => fs.readFileSync(p), { code: 'ENOENT' }, p);
  assert.throws(() => fs.statSync(p), { code: 'ENOENT' }, p);
}
