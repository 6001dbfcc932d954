'use strict';
// Flags: --expose-internals --experimental-worker
// Env: ZELK_GC_STRESS=1
// The embedder graph of every class, and a session's heap snapshot, with a collection every few
// allocations.
require('./test-heap-embedder-graph-classes.js');
