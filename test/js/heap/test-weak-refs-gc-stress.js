// Flags: --expose-gc --experimental-worker
// Env: ZELK_GC_STRESS=1
'use strict';
// The cases of test-weak-refs.js while the collector runs all the time: targets stay while
// their job runs, queued cleanup functions survive the collections before they run.
require('../common/cases').run(require('./weak-refs-cases'));
