// Flags: --experimental-modules --expose-internals
// The loader: hooks and the shapes they must return, the dynamic format, the module map,
// what failed translations and evaluations reject with, addons, and CommonJS beside it.
'use strict';
const assert = require('assert');
const path = require('path');
const Loader = require('internal/modules/esm/loader');
const ModuleMap = require('internal/modules/esm/module_map');
const { getURLFromFilePath } = require('internal/url');
const { run } = require('../common/cases');
const { at, write } = require('../module/files');

const urlOf = (p) => getURLFromFilePath(at(p)).href;
const base = urlOf('/base.mjs');

write({
  '/base.mjs': '',
  '/ok.mjs': 'export const ok = 1;',
  '/broken.json': '{ "a": ',
  '/syntax.mjs': 'export const = 1;',
  '/tla.mjs': 'await null;',
  '/throws.mjs': "export const before = 1; throw new Error('evaluation failed');",
  '/imports-throws.mjs': "import './throws.mjs';",
  '/uses-dynamic.mjs': "import { answer, default as d } from 'virtual:answer'; export const got = [answer, d];",
  '/sub/cjs.js': "exports.fromCjs = true; exports.esm = import('../ok.mjs');",
  '/needs-esm.js': "require('./ok.mjs');",
});

// A loader whose resolve hook answers `shape` for the specifier "x".
function hooked(shape, dynamicInstantiate) {
  const loader = new Loader();
  loader.hook({
    resolve(specifier, parentURL, defaultResolve) {
      assert.strictEqual(this, null);
      return specifier === 'x' ? shape : defaultResolve(specifier, parentURL);
    },
    dynamicInstantiate,
  });
  return loader;
}

run([
  ['hooks returning wrong shapes', async () => {
    for (const [shape, code, message] of [
      [undefined, 'ERR_INVALID_RETURN_VALUE',
       'Expected object to be returned from the "loader resolve" function but got type undefined.'],
      [null, 'ERR_INVALID_RETURN_VALUE', undefined],
      [{ url: 1, format: 'esm' }, 'ERR_INVALID_RETURN_PROPERTY_VALUE',
       'Expected string to be returned for the "url" from the "loader resolve" function but ' +
       'got instance of Number.'],
      [{ url: urlOf('/ok.mjs') }, 'ERR_INVALID_RETURN_PROPERTY_VALUE', undefined],
      [{ url: 'no url', format: 'esm' }, 'ERR_INVALID_RETURN_PROPERTY',
       'Expected a valid url to be returned for the "url" from the "loader resolve" function ' +
       'but got no url.'],
      [{ url: 'http://127.0.0.1/x.mjs', format: 'esm' }, 'ERR_INVALID_RETURN_PROPERTY',
       'Expected a valid file: url to be returned for the "url" from the "loader resolve" ' +
       'function but got http://127.0.0.1/x.mjs.'],
      [{ url: 'http://127.0.0.1/x', format: 'dynamic' }, 'ERR_MISSING_DYNAMIC_INSTANTIATE_HOOK',
       "The ES Module loader may not return a format of 'dynamic' when no dynamicInstantiate " +
       'function was provided'],
      [{ url: urlOf('/ok.mjs'), format: 'wasm' }, 'ERR_UNKNOWN_MODULE_FORMAT',
       'Unknown module format: wasm'],
    ]) {
      const expected = message === undefined ? { code } : { code, message };
      await assert.rejects(hooked(shape).import('x', base), expected, JSON.stringify(shape));
    }
    await assert.rejects(new Loader().import('./ok.mjs', 1), { code: 'ERR_INVALID_ARG_TYPE' });
  }],
  ['builtin and dynamic formats', async () => {
    const executed = [];
    const loader = hooked({ url: 'path', format: 'builtin' });
    assert.strictEqual((await loader.import('x', base)).default, require('path'));
    assert.ok(loader.moduleMap.has('zelk:path'));

    const dynamic = new Loader();
    dynamic.hook({
      resolve: (specifier, parentURL, defaultResolve) =>
        specifier.startsWith('virtual:') ? { url: specifier, format: 'dynamic' } :
          defaultResolve(specifier, parentURL),
      dynamicInstantiate: async (url) => ({
        exports: ['answer', 'default'],
        execute(exports) {
          executed.push(url);
          exports.answer.set(42);
          exports.default.set('d');
        },
      }),
    });
    const ns = await dynamic.import('./uses-dynamic.mjs', base);
    assert.deepStrictEqual(ns.got, [42, 'd']);
    assert.deepStrictEqual(executed, ['virtual:answer']);
  }],
  ['failed translations and evaluations', async () => {
    const loader = new Loader();
    await assert.rejects(loader.import('./broken.json', base), (err) => {
      assert.ok(err.message.startsWith(`${at('/broken.json')}: `), err.message);
      return err instanceof SyntaxError;
    });
    await assert.rejects(loader.import('./syntax.mjs', base), SyntaxError);
    await assert.rejects(loader.import('./tla.mjs', base), SyntaxError);
    // The module that threw, and the one importing it, keep failing with its error.
    let first;
    await assert.rejects(loader.import('./imports-throws.mjs', base), (err) => {
      first = err;
      return err.message === 'evaluation failed';
    });
    await assert.rejects(loader.import('./throws.mjs', base), (err) => err === first);
    await assert.rejects(loader.import('./imports-throws.mjs', base), (err) => err === first);
  }],
  ['the module map', async () => {
    const map = new ModuleMap();
    assert.throws(() => map.get(1), { code: 'ERR_INVALID_ARG_TYPE' });
    assert.throws(() => map.has({}), { code: 'ERR_INVALID_ARG_TYPE' });
    assert.throws(() => map.set('file:///x', {}), {
      code: 'ERR_INVALID_ARG_TYPE',
      message: /The "job" argument must be of type ModuleJob/,
    });
    const loader = new Loader();
    const job = await loader.getModuleJob('./ok.mjs', base);
    assert.strictEqual(await loader.getModuleJob(urlOf('/ok.mjs'), base), job);
  }],
  ['CommonJS beside ES modules', async () => {
    // import() from CommonJS; the CommonJS module imported afterwards is the loaded one.
    const cjs = require(at('/sub/cjs.js'));
    assert.strictEqual((await cjs.esm).ok, 1);
    const ns = await import(urlOf('/sub/cjs.js'));
    assert.strictEqual(ns.default, cjs);
    assert.throws(() => require(at('/needs-esm.js')), {
      code: 'ERR_REQUIRE_ESM',
      message: `Must use import to load ES Module: ${at('/ok.mjs')}`,
    });
  }],
  ['addons', async () => {
    // A Z-API addon (whose initialiser replaces its exports) and a versioned-interface one.
    const addon = (name) => getURLFromFilePath(path.join(process.env.ZELK_TEST_ADDONS,
                                                         `${name}.zelk`)).href;
    const zapi = await import(addon('zapi_entry'));
    assert.strictEqual(zapi.default.entry, 'symbol');
    assert.strictEqual(typeof zapi.default.envId(), 'bigint');
    const hello = await import(addon('hello'));
    assert.strictEqual(hello.default.hello, 'world');
  }],
]);
