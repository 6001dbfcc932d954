'use strict';

// Facade modules whose exports script sets: CommonJS modules, built-ins, addons, JSON and the
// modules a loader's dynamicInstantiate hook describes.
//
// A reflective module declares one binding per export (named "$" and the export's name) and
// exports `reflect`, an object with a setter for the executor and accessors for the bindings.
// The public module re-exports the bindings under their own names and calls the executor when
// it is evaluated, that is when the graph that imports it runs.

const { internalBinding } = require('internal/bootstrap/loaders');
const { ModuleWrap } = internalBinding('module_wrap');
const debug = require('util').debuglog('esm');

const ArrayJoin = Function.call.bind(Array.prototype.join);
const ArrayMap = Function.call.bind(Array.prototype.map);

function reflectiveSource(names) {
  const declarations = ArrayMap(names, (name) => `export let $${name};`);
  const accessors = ArrayMap(names, (name) =>
    `    ${JSON.stringify(name)}: { get: () => $${name}, set: (v) => $${name} = v },`);
  return [
    'export let executor;',
    ...declarations,
    'export const reflect = {',
    '  setExecutor: (fn) => executor = fn,',
    '  reflect: { exports: {',
    ...accessors,
    '  } },',
    '};',
  ].join('\n');
}

function publicSource(names) {
  const imports = ArrayJoin(ArrayMap(names, (name) => `$${name}`), ', ');
  const exports = ArrayJoin(ArrayMap(names, (name) => `$${name} as ${name}`), ', ');
  return [
    `import { executor${names.length > 0 ? ', ' : ''}${imports} } from '';`,
    `export { ${exports} };`,
    "if (typeof executor === 'function') executor();",
  ].join('\n');
}

function createDynamicModule(exports, url = '', evaluate) {
  debug(`creating ESM facade for ${url} with exports: ${ArrayJoin(exports, ', ')}`);
  const names = ArrayMap(exports, (name) => `${name}`);

  const reflectiveModule = new ModuleWrap(reflectiveSource(names), `cjs-facade:${url}`);
  reflectiveModule.instantiate();
  reflectiveModule.evaluate(-1, false);
  const { setExecutor, reflect } = reflectiveModule.namespace().reflect;

  if (typeof evaluate === 'function') setExecutor(() => evaluate(reflect));

  const module = new ModuleWrap(publicSource(names), `${url}`);
  module.link(async () => reflectiveModule);
  module.instantiate();
  reflect.namespace = module.namespace();
  return { module, reflect };
}

module.exports = createDynamicModule;
