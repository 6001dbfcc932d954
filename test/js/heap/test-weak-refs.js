// Flags: --expose-gc --experimental-worker
'use strict';
// WeakRef and FinalizationRegistry (the cases are in weak-refs-cases.js).
require('../common/cases').run(require('./weak-refs-cases'));
