'use strict';
// Env: ZELK_GC_STRESS=1
// The trace_events checks with a collection every few allocations (weak category sets, the
// cached category strings of emit).
require('./test-trace-events.js');
