'use strict';
// Env: ZELK_GC_STRESS=1
// The Session checks with a collection every few allocations (the connections' callbacks, the
// messages made for them, the trace batches handed to script).
require('./test-inspector-session.js');
