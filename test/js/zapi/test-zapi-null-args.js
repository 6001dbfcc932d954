'use strict';
// Every pointer argument of every function, passed as null one at a time, is refused with
// zapi_invalid_arg (recorded), and so is a null env (see the addon's table).
const assert = require('assert');
const { addon } = require('./addons');

assert.deepStrictEqual(require(addon('zapi_null_args')).run(), []);
