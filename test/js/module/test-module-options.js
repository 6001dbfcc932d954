'use strict';
// The loader's options, read once when it is evaluated: preserved symbolic links for modules
// and for the main module, worker_threads as a built-in, and .mjs files under ES modules.
const assert = require('assert');
const loadLoader = require('./loader-setup.js');
const Module = loadLoader({
  config: { preserveSymlinks: true, preserveSymlinksMain: true, experimentalWorker: true,
            experimentalModules: true },
  builtins: ['fs', 'worker_threads'],
});
const { tree } = loadLoader;
const helpers = harness.requireBuiltin('internal/modules/cjs/helpers');

// The path cache does not tell main from other modules, so the main cases use links of their own.
tree.set({ '/real/m.js': '', '/real/n.js': '', '/real/d/index.js': '', '/x.js': '' },
         { '/l/m.js': '/real/m.js', '/l/n.js': '/real/n.js', '/l/d': '/real/d',
           '/k/m.js': '/real/m.js', '/k/n.js': '/real/n.js', '/k/d': '/real/d' });
const parent = Object.assign(new Module('/x.js', null), { filename: '/x.js', paths: [] });

// [request, isMain, expected]: the main module keeps its link only on an exact hit.
for (const [request, isMain, expected] of [
  ['/l/m.js', false, '/l/m.js'],
  ['/l/n', false, '/l/n.js'],
  ['/l/d', false, '/l/d/index.js'],
  ['/k/m.js', true, '/k/m.js'],
  ['/k/n', true, '/real/n.js'],
  ['/k/d', true, '/real/d/index.js'],
]) {
  assert.strictEqual(Module._resolveFilename(request, isMain ? null : parent, isMain), expected,
                     `${request} ${isMain}`);
}

assert.deepStrictEqual(Module.builtinModules, ['fs', 'worker_threads']);
assert.ok(helpers.builtinLibs.includes('worker_threads'));
assert.deepStrictEqual(helpers.builtinLibs, helpers.builtinLibs.slice().sort());

assert.deepStrictEqual(Object.keys(Module._extensions), ['.js', '.json', '.zelk', '.mjs']);
tree.set({ '/e/a.mjs': 'export default 1;', '/x.js': '' });
assert.throws(() => parent.require('/e/a.mjs'), (err) => {
  assert.strictEqual(err.code, 'ERR_REQUIRE_ESM');
  assert.strictEqual(err.message, 'Must use import to load ES Module: /e/a.mjs');
  return true;
});
