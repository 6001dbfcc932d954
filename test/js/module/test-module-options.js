// Flags: --preserve-symlinks --preserve-symlinks-main
'use strict';
// The loader's symbolic-link options, read once when it is evaluated: links kept for modules,
// and for the main module only on an exact hit.
const assert = require('assert');
const Module = require('module');
const { at, write, parentAt } = require('./files.js');

// The path cache does not tell main from other modules, so the main cases use links of their own.
write({ '/real/m.js': '', '/real/n.js': '', '/real/d/index.js': '', '/x.js': '' },
      { '/l/m.js': '/real/m.js', '/l/n.js': '/real/n.js', '/l/d': '/real/d',
        '/k/m.js': '/real/m.js', '/k/n.js': '/real/n.js', '/k/d': '/real/d' });
const parent = parentAt(Module, '/x.js', []);

// [request, isMain, expected]
for (const [request, isMain, expected] of [
  ['/l/m.js', false, '/l/m.js'],
  ['/l/n', false, '/l/n.js'],
  ['/l/d', false, '/l/d/index.js'],
  ['/k/m.js', true, '/k/m.js'],
  ['/k/n', true, '/real/n.js'],
  ['/k/d', true, '/real/d/index.js'],
]) {
  assert.strictEqual(Module._resolveFilename(at(request), isMain ? null : parent, isMain),
                     at(expected), `${request} ${isMain}`);
}
