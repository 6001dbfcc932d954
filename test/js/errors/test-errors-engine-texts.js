// The engine's own errors read as V8 words them, where the runtime's modules meet them.
'use strict';
const { check, throws } = require('../common/check');
const fs = require('fs');
const path = require('path');
const { isStackOverflowError } = require('internal/errors');

{
  const e = throws(() => { const o = null; return o.name; }, 'property of null');
  check(e instanceof TypeError, true, 'property of null is a TypeError');
  check(e.message, 'Cannot read property "name" of null (o)', 'property of null');
  check(e.stack.split('\n')[0], 'TypeError: Cannot read property "name" of null (o)', 'stack header');
}

{
  const overflow = () => overflow();
  const e = throws(overflow, 'recursion');
  check(e instanceof RangeError, true, 'stack overflow is a RangeError');
  check(e.message, 'Maximum call stack size exceeded', 'stack overflow text');
  check(isStackOverflowError(e), true, 'recognised as a stack overflow');
}

{
  // A malformed JSON module: the loader puts the file name before V8's text.
  const file = path.resolve('bad.json');
  fs.writeFileSync(file, '{"a": 1,}');
  const e = throws(() => require(file), 'bad JSON module');
  check(e instanceof SyntaxError, true, 'bad JSON is a SyntaxError');
  check(e.message, `${file}: Unexpected token } in JSON at position 8`, 'bad JSON text');
}
