// Flags: --expose-gc
'use strict';
// Buffers, ArrayBuffers, typed arrays and DataViews through the Z-API.
const { run } = require('../common/cases');
const { all } = require('./buffer-cases');

run([['buffer addon', all]]);
