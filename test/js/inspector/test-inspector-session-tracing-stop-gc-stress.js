'use strict';
// Env: ZELK_GC_STRESS=1
// The same, with a collection every few allocations.
require('./test-inspector-session-tracing-stop.js');
