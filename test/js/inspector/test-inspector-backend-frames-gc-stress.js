'use strict';
// Env: ZELK_GC_STRESS=1
// Stacks read past the back end's hidden frames, with a collection every few allocations.
require('./test-inspector-backend-frames.js');
