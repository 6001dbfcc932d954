// Flags: --experimental-modules --expose-internals
// The default resolver over the native one: extensions, directories, package mains,
// zelk_modules folders, absolute URLs, formats, real paths, and the errors it gives.
'use strict';
const assert = require('assert');
const path = require('path');
const Module = require('module');
const { getURLFromFilePath } = require('internal/url');
const resolve = require('internal/modules/esm/default_resolve');
const { root, at, write } = require('../module/files');

const urlOf = (p) => getURLFromFilePath(at(p)).href;
// The file `specifier` names from the module at `from`, as a path under the test's root.
function resolved(specifier, from) {
  const { url } = resolve(specifier, urlOf(from));
  assert.ok(url.startsWith(`file://${root}/`), url);
  return url.slice(`file://${root}`.length);
}

write({
  '/ext/a.js': '', '/ext/a.mjs': '', '/ext/b.json': '', '/ext/main.mjs': '',
  '/dir/d/index.js': '',
  '/x/y/z.mjs': '',
  '/x/zelk_modules/up/index.mjs': '',
  '/x/y/zelk_modules/near/index.js': '', '/x/zelk_modules/near/index.js': '',
  '/x/zelk_modules/main/package.json': '{ "main": "lib/m" }',
  '/x/zelk_modules/main/lib/m.mjs': '',
  '/x/zelk_modules/nomain/package.json': '{ "name": "nomain" }',
  '/x/zelk_modules/nomain/undefined.js': '', '/x/zelk_modules/nomain/index.js': '',
  '/x/zelk_modules/badmain/package.json': '{ "main": 5 }',
  '/x/zelk_modules/badmain/5.js': '', '/x/zelk_modules/badmain/index.js': '',
  '/x/zelk_modules/broken/package.json': '{ "main": ',
  '/x/zelk_modules/broken/index.json': '',
  '/x/zelk_modules/escape/package.json': '{ "main": "../../other.js" }',
  '/x/other.js': '',
  '/x/zelk_modules/scoped/sub/file.mjs': '',
  '/fmt/data.txt': '',
  '/real/target.mjs': '',
}, { '/real/link.mjs': '/real/target.mjs' });

// Found files, by specifier and importing module.
for (const [specifier, from, expected] of [
  ['./a', '/ext/main.mjs', '/ext/a.mjs'],  // .mjs before .js
  ['./a%2Emjs', '/ext/main.mjs', '/ext/a.mjs'],  // one URL for each file
  ['./b', '/ext/main.mjs', '/ext/b.json'],
  ['../dir/d', '/ext/main.mjs', '/dir/d/index.js'],
  ['../dir/d/', '/ext/main.mjs', '/dir/d/index.js'],
  [at('/ext/a.js'), '/dir/d/index.js', '/ext/a.js'],
  ['up', '/x/y/z.mjs', '/x/zelk_modules/up/index.mjs'],  // one folder up
  ['near', '/x/y/z.mjs', '/x/y/zelk_modules/near/index.js'],  // the nearest folder first
  ['main', '/x/y/z.mjs', '/x/zelk_modules/main/lib/m.mjs'],
  // Without a string "main", no file called "undefined" (or "5") is taken for it.
  ['nomain', '/x/y/z.mjs', '/x/zelk_modules/nomain/index.js'],
  ['badmain', '/x/y/z.mjs', '/x/zelk_modules/badmain/index.js'],
  // A package.json that is no JSON leaves the folder to its index files, and no error behind.
  ['broken', '/x/y/z.mjs', '/x/zelk_modules/broken/index.json'],
  ['scoped/sub/file', '/x/y/z.mjs', '/x/zelk_modules/scoped/sub/file.mjs'],
  // Real paths, unless symbolic links are kept.
  ['./link.mjs', '/real/target.mjs', '/real/target.mjs'],
]) {
  assert.strictEqual(resolved(specifier, from), expected, `${specifier} from ${from}`);
}

// An absolute file: URL names its file exactly: no extensions, and never a directory; other
// schemes are never found.
assert.strictEqual(resolve.search(urlOf('/ext/a.js'), urlOf('/ext/main.mjs')).href,
                   urlOf('/ext/a.js'));
for (const specifier of [urlOf('/ext/a'), urlOf('/dir/d'), urlOf('/dir/d/'),
                         'http://127.0.0.1/ext/a.mjs', './missing', '']) {
  assert.throws(() => resolve.search(specifier, urlOf('/ext/main.mjs')), {
    name: 'Error',
    code: 'ERR_MISSING_MODULE',
    message: `Cannot find module ${specifier}`,
  });
}
// The default resolver gives such errors the CommonJS code.
assert.throws(() => resolve('./missing', urlOf('/ext/main.mjs')), {
  code: 'MODULE_NOT_FOUND',
  message: 'Cannot find module ./missing',
});
assert.throws(() => resolve.search('./a', 'not a url'), {
  name: 'TypeError',
  code: 'ERR_INVALID_ARG_TYPE',
  message: 'second argument is not a URL string',
});
assert.throws(() => resolve.search('./a', undefined), { code: 'ERR_MISSING_MODULE' });

// What only the CommonJS resolution finds is named in the error: a main outside its package
// folder, and a package of a global folder.
assert.throws(() => resolve('escape', urlOf('/x/y/z.mjs')), {
  code: 'ERR_MODULE_RESOLUTION_LEGACY',
  message: `escape not found by import in ${urlOf('/x/y/z.mjs')}. ` +
           `Legacy behavior in require() would have found it at ${at('/x/other.js')}`,
});
write({ '/global/gpkg/index.js': '' });
process.env.ZELK_PATH = at('/global');
Module._initPaths();
assert.throws(() => resolve('gpkg', urlOf('/ext/main.mjs')), {
  code: 'ERR_MODULE_RESOLUTION_LEGACY',
  message: new RegExp(`would have found it at ${at('/global/gpkg/index.js')}$`),
});

// Formats by extension; built-ins by id; the main entry (no parent) takes anything else as
// CommonJS.
assert.deepStrictEqual(resolve('fs', urlOf('/ext/main.mjs')), { url: 'fs', format: 'builtin' });
for (const [file, format] of [['a.mjs', 'esm'], ['a.js', 'cjs'], ['b.json', 'json']]) {
  assert.strictEqual(resolve(`./${file}`, urlOf('/ext/main.mjs')).format, format, file);
}
assert.throws(() => resolve('../fmt/data.txt', urlOf('/ext/main.mjs')), {
  code: 'ERR_UNKNOWN_FILE_EXTENSION',
  message: `Unknown file extension: ${getURLFromFilePath(at('/fmt/data.txt')).pathname}`,
});
process.chdir(path.join(root, 'fmt'));
assert.deepStrictEqual(resolve('./data.txt', undefined),
                       { url: urlOf('/fmt/data.txt'), format: 'cjs' });
