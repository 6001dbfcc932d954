'use strict';

// How each module format becomes a module of the loader: { module, reflect } for a URL.

const { NativeModule, internalBinding } = require('internal/bootstrap/loaders');
const { ModuleWrap } = internalBinding('module_wrap');
const CJSModule = require('internal/modules/cjs/loader');
const { stripBOM, stripShebang } = require('internal/modules/cjs/helpers');
const { getPathFromURL, URL } = require('internal/url');
const createDynamicModule = require('internal/modules/esm/create_dynamic_module');
const fs = require('fs');
const { _makeLong } = require('path');
const { SafeMap } = require('internal/safe_globals');
const { debuglog } = require('util');

const JsonParse = JSON.parse;
const debug = debuglog('esm');

const translators = new SafeMap();
module.exports = translators;

const pathOf = (url) => getPathFromURL(new URL(url));

// An ES module: the file's text. It is read at once: the resolver has just opened the same
// file synchronously, and reading it through the thread pool (four round trips a file) took
// as long as loading the rest of the module.
translators.set('esm', async (url) => {
  const source = fs.readFileSync(pathOf(url), 'utf8');
  debug(`Translating StandardModule ${url}`);
  return { module: new ModuleWrap(stripShebang(source), url), reflect: undefined };
});

// A CommonJS module: its exports as the default export. One already loaded is taken as it
// is; otherwise the CommonJS loader runs it when the graph runs, and fills the default export
// through the loader's module map when it has finished.
translators.set('cjs', async (url, isMain) => {
  debug(`Translating CJSModule ${url}`);
  const pathname = pathOf(url);
  const cached = CJSModule._cache[pathname];
  if (cached && cached.loaded) {
    const ctx = createDynamicModule(['default'], url);
    ctx.reflect.exports.default.set(cached.exports);
    return ctx;
  }
  return createDynamicModule(['default'], url, () => {
    debug(`Loading CJSModule ${url}`);
    CJSModule._load(pathname, undefined, isMain);
  });
});

// A built-in module ("zelk:" and its id): each export of it, and all of it as the default.
// The built-in keeps `reflect`, so that later changes of its exports reach the facade.
translators.set('builtin', async (url) => {
  debug(`Translating BuiltinModule ${url}`);
  const id = url.slice(5);
  NativeModule.require(id);
  const builtin = NativeModule.getCached(id);
  return createDynamicModule([...builtin.exportKeys, 'default'], url, (reflect) => {
    debug(`Loading BuiltinModule ${url}`);
    builtin.reflect = reflect;
    for (const key of builtin.exportKeys) reflect.exports[key].set(builtin.exports[key]);
    reflect.exports.default.set(builtin.exports);
  });
});

// A native addon: what process.dlopen gives as its exports.
translators.set('addon', async (url) => {
  debug(`Translating NativeModule ${url}`);
  return createDynamicModule(['default'], url, (reflect) => {
    debug(`Loading NativeModule ${url}`);
    const module = { exports: {} };
    process.dlopen(module, _makeLong(pathOf(url)));
    reflect.exports.default.set(module.exports);
  });
});

// A JSON file: its value as the default export.
translators.set('json', async (url) => {
  debug(`Translating JSONModule ${url}`);
  return createDynamicModule(['default'], url, (reflect) => {
    debug(`Loading JSONModule ${url}`);
    const pathname = pathOf(url);
    const content = fs.readFileSync(pathname, 'utf8');
    try {
      reflect.exports.default.set(JsonParse(stripBOM(content)));
    } catch (err) {
      err.message = `${pathname}: ${err.message}`;
      throw err;
    }
  });
});
