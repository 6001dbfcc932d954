'use strict';

// The loader's default resolver: built-in ids as themselves, everything else through the
// native resolver to the file: URL of a real file (real path unless symbolic links are kept),
// and the format from the file's extension.

const { NativeModule, internalBinding } = require('internal/bootstrap/loaders');
const { resolve: moduleWrapResolve } = internalBinding('module_wrap');
const CJSModule = require('internal/modules/cjs/loader');
const internalFS = require('internal/fs/utils');
const { getPathFromURL, getURLFromFilePath, URL } = require('internal/url');
const { dirname, extname } = require('path');
const { realpathSync } = require('fs');
const {
  ERR_MISSING_MODULE,
  ERR_MODULE_RESOLUTION_LEGACY,
  ERR_UNKNOWN_FILE_EXTENSION,
} = require('internal/errors').codes;

const config = process.binding('config');
const preserveSymlinks = !!config.preserveSymlinks;
const preserveSymlinksMain = !!config.preserveSymlinksMain;

const StringIncludes = Function.call.bind(String.prototype.includes);
const StringStartsWith = Function.call.bind(String.prototype.startsWith);

const realpathCache = new Map();

// The URL object of the file `target` names from the module at `base`. A failure that the
// CommonJS resolution would have found a file for says so instead.
function search(target, base) {
  if (base === undefined) throw new ERR_MISSING_MODULE(target);
  try {
    return moduleWrapResolve(target, base);
  } catch (err) {
    err.stack;  // the stack as of the failed resolution, not of the check below
    let error = err;
    try {
      const from = getPathFromURL(new URL(base));
      const parent = new CJSModule(from, null);
      parent.paths = CJSModule._zelkModulePaths(dirname(from));
      const found = CJSModule._resolveFilename(target, parent);
      error = new ERR_MODULE_RESOLUTION_LEGACY(target, base, found);
    } catch (ignored) {
      // No legacy hit either: the first error stands.
    }
    throw error;
  }
}

const extensionFormatMap = {
  __proto__: null,
  '.mjs': 'esm',
  '.json': 'json',
  '.zelk': 'addon',
  '.js': 'cjs',
};

function resolve(specifier, parentURL) {
  if (NativeModule.nonInternalExists(specifier)) return { url: specifier, format: 'builtin' };

  let url;
  try {
    url = search(specifier, parentURL || getURLFromFilePath(`${process.cwd()}/`).href);
  } catch (err) {
    if (typeof err.message === 'string' && StringStartsWith(err.message, 'Cannot find module')) {
      err.code = 'MODULE_NOT_FOUND';
    }
    throw err;
  }

  const isMain = parentURL === undefined;
  if (isMain ? !preserveSymlinksMain : !preserveSymlinks) {
    const found = getPathFromURL(url);
    const real = realpathSync(found, { [internalFS.realpathCacheKey]: realpathCache });
    // A real path keeps its URL when that is already the one its path makes: one without
    // escapes (others may spell the same file in more than one way).
    if (real !== found || StringIncludes(url.pathname, '%')) {
      const { search: query, hash } = url;
      url = getURLFromFilePath(real);
      url.search = query;
      url.hash = hash;
    }
  }

  const format = extensionFormatMap[extname(url.pathname)];
  if (format !== undefined) return { url: `${url}`, format };
  if (isMain) return { url: `${url}`, format: 'cjs' };
  throw new ERR_UNKNOWN_FILE_EXTENSION(url.pathname);
}

module.exports = resolve;
resolve.search = search;
