'use strict';

// Stands in until ES modules are part of this build: vm exports the class with
// --experimental-vm-modules, and making a module is refused.

class SourceTextModule {
  constructor() {
    throw new Error('vm.SourceTextModule is not part of this build yet');
  }
}

module.exports = { SourceTextModule };
