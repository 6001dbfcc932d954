'use strict';

// HTTP/2: servers over TCP (prior knowledge, "h2c") and TLS (ALPN "h2"), client sessions and
// the SETTINGS payload helpers.

const core = require('internal/http2/core');

const exported = ['constants', 'getDefaultSettings', 'getPackedSettings', 'getUnpackedSettings',
                  'createServer', 'createSecureServer', 'connect', 'Http2ServerRequest',
                  'Http2ServerResponse'];

for (const name of exported) module.exports[name] = core[name];
