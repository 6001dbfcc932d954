// Puts the CommonJS loader over an in-memory file tree: stand-ins for the bindings and process
// properties it reads at evaluation, then the real loader in place of the shell's stand-in.
'use strict';

const tree = require('./memfs.js');
const contextify = require('./contextify-stand-in.js');

function loadLoader({ config = {}, env = {}, builtins = ['fs', 'path', 'events', 'vm', 'module'] } = {}) {
  Object.assign(process.binding('config'), config);
  harness.addBinding('inspector', {
    open() {},
    callAndPauseOnStart(fn, thisArg, ...args) {
      loadLoader.paused.push(args[3]);
      return Reflect.apply(fn, thisArg, args);
    },
  });
  Object.assign(process.env, env);
  process.execPath = '/opt/zelk/bin/zelk';
  process.cwd = () => '/cwd';
  process._tickCallback = () => { loadLoader.ticks++; };
  process.dlopen = (module, filename) => {
    loadLoader.dlopened.push(filename);
    module.exports = { addon: filename };
  };

  // The built-in table as the loader bootstrap serves it.
  const { NativeModule } = harness.requireBuiltin('internal/bootstrap/loaders');
  NativeModule._source = {};
  for (const id of [...builtins, 'internal/errors', 'worker_threads']) NativeModule._source[id] = '';
  NativeModule.nonInternalExists = (id) => id in NativeModule._source &&
    !id.startsWith('internal/') && (id !== 'worker_threads' || !!config.experimentalWorker);

  harness.restoreModule('internal/modules/cjs/loader');
  return harness.requireBuiltin('internal/modules/cjs/loader');
}
loadLoader.paused = [];
loadLoader.dlopened = [];
loadLoader.ticks = 0;
loadLoader.tree = tree;
loadLoader.contextify = contextify;

module.exports = loadLoader;
