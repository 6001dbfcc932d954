'use strict';

// What tests reach of the module_wrap binding (through --expose-internals).

process.emitWarning(
  'These APIs are exposed only for testing and are not tracked by any versioning system ' +
  'or deprecation process.',
  'internal/test/binding');

const { internalBinding } = require('internal/bootstrap/loaders');

module.exports = { ModuleWrap: internalBinding('module_wrap').ModuleWrap };
