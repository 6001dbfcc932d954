'use strict';
// Env: ZELK_GC_STRESS=1
// With collections every few allocations, the values a context's global keeps for its sandbox
// and the accessors that reach them must survive while names move between the two.
require('./test-vm-sandbox-globals.js');
