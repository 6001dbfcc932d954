'use strict';
// Domains and a capture callback exclude each other: the module does not load after one is set.
const assert = require('assert');
process.setUncaughtExceptionCaptureCallback(() => {});
assert.throws(() => require('domain'), {
  code: 'ERR_DOMAIN_CALLBACK_NOT_AVAILABLE',
  message: 'A callback was registered through process.setUncaughtExceptionCaptureCallback(), ' +
           'which is mutually exclusive with using the `domain` module',
});
