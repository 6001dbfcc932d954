'use strict';
// Env: ZELK_GC_STRESS=1
// The heap-dump checks with a collection every few allocations: the walk's own collection,
// the embedder graph's handles and the dump's arrays must all hold.
require('./test-heap-dump.js');
