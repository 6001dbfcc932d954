'use strict';
// Loading, compiling and caching modules over real files.
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const Module = require('module');
const helpers = require('internal/modules/cjs/helpers');
const { root, at, write } = require('./files.js');

const warnings = [];
process.on('warning', (w) => warnings.push(w));
const dlopened = [];
process.dlopen = (module, filename) => {
  dlopened.push(filename);
  module.exports = { addon: filename };
};

assert.strictEqual(Module.Module, Module);

// The wrapper: no line break in the head, so only the first line's columns shift.
assert.deepStrictEqual(Module.wrapper, ['(function (exports, require, module, __filename, __dirname) { ',
                                        '\n});']);
assert.strictEqual(Module.wrapper[0].length, 62);
assert.strictEqual(Module.wrap('x'), `${Module.wrapper[0]}x\n});`);

// Built-in ids, frozen.
assert.ok(Module.builtinModules.includes('fs') && Module.builtinModules.includes('module'));
assert.ok(Object.isFrozen(Module.builtinModules));
assert.deepStrictEqual(Object.keys(Module._extensions), ['.js', '.json', '.zelk']);

// A main module and its tree: wrapper arguments, this, ids, parents, children, the require
// function's properties, JSON, addons and byte-order marks.
write({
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
Module._load(at('/app/main'), null, true);
const main = process.mainModule;
assert.strictEqual(main.id, '.');
assert.strictEqual(main.filename, at('/app/main.js'));
assert.strictEqual(main.loaded, true);
assert.deepStrictEqual(main.paths, Module._zelkModulePaths(at('/app')));
assert.deepStrictEqual(main.exports, {
  self: true,
  args: [at('/app/main.js'), at('/app'), 'function', '.', true],
  dep: { parent: '.', loaded: false },
  data: { n: 1 },
  addon: { addon: at('/app/native.zelk') },
  children: [at('/app/dep.js'), at('/app/data.json'), at('/app/native.zelk')],
  requireProps: [true, true],
});
assert.deepStrictEqual(dlopened, [at('/app/native.zelk')]);
assert.strictEqual(Module._cache[at('/app/main.js')], main);
assert.strictEqual(Module._cache[at('/app/dep.js')].parent, main);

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
  write({ '/app/x.js': 'throw new Error("must not be read");' });
  const fake = { exports: { fake: true } };
  Module._cache[at('/app/x.js')] = fake;
  Module._cache.fs = { exports: 'not fs' };
  assert.strictEqual(mainRequire(at('/app/x.js')), fake.exports);
  assert.strictEqual(main.children[main.children.length - 1], fake);
  assert.strictEqual(mainRequire('fs'), 'not fs');
  delete Module._cache.fs;
  assert.strictEqual(mainRequire('path'), path);
}

// JSON errors name the file; a module loaded twice through load is an assertion error.
write({ '/j/bad.json': '{"a": ', '/j/x.js': '' });
assert.throws(() => mainRequire(at('/j/bad.json')), (err) => {
  assert.ok(err instanceof SyntaxError);
  assert.ok(err.message.startsWith(`${at('/j/bad.json')}: `), err.message);
  return true;
});
assert.strictEqual(Module._cache[at('/j/bad.json')], undefined);
{
  const m = new Module(at('/j/x.js'), null);
  m.load(at('/j/x.js'));
  assert.throws(() => m.load(at('/j/x.js')), { code: 'ERR_ASSERTION' });
}

// Unknown extensions load as JavaScript; handlers an application adds are tried after the
// built-in ones.
write({ '/e/a.txt': 'module.exports = "text";', '/e/b.yml': 'yml', '/e/b.json': '"json"' });
assert.strictEqual(mainRequire(at('/e/a.txt')), 'text');
Module._extensions['.yml'] = (module, filename) => { module.exports = `yml:${filename}`; };
assert.strictEqual(mainRequire(at('/e/b')), 'json');
assert.strictEqual(mainRequire(at('/e/b.yml')), `yml:${at('/e/b.yml')}`);
delete Module._extensions['.yml'];

// "#!" lines: emptied with their line break kept; alone they compile as empty.
assert.strictEqual(helpers.stripShebang('#!/bin/zelk\nx'), '\nx');
assert.strictEqual(helpers.stripShebang('#!/bin/zelk\r\nx'), '\r\nx');
assert.strictEqual(helpers.stripShebang('#!'), '');
assert.strictEqual(helpers.stripShebang('#!/bin/zelk'), '');
assert.strictEqual(helpers.stripShebang(' #!x'), ' #!x');
assert.strictEqual(helpers.stripBOM('\uFEFFa\uFEFF'), 'a\uFEFF');
write({ '/s/line.js': '#!/usr/bin/env zelk\nmodule.exports = new Error().lineNumber;',
        '/s/only.js': '#!' });
assert.strictEqual(mainRequire(at('/s/line.js')), 2);
assert.deepStrictEqual(mainRequire(at('/s/only.js')), {});

// Compiling reads Module.wrap anew.
{
  const wrap = Module.wrap;
  Module.wrap = (script) => wrap(`var injected = 7; ${script}`);
  write({ '/w/a.js': 'module.exports = injected;' });
  try {
    assert.strictEqual(mainRequire(at('/w/a.js')), 7);
  } finally {
    Module.wrap = wrap;
  }
}

// Circular requires see the partly filled exports; a module that throws stays in its parent's
// children, leaves the cache and loads afresh next time.
write({
  '/c/a.js': "exports.early = 1; exports.b = require('./b'); exports.late = 2;",
  '/c/b.js': "const a = require('./a'); module.exports = { sawEarly: a.early, sawLate: a.late };",
  '/c/t.js': 'globalThis.throwCount = (globalThis.throwCount || 0) + 1;' +
             'if (globalThis.throwCount === 1) throw new Error("first load fails");' +
             'module.exports = globalThis.throwCount;',
});
assert.deepStrictEqual(mainRequire(at('/c/a.js')).b, { sawEarly: 1, sawLate: undefined });
const childrenBefore = main.children.length;
assert.throws(() => mainRequire(at('/c/t.js')), /first load fails/);
assert.strictEqual(Module._cache[at('/c/t.js')], undefined);
assert.strictEqual(main.children.length, childrenBefore + 1);
assert.strictEqual(mainRequire(at('/c/t.js')), 2);

// The stat cache lives while a top-level compile runs: a file that appears after a failed
// lookup is not seen until the compile has ended. (The tree above was loaded at top level too,
// so this body has no cache any more; the check runs from a fresh top-level load.)
{
  setImmediate(() => {
    write({
      '/st/top.js': [
        "const fs = require('fs');",
        'const codes = [];',
        "try { require('./late'); } catch (e) { codes.push(e.code); }",
        "fs.writeFileSync(`${__dirname}/late.js`, 'module.exports = \"arrived\";');",
        "try { require('./late'); } catch (e) { codes.push(e.code); }",
        'module.exports = codes;',
      ].join('\n'),
    });
    const first = new Module(at('/st/top.js'), null);
    first.load(at('/st/top.js'));
    assert.deepStrictEqual(first.exports, ['MODULE_NOT_FOUND', 'MODULE_NOT_FOUND']);
    assert.strictEqual(Module._load(at('/st/late'), null, false), 'arrived');
    // A top-level body that throws drops its stat cache at once, so what it saw does not
    // linger for later resolutions.
    write({ '/sc/top.js': "try { require('./late'); } catch (e) {} throw new Error('top failed');" });
    const top = new Module(at('/sc/top.js'), null);
    assert.throws(() => top.load(at('/sc/top.js')), /top failed/);
    write({ '/sc/late.js': 'module.exports = "arrived";' });
    assert.strictEqual(Module._load(at('/sc/late.js'), null, false), 'arrived');
  });
}

// Preloads: from the working directory's module folders, through the prototype's require.
{
  write({ '/zelk_modules/pre.js': 'module.exports = module.parent.id;' });
  Module._preloadModules('pre');
  assert.strictEqual(Module._cache[at('/zelk_modules/pre.js')], undefined);
  Module._preloadModules(['pre']);
  const pre = Module._cache[at('/zelk_modules/pre.js')];
  assert.strictEqual(pre.exports, 'internal/preload');
  assert.deepStrictEqual(pre.parent.paths, Module._zelkModulePaths(root));

  const cwd = process.cwd;
  process.cwd = () => { throw Object.assign(new Error('gone'), { code: 'ENOENT' }); };
  try {
    write({ '/abs/pre2.js': '' });
    Module._preloadModules([at('/abs/pre2.js')]);
    process.cwd = () => { throw Object.assign(new Error('other'), { code: 'EACCES' }); };
    assert.throws(() => Module._preloadModules([at('/abs/pre2.js')]), /other/);
  } finally {
    process.cwd = cwd;
  }
}

// Built-ins as globals load on first use and can be reassigned.
{
  assert.strictEqual(helpers.builtinLibs.length, 33);
  assert.deepStrictEqual(helpers.builtinLibs.slice(12, 16), ['http2', 'https', 'inspector', 'net']);
  const object = {};
  helpers.addBuiltinLibsToObject(object);
  assert.deepStrictEqual(Object.keys(object), []);
  assert.strictEqual(object.path, path);
  assert.strictEqual(Object.getOwnPropertyDescriptor(object, 'path').enumerable, false);
  assert.strictEqual(object.path, path);
  object.path = 1;
  object.events = 2;
  assert.deepStrictEqual(Object.getOwnPropertyDescriptor(object, 'path'),
                         { value: 1, writable: true, enumerable: true, configurable: true });
  assert.strictEqual(object.events, 2);
}

// Module._debug warns once that it is deprecated.
{
  Module._debug('x');
  Module._debug('y');
  setImmediate(() => {
    const deprecated = warnings.filter((w) => w.message === 'Module._debug is deprecated.');
    assert.strictEqual(deprecated.length, 1);
  });
}
