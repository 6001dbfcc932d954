'use strict';
// Loading, compiling and caching modules over an in-memory tree.
const assert = require('assert');
const loadLoader = require('./loader-setup.js');
const Module = loadLoader();
const { tree } = loadLoader;
const helpers = harness.requireBuiltin('internal/modules/cjs/helpers');

assert.strictEqual(harness.requireBuiltin('module'), Module);
assert.strictEqual(Module.Module, Module);

// The wrapper: no line break in the head, so only the first line's columns shift.
assert.deepStrictEqual(Module.wrapper, ['(function (exports, require, module, __filename, __dirname) { ',
                                        '\n});']);
assert.strictEqual(Module.wrapper[0].length, 62);
assert.strictEqual(Module.wrap('x'), `${Module.wrapper[0]}x\n});`);

// Built-in ids: table order, internal ones left out, frozen.
assert.deepStrictEqual(Module.builtinModules, ['fs', 'path', 'events', 'vm', 'module']);
assert.ok(Object.isFrozen(Module.builtinModules));
assert.deepStrictEqual(Object.keys(Module._extensions), ['.js', '.json', '.zelk']);

// A main module and its tree: wrapper arguments, this, ids, parents, children, the require
// function's properties, JSON, addons and byte-order marks.
tree.set({
  '/app/main.js': [
    "'use strict';",
    'exports.self = this === exports;',
    'exports.args = [__filename, __dirname, typeof require, module.id, require.main === module];',
    "exports.dep = require('./dep');",
    "exports.data = require('./data.json');",
    "exports.addon = require('./native');",
    'exports.children = module.children.map((m) => m.id);',
    'exports.requireProps = [require.cache === module.constructor._cache,',
    '                        require.extensions === module.constructor._extensions];',
  ].join('\n'),
  '/app/dep.js': '\uFEFFmodule.exports = { parent: module.parent.id, loaded: module.parent.loaded };',
  '/app/data.json': '\uFEFF{"n": 1}',
  '/app/native.zelk': '',
});
process.argv[1] = '/app/main';
const ticksBefore = loadLoader.ticks;
Module.runMain();
assert.strictEqual(loadLoader.ticks, ticksBefore + 1, 'ticks drained after the main module');
const main = process.mainModule;
assert.strictEqual(main.id, '.');
assert.strictEqual(main.filename, '/app/main.js');
assert.strictEqual(main.loaded, true);
assert.deepStrictEqual(main.paths, ['/app/zelk_modules', '/zelk_modules']);
assert.deepStrictEqual(main.exports, {
  self: true,
  args: ['/app/main.js', '/app', 'function', '.', true],
  dep: { parent: '.', loaded: false },
  data: { n: 1 },
  addon: { addon: '/app/native.zelk' },
  children: ['/app/dep.js', '/app/data.json', '/app/native.zelk'],
  requireProps: [true, true],
});
assert.strictEqual(Module._cache['/app/main.js'], main);
assert.strictEqual(Module._cache['/app/dep.js'].parent, main);

// Requiring again returns the cached exports and does not add the child twice.
const mainRequire = helpers.makeRequireFunction(main);
assert.strictEqual(mainRequire('./dep'), main.exports.dep);
assert.strictEqual(main.children.length, 3);

// Argument checks of require.
for (const [id, code, name] of [[5, 'ERR_INVALID_ARG_TYPE', '"id"'], [undefined, 'ERR_INVALID_ARG_TYPE', '"id"'],
                                ['', 'ERR_INVALID_ARG_VALUE', "'id'"]]) {
  assert.throws(() => mainRequire(id), (err) => {
    assert.strictEqual(err.code, code);
    assert.ok(err.message.includes(name), err.message);
    return true;
  });
}
assert.strictEqual(helpers.requireDepth, 0, 'depth restored after a throwing require');

// Cache entries an application makes win without the file being read, built-in ids too.
{
  tree.set({ '/app/x.js': 'throw new Error("must not be read");' });
  const fake = { exports: { fake: true } };
  Module._cache['/app/x.js'] = fake;
  Module._cache.fs = { exports: 'not fs' };
  assert.strictEqual(mainRequire('/app/x.js'), fake.exports);
  assert.strictEqual(main.children[main.children.length - 1], fake);
  assert.strictEqual(mainRequire('fs'), 'not fs');
  delete Module._cache.fs;
  assert.strictEqual(mainRequire('path'), harness.requireBuiltin('path'));
}

// JSON errors name the file; a module loaded twice through load is an assertion error.
tree.set({ '/j/bad.json': '{"a": ', '/j/x.js': '' });
assert.throws(() => mainRequire('/j/bad.json'), (err) => {
  assert.ok(err instanceof SyntaxError);
  assert.ok(err.message.startsWith('/j/bad.json: '), err.message);
  return true;
});
assert.strictEqual(Module._cache['/j/bad.json'], undefined);
{
  const m = new Module('/j/x.js', null);
  m.load('/j/x.js');
  assert.throws(() => m.load('/j/x.js'), { code: 'ERR_ASSERTION' });
}

// Unknown extensions load as JavaScript; handlers an application adds are tried after the
// built-in ones.
tree.set({ '/e/a.txt': 'module.exports = "text";', '/e/b.yml': 'yml', '/e/b.json': '"json"' });
assert.strictEqual(mainRequire('/e/a.txt'), 'text');
Module._extensions['.yml'] = (module, filename) => { module.exports = `yml:${filename}`; };
assert.strictEqual(mainRequire('/e/b'), 'json');
assert.strictEqual(mainRequire('/e/b.yml'), 'yml:/e/b.yml');
delete Module._extensions['.yml'];

// "#!" lines: emptied with their line break kept; alone they compile as empty.
assert.strictEqual(helpers.stripShebang('#!/bin/zelk\nx'), '\nx');
assert.strictEqual(helpers.stripShebang('#!/bin/zelk\r\nx'), '\r\nx');
assert.strictEqual(helpers.stripShebang('#!'), '');
assert.strictEqual(helpers.stripShebang('#!/bin/zelk'), '');
assert.strictEqual(helpers.stripShebang(' #!x'), ' #!x');
assert.strictEqual(helpers.stripBOM('\uFEFFa\uFEFF'), 'a\uFEFF');
tree.set({ '/s/line.js': '#!/usr/bin/env zelk\nmodule.exports = new Error().lineNumber;',
           '/s/only.js': '#!' });
assert.strictEqual(mainRequire('/s/line.js'), 2);
assert.deepStrictEqual(mainRequire('/s/only.js'), {});

// Compiling goes through vm.runInThisContext with the file name, and reads Module.wrap anew.
{
  const calls = loadLoader.contextify.calls;
  const made = calls.filter((c) => c[0] === 'new' && c[2] === '/s/line.js').pop();
  assert.deepStrictEqual(made.slice(2, 4), ['/s/line.js', 0]);
  assert.deepStrictEqual(calls[calls.indexOf(made) + 1], ['runInThisContext', -1, true, false]);
  const wrap = Module.wrap;
  Module.wrap = (script) => wrap(`var injected = 7; ${script}`);
  tree.set({ '/w/a.js': 'module.exports = injected;' });
  try {
    assert.strictEqual(mainRequire('/w/a.js'), 7);
  } finally {
    Module.wrap = wrap;
  }
}

// Circular requires see the partly filled exports; a module that throws stays in its parent's
// children, leaves the cache and loads afresh next time.
tree.set({
  '/c/a.js': "exports.early = 1; exports.b = require('./b'); exports.late = 2;",
  '/c/b.js': "const a = require('./a'); module.exports = { sawEarly: a.early, sawLate: a.late };",
  '/c/t.js': 'globalThis.throwCount = (globalThis.throwCount || 0) + 1;' +
             'if (globalThis.throwCount === 1) throw new Error("first load fails");' +
             'module.exports = globalThis.throwCount;',
});
assert.deepStrictEqual(mainRequire('/c/a.js').b, { sawEarly: 1, sawLate: undefined });
const childrenBefore = main.children.length;
assert.throws(() => mainRequire('/c/t.js'), /first load fails/);
assert.strictEqual(Module._cache['/c/t.js'], undefined);
assert.strictEqual(main.children.length, childrenBefore + 1);
assert.strictEqual(mainRequire('/c/t.js'), 2);

// The stat cache lives while a top-level compile runs: one stat per path for the tree it loads
// synchronously, none afterwards.
{
  tree.set({
    '/st/top.js': "require('./x'); require('../st/x'); require('./sub/y');",
    '/st/x.js': '',
    '/st/sub/y.js': "require('../x.js');",
  });
  const from = tree.stats.length;
  const top = new Module('/st/top.js', null);
  top.load('/st/top.js');
  const seen = tree.stats.slice(from);
  assert.strictEqual(seen.filter((p) => p === '/st').length, 1, seen.join(' '));
  assert.strictEqual(seen.filter((p) => p === '/st/x.js').length, 1, seen.join(' '));
}

// A top-level body that throws drops its stat cache at once, so what it saw does not linger
// for later resolutions.
{
  tree.set({ '/sc/top.js': "try { require('./late'); } catch (e) {} throw new Error('top failed');" });
  const top = new Module('/sc/top.js', null);
  assert.throws(() => top.load('/sc/top.js'), /top failed/);
  tree.set({ '/sc/late.js': 'module.exports = "arrived";' });
  assert.strictEqual(Module._load('/sc/late.js', null, false), 'arrived');
}

// Preloads: from the working directory's module folders, through the prototype's require.
{
  tree.set({ '/cwd/zelk_modules/pre.js': 'module.exports = module.parent.id;' });
  Module._preloadModules('pre');
  assert.strictEqual(Module._cache['/cwd/zelk_modules/pre.js'], undefined);
  Module._preloadModules(['pre']);
  const pre = Module._cache['/cwd/zelk_modules/pre.js'];
  assert.strictEqual(pre.exports, 'internal/preload');
  assert.deepStrictEqual(pre.parent.paths, ['/cwd/zelk_modules', '/zelk_modules']);

  const cwd = process.cwd;
  process.cwd = () => { throw Object.assign(new Error('gone'), { code: 'ENOENT' }); };
  try {
    tree.set({ '/abs/pre2.js': '' });
    Module._preloadModules(['/abs/pre2.js']);
    process.cwd = () => { throw Object.assign(new Error('other'), { code: 'EACCES' }); };
    assert.throws(() => Module._preloadModules(['/abs/pre2.js']), /other/);
  } finally {
    process.cwd = cwd;
  }
}

// Breaking on the first line of the main module hands its body to the inspector once.
{
  tree.set({ '/b/main.js': 'module.exports = __filename;', '/b/other.js': '' });
  process.argv[1] = '/b/main.js';
  process._breakFirstLine = true;
  new Module('/b/other.js', null).load('/b/other.js');
  assert.deepStrictEqual(loadLoader.paused, []);
  assert.strictEqual(process._breakFirstLine, true);
  const m = new Module('/b/main.js', null);
  m.load('/b/main.js');
  assert.strictEqual(m.exports, '/b/main.js');
  assert.deepStrictEqual(loadLoader.paused, ['/b/main.js']);
  assert.strictEqual('_breakFirstLine' in process, false);
}

// Built-ins as globals load on first use and can be reassigned.
{
  assert.strictEqual(helpers.builtinLibs.length, 33);
  assert.deepStrictEqual(helpers.builtinLibs.slice(12, 16), ['http2', 'https', 'inspector', 'net']);
  const object = {};
  helpers.addBuiltinLibsToObject(object);
  assert.deepStrictEqual(Object.keys(object), []);
  assert.strictEqual(object.path, harness.requireBuiltin('path'));
  assert.strictEqual(Object.getOwnPropertyDescriptor(object, 'path').enumerable, false);
  assert.strictEqual(object.path, harness.requireBuiltin('path'));
  object.path = 1;
  object.events = 2;
  assert.deepStrictEqual(Object.getOwnPropertyDescriptor(object, 'path'),
                         { value: 1, writable: true, enumerable: true, configurable: true });
  assert.strictEqual(object.events, 2);
}

// Module._debug warns once that it is deprecated.
{
  const before = harness.warnings.length;
  Module._debug('x');
  Module._debug('y');
  const warnings = harness.warnings.slice(before);
  assert.strictEqual(warnings.length, 1);
  assert.strictEqual(warnings[0].message, 'Module._debug is deprecated.');
}
