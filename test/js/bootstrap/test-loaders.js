// The loader bootstrap script: binding caches, the module load list and NativeModule.
'use strict';
const { check, throws } = require('../common/check');
const { runLoader, natives } = require('./loader-fixture');

const sources = {
  a: "exports.b = require('b'); exports.self = require('a'); exports.loaded = module.loaded;",
  b: "exports.value = 'b'; exports.proc = process;",
  flaky: "globalThis.flakyRuns = (globalThis.flakyRuns || 0) + 1;" +
         "if (globalThis.flakyRuns === 1) throw new Error('first run fails');",
  'internal/x': "exports.internal = true; exports.req = require('internal/deps/d');",
  'internal/deps/d': "exports.viaDeps = typeof require('v8/tools/codemap');",
  'internal/deps/v8/tools/codemap': "exports.deps = true;",
  'v8/tools/codemap': "exports.deps = false;",
  worker_threads: '',
};

{
  const { bootstrap, exports, process, calls } = runLoader({ sources });
  check(typeof bootstrap, 'function', 'the script evaluates to a function');
  check(bootstrap.name, 'bootstrapInternalLoaders', 'its name');
  const { NativeModule, internalBinding } = exports;
  check(process.moduleLoadList[0], 'Binding contextify', 'contextify first');
  const desc = Object.getOwnPropertyDescriptor(process, 'moduleLoadList');
  check(desc.enumerable && desc.configurable && !desc.writable, true, 'moduleLoadList attributes');
  throws(() => { process.moduleLoadList = []; }, 'assignment in strict code');
  check(process.moduleLoadList[0], 'Binding contextify', 'not replaced by assignment');

  // process.binding converts the name; the two public getters share a cache.
  const fs = { fs: 1 };
  const one = { one: 1 };
  const before = process.moduleLoadList.length;
  calls.length = 0;
  check(throws(() => process.binding('fs'), 'unknown binding').message, 'No such module: fs',
        'getter errors pass through');
  check(calls.join(), 'getBinding string fs', 'one getter call');
  check(process.moduleLoadList.length, before, 'no entry for a failed load');

  const r = runLoader({ sources, bindings: { fs, 1: one, linked: { l: 1 }, internal: { i: 1 } } });
  const p = r.process;
  check(p.binding('fs'), fs, 'binding');
  p.binding('fs');
  check(p.moduleLoadList.filter((e) => e === 'Binding fs').length, 1, 'one entry for two loads');
  check(p.binding(1), one, 'number name');
  check(p.binding('1'), one, 'same cache entry');
  check(p._linkedBinding('fs'), fs, 'linked binding shares the cache');
  check(p._linkedBinding('linked').l, 1, 'linked binding');
  check(p.binding('linked').l, 1, 'and back');
  check(p.moduleLoadList.includes('Binding linked'), false, 'no list entry for linked bindings');
  check(r.exports.internalBinding('internal').i, 1, 'internalBinding');
  r.exports.internalBinding('internal');
  check(p.moduleLoadList.filter((e) => e === 'Internal Binding internal').length, 1,
        'internal entry once');
  r.calls.length = 0;
  r.exports.internalBinding(1);
  check(r.calls[0], 'getInternalBinding number 1', 'internalBinding passes the name as it is');
  p.binding(1);
  p.binding(2 - 1);
  check(r.calls.length, 1, 'the public cache already holds the converted name');

  // NativeModule
  check(NativeModule.require('internal/bootstrap/loaders'), exports, 'the loader itself');
  check(process.moduleLoadList.some((e) => e.includes('loaders')), false, 'with no list entry');
  const a = NativeModule.require('a');
  check(a.b.value, 'b', 'nested require');
  check(a.self, a, 'a module requiring itself gets its partial exports');
  check(a.loaded, false, 'loaded is false while running');
  check(a.b.proc, process, 'the process argument');
  check(NativeModule.getCached('a').loaded, true, 'loaded afterwards');
  check(NativeModule.require('a'), a, 'cached');
  check(process.moduleLoadList.filter((e) => e.startsWith('NativeModule ')).join(),
        'NativeModule a,NativeModule b', 'module entries in loading order');
  check(NativeModule.compiledWithoutCache.join(), 'a,b', 'compiled without a cache');
  check(calls.some((c) => c === 'compile a.js 0 0 undefined false undefined'), true,
        'compile arguments');
  check(calls.some((c) => c === 'run a.js -1 true false'), true, 'run arguments');
  const m = NativeModule.getCached('b');
  check([m.filename, m.id, m.reflect, m.exportKeys, m.loading, typeof m.script].join(),
        'b.js,b,,,false,object', 'instance fields');

  const e = throws(() => NativeModule.require('nope'), 'unknown id');
  check(e.message, 'No such built-in module: nope', 'unknown message');
  check(e.code, 'ERR_UNKNOWN_BUILTIN_MODULE', 'unknown code');
  check(e.name, 'Error [ERR_UNKNOWN_BUILTIN_MODULE]', 'unknown name');

  check(throws(() => NativeModule.require('flaky'), 'throws').message, 'first run fails',
        'evaluation errors propagate');
  const stale = NativeModule.getCached('flaky');
  check(stale.loaded || stale.loading, false, 'left unloaded and not loading');
  NativeModule.require('flaky');
  check(globalThis.flakyRuns, 2, 'the next require runs it again');

  check(NativeModule.require('internal/x').req.viaDeps, 'object', 'deps require');
  check(NativeModule.requireForDeps('v8/tools/codemap').deps, true, 'deps modules redirected');
  check(NativeModule.isDepsModule('zelk-inspect/x') && !NativeModule.isDepsModule('x'), true,
        'isDepsModule');

  check(NativeModule.isInternal('internal/x'), true, 'internal id');
  check(NativeModule.isInternal('worker_threads'), true, 'worker_threads without the option');
  check(NativeModule.nonInternalExists('a'), true, 'public module');
  check(NativeModule.nonInternalExists('internal/x'), false, 'internal hidden');
  check(NativeModule.exists('toString'), false, 'exists looks at own properties');
  check(NativeModule.wrap('X'), '(function (exports, require, module, process) {X\n});', 'wrap');
  check(NativeModule.getSource('b'), sources.b, 'getSource');
}

{
  const { exports: { NativeModule } } = runLoader({ sources, config: { exposeInternals: true } });
  check(NativeModule.nonInternalExists('internal/x'), true, 'exposed internals');
  check(NativeModule.nonInternalExists('internal/bootstrap/loaders'), false, 'except the loader');
  check(NativeModule.isInternal('internal/x'), false, 'not internal with the option');
}

{
  const { exports: { NativeModule } } = runLoader({
    sources: { m: 'exports.x = 1; exports.y = 2;', 'internal/i': 'exports.x = 1;' },
    config: { experimentalModules: true },
  });
  const m = NativeModule.require('m');
  const mod = NativeModule.getCached('m');
  check(mod.exportKeys.join(), 'x,y', 'export keys recorded');
  const mirror = [];
  mod.reflect = { exports: { x: { set: (v) => mirror.push(`x=${v}`) } } };
  m.x = 5;
  m.y = 6;
  delete m.x;
  check(mirror.join(), 'x=5,x=undefined', 'the mirror follows sets and deletes');
  check(NativeModule.getCached('internal/i') === undefined, true, 'not loaded yet');
  const i = NativeModule.require('internal/i');
  check(NativeModule.getCached('internal/i').exportKeys, undefined, 'internal modules stay plain');
  check(i.x, 1, 'internal exports');
}

{
  // Opened by --expose-internals, an internal module can be imported, but its exports stay
  // the object it made: a Map stays a Map.
  const { exports: { NativeModule } } = runLoader({
    sources: { 'internal/m': 'module.exports = new Map([[1, 2]]);' },
    config: { experimentalModules: true, exposeInternals: true },
  });
  const m = NativeModule.require('internal/m');
  check(m.get(1), 2, 'an exposed internal Map works');
  check(Array.isArray(NativeModule.getCached('internal/m').exportKeys), true, 'its keys recorded');
}

{
  // internal/bootstrap/cache, loaded through the loader it describes.
  const cacheSource = natives['internal/bootstrap/cache'];
  const { exports: { NativeModule } } = runLoader({
    sources: { 'internal/bootstrap/cache': cacheSource, config: '{}', a: 'exports.a = 1;',
               'v8/x': '', 'internal/deps/y': '' },
    bindings: { code_cache: { a: 'cache' } },
  });
  const cache = NativeModule.require('internal/bootstrap/cache');
  check(cache.cannotUseCache.slice(-2).join(), 'v8/x,internal/deps/y', 'deps modules cannot');
  check(cache.cachableBuiltins.join(), 'internal/bootstrap/cache,a', 'cachable ids');
  cache.builtinSource.a = 'changed';
  check(NativeModule.getSource('a'), 'exports.a = 1;', 'builtinSource is a copy');
  check(cache.codeCache.a, 'cache', 'code_cache binding');
  check(cache.nativeModuleWrap('S'), NativeModule.wrap('S'), 'wrap');
  let produced = 0;
  const script = { createCachedData: () => ++produced };
  NativeModule.require('a');
  NativeModule.getCached('a').script = script;
  check(cache.getCodeCache('a'), 1, 'code cache of a loaded module');
  check(cache.compiledWithoutCache.includes('a'), true, 'compiled without cache');
}
