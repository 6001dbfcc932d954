'use strict';

// Sets up the ES module loader (with --experimental-modules or --experimental-vm-modules):
// the import.meta and import() callbacks of the module_wrap binding, and the active loader,
// which with --loader is a second loader hooked with the user loader module's exports.

const { internalBinding } = require('internal/bootstrap/loaders');
const {
  setImportModuleDynamicallyCallback,
  setInitializeImportMetaObjectCallback,
} = internalBinding('module_wrap');
const { getURLFromFilePath, URL } = require('internal/url');
const Loader = require('internal/modules/esm/loader');
const path = require('path');
const { initImportMetaMap, wrapToModuleMap } = require('internal/vm/source_text_module');

// The URL text of an import()'s referrer: a file path or a URL.
function normalizeReferrerURL(referrer) {
  if (typeof referrer === 'string' && path.isAbsolute(referrer)) {
    return getURLFromFilePath(referrer).href;
  }
  return new URL(referrer).href;
}

// A vm.SourceTextModule's import.meta is its own initializer's; a loader module's holds its URL.
function initializeImportMetaObject(wrap, meta) {
  const vmModule = wrapToModuleMap.get(wrap);
  if (vmModule === undefined) {
    meta.url = wrap.url;
    return;
  }
  const initializeImportMeta = initImportMetaMap.get(vmModule);
  if (initializeImportMeta !== undefined) initializeImportMeta(meta, vmModule);
}

let resolveLoaderPromise;
exports.loaderPromise = new Promise((resolve) => {
  resolveLoaderPromise = resolve;
});
exports.ESMLoader = undefined;

exports.setup = function() {
  setInitializeImportMetaObjectCallback(initializeImportMetaObject);

  let ESMLoader = new Loader();
  exports.ESMLoader = ESMLoader;
  const loaderPromise = (async () => {
    const { userLoader } = process.binding('config');
    if (userLoader) {
      const hooks = await ESMLoader.import(userLoader, getURLFromFilePath(`${process.cwd()}/`).href);
      ESMLoader = new Loader();
      ESMLoader.hook(hooks);
      exports.ESMLoader = ESMLoader;
    }
    return ESMLoader;
  })();
  resolveLoaderPromise(loaderPromise);

  setImportModuleDynamicallyCallback(async (referrer, specifier) => {
    const loader = await loaderPromise;
    return loader.import(specifier, normalizeReferrerURL(referrer));
  });
};
