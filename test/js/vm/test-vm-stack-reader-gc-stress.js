'use strict';
// Env: ZELK_GC_STRESS=1
// The stack of an error made in a vm context is formatted by the Error.prepareStackTrace of the
// context that first reads it, with that context's CallSites, while the collector moves and
// frees objects between the two.
const assert = require('assert');
const vm = require('vm');

const context = vm.createContext({});
vm.runInContext('Error.prepareStackTrace = () => "inner"; function make(i) { return new Error(`e${i}`); }', context);
const previous = Error.prepareStackTrace;
Error.prepareStackTrace = (error, sites) =>
  `${error.message}:${sites[0].getFunctionName()}:${sites[0] instanceof Object}`;
try {
  for (let i = 0; i < 50; i++) {
    const err = vm.runInContext(`make(${i})`, context);
    assert.strictEqual(err.stack, `e${i}:make:true`);
  }
  assert.strictEqual(vm.runInContext('make(0).stack', context), 'inner');
} finally {
  Error.prepareStackTrace = previous;
}
