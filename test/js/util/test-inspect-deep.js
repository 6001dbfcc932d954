// Env: ZELK_GC_STRESS=1
'use strict';
// Running out of stack is one error wherever it happens, also where the engine compiles a
// regular expression at the deepest point script reached (collections drop compiled regular
// expressions, which the stress mode makes frequent): util.inspect's guard sees it and stops
// with its marker.
const assert = require('assert');
const util = require('util');

let o = {};
const top = o;
for (let i = 0; i < 20000; i++) {
  o.a = {};
  o = o.a;
}
const text = util.inspect(top, { depth: Infinity });
assert.ok(text.includes('Inspection interrupted prematurely. Maximum call stack size exceeded.'),
          text.slice(-200));

function recurse() {
  return recurse() + 1;
}
assert.throws(recurse, { name: 'RangeError', message: 'Maximum call stack size exceeded' });
