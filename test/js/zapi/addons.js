// Where the build put the test addons, and the interface's status numbers by name.
'use strict';
const path = require('path');

const dir = process.env.ZELK_TEST_ADDONS;
if (!dir) throw new Error('ZELK_TEST_ADDONS names no directory');

function addon(name) {
  return path.join(dir, `${name}.zelk`);
}

const status = {
  ok: 0, invalid_arg: 1, object_expected: 2, string_expected: 3, name_expected: 4,
  function_expected: 5, number_expected: 6, boolean_expected: 7, array_expected: 8,
  generic_failure: 9, pending_exception: 10, cancelled: 11, escape_called_twice: 12,
  handle_scope_mismatch: 13, callback_scope_mismatch: 14, queue_full: 15, closing: 16,
  bigint_expected: 17,
};

module.exports = { addon, status };
