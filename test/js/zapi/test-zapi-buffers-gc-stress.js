// Flags: --expose-gc
// Env: ZELK_GC_STRESS=1
'use strict';
// The buffer addon's cases under the collector stress mode: data pointers handed to the addon
// must stay valid across the frequent moving collections.
const { run } = require('../common/cases');
const { all } = require('./buffer-cases');

run([['buffer addon under GC stress', all]], 60000);
