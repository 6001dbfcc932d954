// An addon may call any function of the libraries the runtime links, also those the runtime
// never calls itself, whether or not the runtime has used those libraries yet.
'use strict';
const path = require('path');
const { check } = require('../common/check');

const addon = { exports: {} };
process.dlopen(addon, path.join(process.env.ZELK_TEST_ADDONS, 'library_functions.zelk'));
check(addon.exports.sha256,
      'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad', 'OpenSSL function');
check(addon.exports.upper, String('A'.charCodeAt(0)), 'ICU function');
