'use strict';

// The CommonJS loader: finds, loads, compiles and caches the application's own modules.
//
// It never reads a file system itself. It asks the fs binding's two module primitives, taken
// once here after the bootstrap has wrapped them, and `fs.readFileSync` / `fs.realpathSync`,
// looked up on the fs module at every call so that a virtual file system installed later
// takes effect.

const { NativeModule } = require('internal/bootstrap/loaders');
const util = require('util');
const vm = require('vm');
const fs = require('fs');
const internalFS = require('internal/fs/utils');
const path = require('path');
const { internalModuleReadJSON, internalModuleStat } = process.binding('fs');
const { callThenCleanup, safeGetenv } = process.binding('util');
const helpers = require('internal/modules/cjs/helpers');
const { makeRequireFunction, stripBOM, stripShebang } = helpers;
const {
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_ARG_VALUE,
  ERR_REQUIRE_ESM,
} = require('internal/errors').codes;
const { CHAR_DOT, CHAR_FORWARD_SLASH } = require('internal/constants');

const config = process.binding('config');
const preserveSymlinks = !!config.preserveSymlinks;
const preserveSymlinksMain = !!config.preserveSymlinksMain;
const experimentalModules = !!config.experimentalModules;

const debug = util.debuglog('module');

// The ES module pieces, loaded only with --experimental-modules when first needed.
let esm;
function lazyLoadESM() {
  if (esm === undefined) {
    esm = {
      asyncESM: require('internal/process/esm_loader'),
      ModuleJob: require('internal/modules/esm/module_job'),
      createDynamicModule: require('internal/modules/esm/create_dynamic_module'),
      getURLFromFilePath: require('internal/url').getURLFromFilePath,
    };
  }
  return esm;
}

function updateChildren(parent, child, scan) {
  const children = parent && parent.children;
  if (children && !(scan && children.includes(child))) children.push(child);
}

function Module(id, parent) {
  this.id = id;
  this.exports = {};
  this.parent = parent;
  this.filename = null;
  this.loaded = false;
  this.children = [];
  updateChildren(parent, this, false);
}

const builtinModules = Object.keys(NativeModule._source).filter(NativeModule.nonInternalExists);
Object.freeze(builtinModules);
Module.builtinModules = builtinModules;

Module._cache = Object.create(null);
Module._pathCache = Object.create(null);
Module._extensions = Object.create(null);
let modulePaths = [];
Module.globalPaths = [];

Module.wrap = function(script) {
  return Module.wrapper[0] + script + Module.wrapper[1];
};

// No line break after the head, so line numbers in a module are those of its file.
Module.wrapper = [
  '(function (exports, require, module, __filename, __dirname) { ',
  '\n});',
];

Module._debug = util.deprecate(debug, 'Module._debug is deprecated.', 'DEP0077');

// folder -> the "main" of its package.json.
const packageMainCache = Object.create(null);

function readPackage(requestPath) {
  const entry = packageMainCache[requestPath];
  if (entry) return entry;

  const jsonPath = path.resolve(requestPath, 'package.json');
  // Undefined unless the file can be read and its text mentions "main".
  const json = internalModuleReadJSON(jsonPath);
  if (json === undefined) return false;

  try {
    return (packageMainCache[requestPath] = JSON.parse(json).main);
  } catch (e) {
    e.path = jsonPath;
    e.message = 'Error parsing ' + jsonPath + ': ' + e.message;
    throw e;
  }
}

function tryPackage(requestPath, exts, isMain) {
  const pkg = readPackage(requestPath);
  if (!pkg) return false;

  const filename = path.resolve(requestPath, pkg);
  return tryFile(filename, isMain) ||
         tryExtensions(filename, exts, isMain) ||
         tryExtensions(path.resolve(filename, 'index'), exts, isMain);
}

// While a module tree loads synchronously from a top-level compile, stat results are kept here.
function stat(filename) {
  const cache = stat.cache;
  if (cache !== null) {
    const result = cache.get(filename);
    if (result !== undefined) return result;
  }
  const result = internalModuleStat(filename);
  if (cache !== null) cache.set(filename, result);
  return result;
}
stat.cache = null;

// Known real paths, so that known-real prefixes are not examined again.
const realpathCache = new Map();

function toRealPath(requestPath) {
  return fs.realpathSync(requestPath, { [internalFS.realpathCacheKey]: realpathCache });
}

function tryFile(requestPath, isMain) {
  const rc = stat(requestPath);
  if (preserveSymlinks && !isMain) return rc === 0 && path.resolve(requestPath);
  return rc === 0 && toRealPath(requestPath);
}

function tryExtensions(p, exts, isMain) {
  for (let i = 0; i < exts.length; i++) {
    const filename = tryFile(p + exts[i], isMain);
    if (filename) return filename;
  }
  return false;
}

// A request ending in "/", ".", "..", "/." or "/.." names a folder, never a file.
const trailingDotsRe = /(?:^|\/)\.?\.$/;

let warned = false;

Module._findPath = function(request, paths, isMain) {
  if (path.isAbsolute(request)) {
    paths = [''];
  } else if (!paths || paths.length === 0) {
    return false;
  }

  const cacheKey = request + '\x00' + (paths.length === 1 ? paths[0] : paths.join('\x00'));
  const entry = Module._pathCache[cacheKey];
  if (entry) return entry;

  let exts;
  const namesFolder = (request.length > 0 &&
                       request.charCodeAt(request.length - 1) === CHAR_FORWARD_SLASH) ||
                      trailingDotsRe.test(request);

  for (let i = 0; i < paths.length; i++) {
    const curPath = paths[i];
    if (curPath && stat(curPath) < 1) continue;
    const basePath = path.resolve(curPath, request);
    let filename;

    const rc = stat(basePath);
    if (!namesFolder) {
      if (rc === 0) {
        const keepLink = isMain ? preserveSymlinksMain : preserveSymlinks;
        filename = keepLink ? path.resolve(basePath) : toRealPath(basePath);
      }
      if (!filename) {
        if (exts === undefined) exts = Object.keys(Module._extensions);
        filename = tryExtensions(basePath, exts, isMain);
      }
    }

    if (!filename && rc === 1) {
      if (exts === undefined) exts = Object.keys(Module._extensions);
      filename = tryPackage(basePath, exts, isMain) ||
                 tryExtensions(path.resolve(basePath, 'index'), exts, isMain);
    }

    if (filename) {
      if (request === '.' && i > 0 && !warned) {
        warned = true;
        process.emitWarning(
          'warning: require(\'.\') resolved outside the package directory. ' +
            'This functionality is deprecated and will be removed soon.',
          'DeprecationWarning', 'DEP0019');
      }
      Module._pathCache[cacheKey] = filename;
      return filename;
    }
  }
  return false;
};

// Matched last character first, since the scan below walks the path backwards.
const zmChars = Array.from('zelk_modules', (c) => c.charCodeAt(0)).reverse();
const zmLength = zmChars.length;

Module._zelkModulePaths = function(from) {
  from = path.resolve(from);
  if (from === '/') return ['/zelk_modules'];

  // One backward scan: at every "/" add the folder up to the end of the segment just passed,
  // unless that segment is exactly zelk_modules. `p` counts the segment's characters matched
  // from its end, -1 once one differs.
  const paths = [];
  for (let i = from.length - 1, p = 0, last = from.length; i >= 0; --i) {
    const code = from.charCodeAt(i);
    if (code === CHAR_FORWARD_SLASH) {
      if (p !== zmLength) paths.push(from.slice(0, last) + '/zelk_modules');
      last = i;
      p = 0;
    } else if (p !== -1) {
      p = zmChars[p] === code ? p + 1 : -1;
    }
  }
  paths.push('/zelk_modules');
  return paths;
};

function isRelativeRequest(request) {
  if (request.length < 2 || request.charCodeAt(0) !== CHAR_DOT) return false;
  const second = request.charCodeAt(1);
  return second === CHAR_DOT || second === CHAR_FORWARD_SLASH;
}

// index.<letters, digits, _>: the base of a relative id is then the parent's id itself.
const indexModuleRe = /^index\.\w+$/;

Module._resolveLookupPaths = function(request, parent, newReturn) {
  if (NativeModule.nonInternalExists(request)) {
    debug('looking for %j in []', request);
    return newReturn ? null : [request, []];
  }

  if (!isRelativeRequest(request)) {
    let paths;
    if (!parent) {
      paths = modulePaths;
    } else if (!parent.paths) {
      paths = parent.paths = [];
    } else {
      paths = parent.paths.concat(modulePaths);
    }
    // require('.') from a module still means its own folder before the search path; some
    // packages depend on that.
    if (request === '.') {
      const front = parent && parent.filename ? path.dirname(parent.filename) : path.resolve('.');
      paths = [front].concat(paths);
    }
    debug('looking for %j in %j', request, paths);
    if (newReturn) return paths.length > 0 ? paths : null;
    return [request, paths];
  }

  // A parent without a file name (the payload, the REPL): relative to the working directory.
  if (!parent || !parent.id || !parent.filename) {
    const mainPaths = ['.'].concat(Module._zelkModulePaths('.'), modulePaths);
    debug('looking for %j in %j', request, mainPaths);
    return newReturn ? mainPaths : [request, mainPaths];
  }

  const parentDir = [path.dirname(parent.filename)];
  if (newReturn) {
    debug('looking for %j in %j', request, parentDir);
    return parentDir;
  }

  const isIndex = indexModuleRe.test(path.basename(parent.filename));
  const parentIdPath = isIndex ? parent.id : path.dirname(parent.id);
  let id = path.resolve(parentIdPath, request);
  if (parentIdPath === '.' && !id.includes('/')) id = './' + id;
  debug('RELATIVE: requested: %s set ID to: %s from %s', request, id, parent.id);
  debug('looking for %j in %j', id, parentDir);
  return [id, parentDir];
};

Module._load = function(request, parent, isMain) {
  if (parent) debug('Module._load REQUEST %s parent: %s', request, parent.id);

  const filename = Module._resolveFilename(request, parent, isMain);

  // The cache comes before the built-in test, so an application's entry under a built-in id
  // wins.
  const cachedModule = Module._cache[filename];
  if (cachedModule) {
    updateChildren(parent, cachedModule, true);
    return cachedModule.exports;
  }

  if (NativeModule.nonInternalExists(filename)) {
    debug('load native module %s', request);
    return NativeModule.require(filename);
  }

  const module = new Module(filename, parent);
  if (isMain) {
    process.mainModule = module;
    module.id = '.';
  }

  // Cached before loading, so a circular require gets the partly filled exports.
  Module._cache[filename] = module;
  // As a finally block would, but an exception of the module keeps its place.
  callThenCleanup(module.load, module, forgetIfThrew, filename, filename);
  return module.exports;
};

function forgetIfThrew(filename, threw) {
  if (threw) delete Module._cache[filename];
}

Module._resolveFilename = function(request, parent, isMain, options) {
  if (NativeModule.nonInternalExists(request)) return request;

  let paths;
  if (typeof options === 'object' && options !== null && Array.isArray(options.paths)) {
    paths = [];
    for (let i = 0; i < options.paths.length; i++) {
      const p = options.paths[i];
      const bare = new Module('', null);
      bare.paths = Module._zelkModulePaths(p);
      const lookupPaths = Module._resolveLookupPaths(request, bare, true);
      if (!paths.includes(p)) paths.push(p);
      for (let j = 0; j < lookupPaths.length; j++) {
        if (!paths.includes(lookupPaths[j])) paths.push(lookupPaths[j]);
      }
    }
  } else {
    paths = Module._resolveLookupPaths(request, parent, true);
  }

  const filename = Module._findPath(request, paths, isMain);
  if (!filename) {
    const err = new Error(`Cannot find module '${request}'`);
    err.code = 'MODULE_NOT_FOUND';
    throw err;
  }
  return filename;
};

Module.prototype.load = function(filename) {
  debug('load %j for module %j', filename, this.id);
  // The assert module only for the failure: start-up needs it for nothing else.
  if (this.loaded) require('assert').ok(!this.loaded);
  this.filename = filename;
  this.paths = Module._zelkModulePaths(path.dirname(filename));

  let extension = path.extname(filename) || '.js';
  if (!Module._extensions[extension]) extension = '.js';
  Module._extensions[extension](this, filename);
  this.loaded = true;

  if (experimentalModules) registerWithESMLoader(this, filename);
};

// Makes a CommonJS module importable: its exports become the default export of the ES module
// at the file's URL.
function registerWithESMLoader(module, filename) {
  const { asyncESM, ModuleJob, createDynamicModule, getURLFromFilePath } = lazyLoadESM();
  const { ESMLoader } = asyncESM;
  const url = `${getURLFromFilePath(filename)}`;
  const job = ESMLoader.moduleMap.get(url);
  if (job === undefined) {
    ESMLoader.moduleMap.set(url, new ModuleJob(ESMLoader, url, async () => {
      const ctx = createDynamicModule(['default'], url);
      ctx.reflect.exports.default.set(module.exports);
      return ctx;
    }));
  } else if (job.reflect) {
    job.reflect.exports.default.set(module.exports);
  }
}

Module.prototype.require = function(id) {
  if (typeof id !== 'string') throw new ERR_INVALID_ARG_TYPE('id', 'string', id);
  if (id === '') throw new ERR_INVALID_ARG_VALUE('id', id, 'must be a non-empty string');
  return Module._load(id, this, false);
};

Module.prototype._compile = function(content, filename) {
  content = stripShebang(content);

  const wrapper = Module.wrap(content);
  const compiledWrapper = vm.runInThisContext(wrapper, {
    filename,
    lineOffset: 0,
    displayErrors: true,
  });

  // The break goes to the main module's first line: the module that runMain (or a packaged
  // application's start) loads as the main one, whatever its first argument named.
  let inspectorWrapper = null;
  if (process._breakFirstLine && process._eval == null && this.id === '.') {
    delete process._breakFirstLine;
    inspectorWrapper = process.binding('inspector').callAndPauseOnStart;
  }

  const dirname = path.dirname(filename);
  const require = makeRequireFunction(this);
  const args = [this.exports, require, this, filename, dirname];

  // A top-level compile keeps stat results for the tree it loads synchronously, and drops
  // them when its body ends, also when the body throws.
  // The body runs through the binding's call with a cleanup, as in a finally block, so that an
  // exception of the module keeps its place.
  let fn = compiledWrapper;
  let thisArg = this.exports;
  if (inspectorWrapper) {
    args.unshift(compiledWrapper, this.exports);
    fn = inspectorWrapper;
    thisArg = undefined;
  }
  if (helpers.requireDepth !== 0) return Reflect.apply(fn, thisArg, args);
  stat.cache = new Map();
  return callThenCleanup(fn, thisArg, dropStatCache, undefined, ...args);
};

function dropStatCache() {
  stat.cache = null;
}

Module._extensions['.js'] = function(module, filename) {
  const content = fs.readFileSync(filename, 'utf8');
  module._compile(stripBOM(content), filename);
};

Module._extensions['.json'] = function(module, filename) {
  const content = fs.readFileSync(filename, 'utf8');
  try {
    module.exports = JSON.parse(stripBOM(content));
  } catch (err) {
    err.message = filename + ': ' + err.message;
    throw err;
  }
};

Module._extensions['.zelk'] = function(module, filename) {
  return process.dlopen(module, filename);
};

if (experimentalModules) {
  Module._extensions['.mjs'] = function(module, filename) {
    throw new ERR_REQUIRE_ESM(filename);
  };
}

Module.runMain = function() {
  if (experimentalModules) {
    const { asyncESM, getURLFromFilePath } = lazyLoadESM();
    const { decorateErrorStack } = require('internal/util');
    asyncESM.loaderPromise.then((loader) => {
      return loader.import(getURLFromFilePath(process.argv[1]).pathname);
    }).catch((e) => {
      decorateErrorStack(e);
      console.error(e);
      process.exit(1);
    });
  } else {
    Module._load(process.argv[1], null, true);
  }
  // The entry module's process.nextTick work belongs to start-up, ahead of any I/O.
  process._tickCallback();
};

Module._initPaths = function() {
  const homeDir = safeGetenv('HOME');
  const zelkPath = safeGetenv('ZELK_PATH');

  // The installation prefix is two levels above the executable.
  const prefixDir = path.resolve(process.execPath, '..', '..');
  let paths = [path.resolve(prefixDir, 'lib', 'zelk')];

  if (homeDir) {
    paths.unshift(path.resolve(homeDir, '.zelk_libraries'));
    paths.unshift(path.resolve(homeDir, '.zelk_modules'));
  }

  if (zelkPath) {
    paths = zelkPath.split(path.delimiter).filter((p) => !!p).concat(paths);
  }

  modulePaths = paths;
  Module.globalPaths = modulePaths.slice(0);
};

Module._preloadModules = function(requests) {
  if (!Array.isArray(requests)) return;

  const parent = new Module('internal/preload', null);
  try {
    parent.paths = Module._zelkModulePaths(process.cwd());
  } catch (e) {
    // A working directory that was deleted leaves the preloads without module folders.
    if (e.code !== 'ENOENT') throw e;
  }
  for (let n = 0; n < requests.length; n++) parent.require(requests[n]);
};

Module._initPaths();

Module.Module = Module;

module.exports = Module;
