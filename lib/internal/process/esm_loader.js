'use strict';

// Stands in until the ES module loader is part of this build. Start-up with
// --experimental-modules or --experimental-vm-modules goes on; loading an ES module is refused.

function notBuilt() {
  throw new Error('The ES module loader is not part of this build yet');
}

module.exports = {
  setup() {},
  get loaderPromise() {
    return notBuilt();
  },
  get ESMLoader() {
    return notBuilt();
  },
};
