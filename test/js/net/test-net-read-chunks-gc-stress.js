// The read chunks of test-net-read-chunks.js under the collector's stress mode, where the
// chunks kept by script are moved by a collection every few allocations.
// Env: ZELK_GC_STRESS=1
'use strict';
require('./test-net-read-chunks');
