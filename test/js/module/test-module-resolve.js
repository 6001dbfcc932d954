'use strict';
// Resolution over in-memory trees: extensions, folders, package mains, zelk_modules folders,
// the global folders, built-in ids and symbolic links.
const assert = require('assert');
const loadLoader = require('./loader-setup.js');
const Module = loadLoader({ env: { HOME: '/h', ZELK_PATH: '/gp::/gq' } });
const { tree } = loadLoader;

// The global folders, in order.
assert.deepStrictEqual(Module.globalPaths,
                       ['/gp', '/gq', '/h/.zelk_modules', '/h/.zelk_libraries', '/opt/zelk/lib/zelk']);

// Module folders: one per ancestor, never inside a zelk_modules segment.
for (const [from, expected] of [
  ['/', ['/zelk_modules']],
  ['/a/b', ['/a/b/zelk_modules', '/a/zelk_modules', '/zelk_modules']],
  ['/a/zelk_modules', ['/a/zelk_modules', '/zelk_modules']],
  ['/x/zelk_modules/y', ['/x/zelk_modules/y/zelk_modules', '/x/zelk_modules', '/zelk_modules']],
  ['/x/my_zelk_modules', ['/x/my_zelk_modules/zelk_modules', '/x/zelk_modules', '/zelk_modules']],
  ['/x/zelk_modulesx/', ['/x/zelk_modulesx/zelk_modules', '/x/zelk_modules', '/zelk_modules']],
  ['rel', ['/cwd/rel/zelk_modules', '/cwd/zelk_modules', '/zelk_modules']],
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
  ['absolute', { 'abs/q.json': '[]' }, {}, 'main.js', '/c?/abs/q', 'abs/q.json'],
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
  ['payload: working directory', { '/cwd/w.js': '' }, {}, null, './w', '/cwd/w.js'],
  ['payload: working directory folders', { '/cwd/zelk_modules/w1.js': '' }, {}, null, './w1',
   '/cwd/zelk_modules/w1.js'],
  ['payload: global folders', { '/gp/w2.js': '' }, {}, null, './w2', '/gp/w2.js'],
];

cases.forEach(([what, files, links, from, request, expected], i) => {
  const root = `/c${i}`;
  const abs = (p) => (p.startsWith('/') ? p : `${root}/${p}`);
  const absFiles = {};
  for (const [p, text] of Object.entries(files)) absFiles[abs(p)] = text;
  absFiles[abs('main.js')] = '';
  const absLinks = {};
  for (const [p, target] of Object.entries(links)) absLinks[abs(p)] = abs(target);
  tree.set(absFiles, absLinks);

  const parent = new Module(from === null ? process.execPath : abs(from), null);
  if (from !== null) {
    parent.filename = abs(from);
    parent.paths = Module._zelkModulePaths(abs(from).replace(/\/[^/]*$/, ''));
  }
  const req = request.replace('/c?/', `${root}/`);
  if (expected.error) {
    assert.throws(() => Module._resolveFilename(req, parent, false), (err) => {
      assert.strictEqual(err.code, expected.error, what);
      assert.strictEqual(err.message, `Cannot find module '${req}'`, what);
      return true;
    }, what);
  } else {
    const want = expected === 'fs' ? 'fs' : abs(expected);
    assert.strictEqual(Module._resolveFilename(req, parent, false), want, what);
  }
});

// Real paths are taken with the loader's shared cache.
assert.ok(tree.realpathOptions.length > 0);
for (const options of tree.realpathOptions) assert.ok(options[tree.realpathCacheKey] instanceof Map);
assert.strictEqual(new Set(tree.realpathOptions.map((o) => o[tree.realpathCacheKey])).size, 1);

// A broken package.json that mentions "main" is an error; one that does not is never parsed.
{
  tree.set({ '/bad/a/package.json': '{"main": oops', '/bad/b/package.json': '{oops',
             '/bad/b/index.js': '', '/bad/x.js': '' });
  const parent = Object.assign(new Module('/bad/x.js', null), { filename: '/bad/x.js', paths: [] });
  assert.throws(() => Module._resolveFilename('./a', parent), (err) => {
    assert.ok(err instanceof SyntaxError);
    assert.strictEqual(err.path, '/bad/a/package.json');
    assert.ok(err.message.startsWith('Error parsing /bad/a/package.json: '), err.message);
    return true;
  });
  assert.strictEqual(Module._resolveFilename('./b', parent), '/bad/b/index.js');
}

// A search result is cached per request and folders: the file system is not asked again.
{
  tree.set({ '/pc/a.js': '', '/pc/x.js': '' });
  const parent = Object.assign(new Module('/pc/x.js', null), { filename: '/pc/x.js', paths: [] });
  assert.strictEqual(Module._resolveFilename('./a', parent), '/pc/a.js');
  tree.set({});
  const before = tree.stats.length;
  assert.strictEqual(Module._resolveFilename('./a', parent), '/pc/a.js');
  assert.strictEqual(tree.stats.length, before);
  assert.strictEqual(Module._pathCache['./a\x00/pc'], '/pc/a.js');
}

// require.resolve and require.resolve.paths, through a module's require function.
{
  const { makeRequireFunction } = harness.requireBuiltin('internal/modules/cjs/helpers');
  tree.set({ '/r/app/x.js': '', '/p/zelk_modules/dep/index.js': '', '/p/own.js': '' });
  const mod = Object.assign(new Module('/r/app/x.js', null),
                            { filename: '/r/app/x.js', paths: Module._zelkModulePaths('/r/app') });
  const require = makeRequireFunction(mod);
  assert.strictEqual(require.resolve('./x'), '/r/app/x.js');
  assert.strictEqual(require.resolve('fs'), 'fs');
  assert.throws(() => require.resolve('dep'), { code: 'MODULE_NOT_FOUND' });
  assert.strictEqual(require.resolve('dep', { paths: ['/p'] }), '/p/zelk_modules/dep/index.js');
  assert.strictEqual(require.resolve('./own', { paths: ['/p'] }), '/p/own.js');

  // The search list for the option paths: each folder, then its module folders, each once.
  const findPath = Module._findPath;
  let searched;
  Module._findPath = (request, paths, isMain) => { searched = paths; return findPath(request, paths, isMain); };
  try {
    require.resolve('dep', { paths: ['/p', '/p/q'] });
  } finally {
    Module._findPath = findPath;
  }
  assert.deepStrictEqual(searched, ['/p', '/p/zelk_modules', '/zelk_modules', ...Module.globalPaths,
                                    '/p/q', '/p/q/zelk_modules']);

  assert.strictEqual(require.resolve.paths('fs'), null);
  assert.deepStrictEqual(require.resolve.paths('./y'), ['/r/app']);
  assert.deepStrictEqual(require.resolve.paths('dep'),
                         ['/r/app/zelk_modules', '/r/zelk_modules', '/zelk_modules',
                          ...Module.globalPaths]);
  assert.deepStrictEqual(require.resolve.paths('.'),
                         ['/r/app', '/r/app/zelk_modules', '/r/zelk_modules', '/zelk_modules',
                          ...Module.globalPaths]);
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
  tree.set({ '/w/s/zelk_modules/index.js': '', '/w/s/x.js': '', '/w/t/zelk_modules/index.js': '' });
  for (const dir of ['/w/s', '/w/t']) {
    const parent = Object.assign(new Module(`${dir}/x.js`, null),
                                 { filename: `${dir}/x.js`, paths: Module._zelkModulePaths(dir) });
    assert.strictEqual(Module._resolveFilename('.', parent), `${dir}/zelk_modules/index.js`);
  }
  const dep = harness.warnings.filter((w) => w.message.includes("require('.')"));
  assert.strictEqual(dep.length, 1);
}
