'use strict';
// Env: ZELK_GC_STRESS=1
// The in-process Debugger checks with a collection every few allocations (the relayed
// notifications, the pauses' frames and their answers).
require('./test-inspector-session-debugger.js');
