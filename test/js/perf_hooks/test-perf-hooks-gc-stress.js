'use strict';
// Flags: --expose-internals --expose-gc
// Env: ZELK_GC_STRESS=1
// The perf_hooks checks with a collection every few allocations: entries made in collection
// callbacks and handed over in immediates must survive them.
require('./test-perf-hooks.js');
