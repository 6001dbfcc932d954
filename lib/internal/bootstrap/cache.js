'use strict';

// The loader's sources and code-cache state, for internal build and test use.

const {
  NativeModule, internalBinding,
} = require('internal/bootstrap/loaders');

function getCodeCache(id) {
  const cached = NativeModule.getCached(id);
  if (cached && (cached.loaded || cached.loading)) {
    return cached.script.createCachedData();
  }

  // Load it once so that there is a script to take the cache from.
  NativeModule.require(id);
  return getCodeCache(id);
}

const depsModule = Object.keys(NativeModule._source).filter(
  (key) => NativeModule.isDepsModule(key) || key.startsWith('internal/deps'));

// Built-in modules that are never compiled with a code cache.
const cannotUseCache = [
  'config',
  'sys',
  'internal/v8_prof_polyfill',
  'internal/v8_prof_processor',

  'internal/per_context',

  'internal/test/binding',
  // The bootstrap scripts are run by native code before NativeModule exists.
  'internal/bootstrap/loaders',
  'internal/bootstrap/zelk',
].concat(depsModule);

module.exports = {
  cachableBuiltins: Object.keys(NativeModule._source).filter(
    (key) => !cannotUseCache.includes(key)),
  builtinSource: Object.assign({}, NativeModule._source),
  getCodeCache,
  getSource: NativeModule.getSource,
  codeCache: internalBinding('code_cache'),
  compiledWithoutCache: NativeModule.compiledWithoutCache,
  compiledWithCache: NativeModule.compiledWithCache,
  nativeModuleWrap(script) {
    return NativeModule.wrap(script);
  },
  cannotUseCache,
};
