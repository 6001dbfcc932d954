// Runs the loader bootstrap script over stand-in getters and a small module table, as the
// native side does, and hands back what it returns with the stand-ins' records.
'use strict';

const vm = require('vm');

// The built-in module table of the running executable.
const natives = process.binding('natives');
const evaluate = (code, filename) => vm.runInThisContext(code, { filename });

function runLoader({ sources, config = {}, bindings = {} }) {
  const calls = [];
  const fakeProcess = {};
  const table = Object.assign({}, sources);
  class ContextifyScript {
    constructor(code, filename, lineOffset, columnOffset, cachedData, produce, context) {
      calls.push(`compile ${filename} ${lineOffset} ${columnOffset} ${cachedData} ${produce} ` +
                 `${context}`);
      this.code = code;
      this.filename = filename;
      this.cachedDataRejected = false;
    }
    runInThisContext(timeout, displayErrors, breakOnSigint) {
      calls.push(`run ${this.filename} ${timeout} ${displayErrors} ${breakOnSigint}`);
      return evaluate(this.code, this.filename);
    }
  }
  const all = Object.assign({
    contextify: { ContextifyScript },
    // The real one: module code runs through it.
    util: { callThenCleanup: process.binding('util').callThenCleanup },
    natives: table,
    config,
    code_cache: {},
    code_cache_hash: {},
    natives_hash: {},
  }, bindings);
  const getter = (kind) => (name) => {
    calls.push(`${kind} ${typeof name} ${String(name)}`);
    if (!(name in all)) throw new Error(`No such module: ${name}`);
    return all[name];
  };
  const bootstrap = evaluate(natives['internal/bootstrap/loaders'],
                             'internal/bootstrap/loaders.js');
  const exports = bootstrap(fakeProcess, getter('getBinding'), getter('getLinkedBinding'),
                            getter('getInternalBinding'), false);
  return { bootstrap, exports, process: fakeProcess, calls, natives: table };
}

module.exports = { runLoader, natives };
