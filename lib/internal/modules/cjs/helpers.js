'use strict';

// Pieces of the CommonJS loader that the REPL and the bootstrap share with it.

const { ERR_INVALID_ARG_TYPE } = require('internal/errors').codes;

const { callThenCleanup } = process.binding('util');

const helpers = module.exports;

// Required modules run through the binding's call with a cleanup, as in a finally block, so that
// an exception of theirs keeps its place.
function leaveRequire() {
  helpers.requireDepth -= 1;
}

// The number of require() calls in progress; the loader keeps its stat cache only while a
// module tree loads from a compile at depth 0.
helpers.requireDepth = 0;

// The module's class is taken from the module itself, so that a derived class resolves through
// its own statics.
function makeRequireFunction(mod) {
  const Module = mod.constructor;

  function require(path) {
    helpers.requireDepth += 1;
    return callThenCleanup(mod.require, mod, leaveRequire, undefined, path);
  }

  function resolve(request, options) {
    if (typeof request !== 'string') throw new ERR_INVALID_ARG_TYPE('request', 'string', request);
    return Module._resolveFilename(request, mod, false, options);
  }

  function paths(request) {
    if (typeof request !== 'string') throw new ERR_INVALID_ARG_TYPE('request', 'string', request);
    return Module._resolveLookupPaths(request, mod, true);
  }

  resolve.paths = paths;
  require.resolve = resolve;
  require.main = process.mainModule;
  require.extensions = Module._extensions;
  require.cache = Module._cache;
  return require;
}

// The file's UTF-8 byte-order mark is a single U+FEFF by the time it is text.
function stripBOM(content) {
  if (content.charCodeAt(0) === 0xFEFF) return content.slice(1);
  return content;
}

// A leading "#!" line is emptied but its line break kept, so that line numbers stay right.
function stripShebang(content) {
  if (content.charCodeAt(0) !== 0x23 /* # */ || content.charCodeAt(1) !== 0x21 /* ! */)
    return content;
  for (let i = 2; i < content.length; i++) {
    const code = content.charCodeAt(i);
    if (code === 0x0A /* \n */ || code === 0x0D /* \r */) return content.slice(i);
  }
  return '';
}

const builtinLibs = [
  'assert', 'async_hooks', 'buffer', 'child_process', 'cluster', 'crypto', 'dgram', 'dns',
  'domain', 'events', 'fs', 'http', 'http2', 'https', 'net', 'os', 'path', 'perf_hooks',
  'punycode', 'querystring', 'readline', 'repl', 'stream', 'string_decoder', 'tls',
  'trace_events', 'tty', 'url', 'util', 'v8', 'vm', 'zlib',
];

if (process.binding('config').experimentalWorker) {
  builtinLibs.push('worker_threads');
  builtinLibs.sort();
}

if (typeof process.binding('inspector').open === 'function') {
  builtinLibs.push('inspector');
  builtinLibs.sort();
}

// Built-in modules as globals that load on first use and can be reassigned like undeclared
// globals.
function addBuiltinLibsToObject(object) {
  builtinLibs.forEach((name) => {
    const setReal = (value) => {
      delete object[name];
      object[name] = value;
    };

    Object.defineProperty(object, name, {
      get: () => {
        const lib = require(name);
        Object.defineProperty(object, name, {
          get: () => lib,
          set: setReal,
          configurable: true,
          enumerable: false,
        });
        return lib;
      },
      set: setReal,
      configurable: true,
      enumerable: false,
    });
  });
}

helpers.makeRequireFunction = makeRequireFunction;
helpers.stripBOM = stripBOM;
helpers.stripShebang = stripShebang;
helpers.addBuiltinLibsToObject = addBuiltinLibsToObject;
helpers.builtinLibs = builtinLibs;
