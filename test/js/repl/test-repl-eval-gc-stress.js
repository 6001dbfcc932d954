'use strict';
// Env: ZELK_GC_STRESS=1
// With collections every few allocations, the contexts of finished REPLs die while the
// inspector still lists them: requests naming one must find it gone.
require('./test-repl-eval.js');
