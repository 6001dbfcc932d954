'use strict';

// The public name of JSStreamWrap, the net.Socket over a script Duplex.
module.exports = require('internal/wrap_js_stream');
