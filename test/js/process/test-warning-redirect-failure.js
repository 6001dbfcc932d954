// A warning file that cannot be opened: warnings go to standard error instead.
// Flags: --expose-internals --redirect-warnings=missing/warnings.txt
'use strict';
const { check, waitFor } = require('../common/check');

const printed = [];
console.error = (s) => printed.push(s);
process.emitWarning('a');
waitFor(() => printed.length > 0, () => {
  check(printed.join(), `(zelk:${process.pid}) Warning: a`, 'written to standard error');
}, 'fallback');
