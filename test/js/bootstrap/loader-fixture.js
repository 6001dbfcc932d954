// Runs the loader bootstrap script over stand-in getters and a small module table, as the
// native side does, and hands back what it returns with the stand-ins' records.
'use strict';

const libFile = (id) => `${scriptArgs[0]}/${id}.js`;

function runLoader({ sources, config = {}, bindings = {} }) {
  const calls = [];
  const fakeProcess = {};
  const natives = Object.assign({}, sources);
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
      return evaluate(this.code, { fileName: this.filename, lineNumber: 1 });
    }
  }
  const all = Object.assign({
    contextify: { ContextifyScript },
    natives,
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
  const source = os.file.readFile(libFile('internal/bootstrap/loaders'));
  const bootstrap = evaluate(source, { fileName: 'internal/bootstrap/loaders.js', lineNumber: 1 });
  const exports = bootstrap(fakeProcess, getter('getBinding'), getter('getLinkedBinding'),
                            getter('getInternalBinding'), false);
  return { bootstrap, exports, process: fakeProcess, calls, natives };
}

module.exports = { runLoader };
