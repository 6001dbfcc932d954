// Flags:
'use strict';
// Resolution over real files: extensions, folders, package mains, zelk_modules folders, the
// global folders, built-in ids and symbolic links.
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const Module = require('module');
const { root, at, write, parentAt } = require('./files.js');

// The test body is the main module, so the loader's stat cache is on throughout: every folder
// a lookup passes is made before the first lookup.
write({ '/gp/.keep': '', '/gq/.keep': '', '/h/.zelk_libraries/.keep': '', '/zelk_modules/.keep': '' });

// The global folders are computed from the environment.
process.env.HOME = at('/h');
process.env.ZELK_PATH = `${at('/gp')}::${at('/gq')}`;
Module._initPaths();
const warnings = [];
process.on('warning', (w) => warnings.push(w));

// The global folders, in order.
assert.deepStrictEqual(Module.globalPaths,
                       [at('/gp'), at('/gq'), at('/h/.zelk_modules'), at('/h/.zelk_libraries'),
                        path.resolve(process.execPath, '..', '..', 'lib', 'zelk')]);

// Module folders: one per ancestor, never inside a zelk_modules segment.
for (const [from, expected] of [
  ['/', ['/zelk_modules']],
  ['/a/b', ['/a/b/zelk_modules', '/a/zelk_modules', '/zelk_modules']],
  ['/a/zelk_modules', ['/a/zelk_modules', '/zelk_modules']],
  ['/x/zelk_modules/y', ['/x/zelk_modules/y/zelk_modules', '/x/zelk_modules', '/zelk_modules']],
  ['/x/my_zelk_modules', ['/x/my_zelk_modules/zelk_modules', '/x/zelk_modules', '/zelk_modules']],
  ['/x/zelk_modulesx/', ['/x/zelk_modulesx/zelk_modules', '/x/zelk_modules', '/zelk_modules']],
  ['rel', [at('/rel/zelk_modules'), ...Module._zelkModulePaths(root)]],
]) {
  assert.deepStrictEqual(Module._zelkModulePaths(from), expected, from);
}

// Each case has a root of its own, so the loader's caches cannot carry over between cases.
// [what, files (under the root), links, parent file (under the root) or null, request, expected]
// where expected is a path under the root, an absolute path, or { error: code }.
const notFound = { error: 'MODULE_NOT_FOUND' };
const cases = [
  ['.js added', { 'a.js': '' }, {}, 'main.js', './a', 'a.js'],
  ['exact name first', { a: '', 'a.js': '' }, {}, 'main.js', './a', 'a'],
  ['.json', { 'a.json': '{}' }, {}, 'main.js', './a', 'a.json'],
  ['.zelk', { 'a.zelk': '' }, {}, 'main.js', './a', 'a.zelk'],
  ['.js before .json', { 'a.json': '{}', 'a.js': '' }, {}, 'main.js', './a', 'a.js'],
  ['.json before .zelk', { 'a.zelk': '', 'a.json': '{}' }, {}, 'main.js', './a', 'a.json'],
  ['file before folder', { 'a.zelk': '', 'a/index.js': '' }, {}, 'main.js', './a', 'a.zelk'],
  ['a folder named a.js is no file', { 'a.js/index.js': '', 'a.json': '{}' }, {}, 'main.js', './a',
   'a.json'],
  ['folder index.js', { 'a/index.js': '' }, {}, 'main.js', './a', 'a/index.js'],
  ['folder index.zelk', { 'a/index.zelk': '' }, {}, 'main.js', './a', 'a/index.zelk'],
  ['package main', { 'a/package.json': '{"main": "lib/m"}', 'a/lib/m.js': '', 'a/index.js': '' },
   {}, 'main.js', './a', 'a/lib/m.js'],
  ['package main exact', { 'a/package.json': '{"main": "m.txt"}', 'a/m.txt': '' }, {}, 'main.js',
   './a', 'a/m.txt'],
  ['package main folder', { 'a/package.json': '{"main": "./lib"}', 'a/lib/index.json': '{}' }, {},
   'main.js', './a', 'a/lib/index.json'],
  ['package main missing', { 'a/package.json': '{"main": "gone.js"}', 'a/index.js': '' }, {},
   'main.js', './a', 'a/index.js'],
  ['package without main', { 'a/package.json': '{"name": "a"}', 'a/index.js': '' }, {}, 'main.js',
   './a', 'a/index.js'],
  ['package.json with BOM', { 'a/package.json': '\uFEFF{"main": "m.js"}', 'a/m.js': '' }, {},
   'main.js', './a', 'a/m.js'],
  ['trailing slash skips files', { 'a.js': '', 'a/index.js': '' }, {}, 'main.js', './a/',
   'a/index.js'],
  ['trailing slash without folder', { 'a.js': '' }, {}, 'main.js', './a/', notFound],
  ['"." is the own folder', { 'p/index.js': '', 'p/x.js': '' }, {}, 'p/x.js', '.', 'p/index.js'],
  ['".." is the parent folder', { 'p/index.js': '', 'p/s/x.js': '' }, {}, 'p/s/x.js', '..',
   'p/index.js'],
  ['"./b/.." is a folder', { 'index.js': '', 'b/x.js': '' }, {}, 'main.js', './b/..', 'index.js'],
  ['parent-relative', { 'lib/u.js': '', 'src/x.js': '' }, {}, 'src/x.js', '../lib/u', 'lib/u.js'],
  ['absolute', { 'abs/q.json': '[]' }, {}, 'main.js', '<root>/abs/q', 'abs/q.json'],
  ['zelk_modules', { 'app/zelk_modules/lib/index.js': '' }, {}, 'app/src/x.js', 'lib',
   'app/zelk_modules/lib/index.js'],
  ['nearest zelk_modules first', { 'app/zelk_modules/lib.js': '', 'zelk_modules/lib.js': '' }, {},
   'app/x.js', 'lib', 'app/zelk_modules/lib.js'],
  ['farther zelk_modules', { 'zelk_modules/lib.js': '', 'app/zelk_modules/other.js': '' }, {},
   'app/x.js', 'lib', 'zelk_modules/lib.js'],
  ['package in zelk_modules', { 'zelk_modules/p/package.json': '{"main":"d/e.js"}',
                                'zelk_modules/p/d/e.js': '' }, {}, 'x.js', 'p',
   'zelk_modules/p/d/e.js'],
  ['package file inside', { 'zelk_modules/p/sub/f.js': '' }, {}, 'x.js', 'p/sub/f',
   'zelk_modules/p/sub/f.js'],
  ['not relative without folders', { 'lib.js': '' }, {}, 'x.js', 'lib', notFound],
  ['".x" is not relative', { '.x.js': '' }, {}, 'x.js', '.x', notFound],
  ['global folder', { '/gq/g.js': '' }, {}, 'x.js', 'g', '/gq/g.js'],
  ['home folder', { '/h/.zelk_libraries/hl/index.js': '' }, {}, 'x.js', 'hl',
   '/h/.zelk_libraries/hl/index.js'],
  ['built-in over a file beside', { 'fs.js': '' }, {}, 'x.js', 'fs', 'fs'],
  ['./fs is the file', { 'fs.js': '' }, {}, 'x.js', './fs', 'fs.js'],
  ['internal ids are not built-ins', { 'zelk_modules/internal/errors.js': '' }, {}, 'x.js',
   'internal/errors', 'zelk_modules/internal/errors.js'],
  ['worker_threads off', {}, {}, 'x.js', 'worker_threads', notFound],
  ['symlink followed', { 'real/t.js': '' }, { 'l.js': 'real/t.js' }, 'x.js', './l', 'real/t.js'],
  ['symlinked folder', { 'real/index.js': '' }, { d: 'real' }, 'x.js', './d', 'real/index.js'],
  ['missing', {}, {}, 'x.js', './nope', notFound],
  ['payload: working directory', { '/w.js': '' }, {}, null, './w', '/w.js'],
  ['payload: working directory folders', { '/zelk_modules/w1.js': '' }, {}, null, './w1',
   '/zelk_modules/w1.js'],
  ['payload: global folders', { '/gp/w2.js': '' }, {}, null, './w2', '/gp/w2.js'],
];

cases.forEach(([what, files, links, from, request, expected], i) => {
  const abs = (p) => (p.startsWith('/') ? p : `/c${i}/${p}`);
  const absFiles = { [abs('main.js')]: '' };
  for (const [p, text] of Object.entries(files)) absFiles[abs(p)] = text;
  const absLinks = {};
  for (const [p, target] of Object.entries(links)) absLinks[abs(p)] = abs(target);
  write(absFiles, absLinks);

  // The payload's module has no file name: its requests resolve against the working directory.
  const parent = from === null ? new Module(process.execPath, null) : parentAt(Module, abs(from));
  const req = request.replace('<root>/', `${at(`/c${i}`)}/`);
  if (expected.error) {
    assert.throws(() => Module._resolveFilename(req, parent, false), (err) => {
      assert.strictEqual(err.code, expected.error, what);
      assert.strictEqual(err.message, `Cannot find module '${req}'`, what);
      return true;
    }, what);
  } else {
    const want = expected === 'fs' ? 'fs' : at(abs(expected));
    assert.strictEqual(Module._resolveFilename(req, parent, false), want, what);
  }
});

// A broken package.json that mentions "main" is an error; one that does not is never parsed.
{
  write({ '/bad/a/package.json': '{"main": oops', '/bad/b/package.json': '{oops',
          '/bad/b/index.js': '', '/bad/x.js': '' });
  const parent = parentAt(Module, '/bad/x.js', []);
  assert.throws(() => Module._resolveFilename('./a', parent), (err) => {
    assert.ok(err instanceof SyntaxError);
    assert.strictEqual(err.path, at('/bad/a/package.json'));
    assert.ok(err.message.startsWith(`Error parsing ${at('/bad/a/package.json')}: `), err.message);
    return true;
  });
  assert.strictEqual(Module._resolveFilename('./b', parent), at('/bad/b/index.js'));
}

// A search result is cached per request and folders: a file removed since is still found.
{
  write({ '/pc/a.js': '', '/pc/x.js': '' });
  const parent = parentAt(Module, '/pc/x.js', []);
  assert.strictEqual(Module._resolveFilename('./a', parent), at('/pc/a.js'));
  fs.unlinkSync(at('/pc/a.js'));
  assert.strictEqual(Module._resolveFilename('./a', parent), at('/pc/a.js'));
  assert.strictEqual(Module._pathCache[`./a\x00${at('/pc')}`], at('/pc/a.js'));
}

// require.resolve and require.resolve.paths, through a module's require function.
{
  write({ '/r/app/x.js': '', '/p/zelk_modules/dep/index.js': '', '/p/own.js': '' });
  const mod = parentAt(Module, '/r/app/x.js');
  mod._compile('module.exports = require;', mod.filename);
  const require = mod.exports;
  const p = at('/p');
  assert.strictEqual(require.resolve('./x'), at('/r/app/x.js'));
  assert.strictEqual(require.resolve('fs'), 'fs');
  assert.throws(() => require.resolve('dep'), { code: 'MODULE_NOT_FOUND' });
  assert.strictEqual(require.resolve('dep', { paths: [p] }), at('/p/zelk_modules/dep/index.js'));
  assert.strictEqual(require.resolve('./own', { paths: [p] }), at('/p/own.js'));

  // The search list for the option paths: each folder, then its module folders, each once.
  const findPath = Module._findPath;
  let searched;
  Module._findPath = (request, paths, isMain) => {
    searched = paths;
    return findPath(request, paths, isMain);
  };
  try {
    require.resolve('dep', { paths: [p, at('/p/q')] });
  } finally {
    Module._findPath = findPath;
  }
  assert.deepStrictEqual(searched, [p, ...Module._zelkModulePaths(p), ...Module.globalPaths,
                                    at('/p/q'), at('/p/q/zelk_modules')]);

  assert.strictEqual(require.resolve.paths('fs'), null);
  assert.deepStrictEqual(require.resolve.paths('./y'), [at('/r/app')]);
  assert.deepStrictEqual(require.resolve.paths('dep'), [...mod.paths, ...Module.globalPaths]);
  assert.deepStrictEqual(require.resolve.paths('.'),
                         [at('/r/app'), ...mod.paths, ...Module.globalPaths]);
  assert.deepStrictEqual(Module.globalPaths.length, 5, 'the global folders are left alone');
  for (const bad of [5, undefined, null]) {
    assert.throws(() => require.resolve(bad), { code: 'ERR_INVALID_ARG_TYPE', message: /"request"/ });
    assert.throws(() => require.resolve.paths(bad), { code: 'ERR_INVALID_ARG_TYPE' });
  }
}

// Lookup folders: a parent without paths gets an empty list stored (no global folders), and the
// legacy two-element form with the relative id.
{
  const bare = new Module('bare', null);
  bare.filename = '/z/bare.js';
  assert.strictEqual(Module._resolveLookupPaths('x', bare, true), null);
  assert.deepStrictEqual(bare.paths, []);
  // Now that it has (empty) paths, the global folders follow; "." puts its folder in front of a
  // new list, never into a stored one.
  assert.deepStrictEqual(Module._resolveLookupPaths('.', bare, true), ['/z', ...Module.globalPaths]);
  assert.deepStrictEqual(bare.paths, []);
  const fresh = Object.assign(new Module('fresh', null), { filename: '/f/x.js' });
  assert.deepStrictEqual(Module._resolveLookupPaths('.', fresh, true), ['/f']);
  assert.deepStrictEqual(fresh.paths, []);
  assert.deepStrictEqual(Module._resolveLookupPaths('fs', bare, false), ['fs', []]);

  const index = Object.assign(new Module('/m/index.js', null), { filename: '/m/index.js' });
  assert.deepStrictEqual(Module._resolveLookupPaths('./y', index, false), ['/m/index.js/y', ['/m']]);
  const notIndex = Object.assign(new Module('/m/index.test.js', null),
                                 { filename: '/m/index.test.js' });
  assert.deepStrictEqual(Module._resolveLookupPaths('./y', notIndex, false), ['/m/y', ['/m']]);
}

// require('.') found outside the parent's own folder warns once.
{
  write({ '/w/s/zelk_modules/index.js': '', '/w/s/x.js': '', '/w/t/zelk_modules/index.js': '' });
  for (const dir of ['/w/s', '/w/t']) {
    const parent = parentAt(Module, `${dir}/x.js`);
    assert.strictEqual(Module._resolveFilename('.', parent), at(`${dir}/zelk_modules/index.js`));
  }
  setImmediate(() => {
    const dep = warnings.filter((w) => w.message.includes("require('.')"));
    assert.strictEqual(dep.length, 1);
  });
}
