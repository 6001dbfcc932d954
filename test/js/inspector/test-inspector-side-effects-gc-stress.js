'use strict';
// Env: ZELK_GC_STRESS=1
// The side Debugger's hooks and the engine's error constructors handed to the back end, with a
// collection every few allocations.
require('./test-inspector-side-effects.js');
