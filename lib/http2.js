'use strict';

// HTTP/2: servers over TCP (prior knowledge, "h2c") and TLS (ALPN "h2"), client sessions and
// the SETTINGS payload helpers.

const {
  constants,
  getDefaultSettings,
  getPackedSettings,
  getUnpackedSettings,
  createServer,
  createSecureServer,
  connect,
  Http2ServerRequest,
  Http2ServerResponse,
} = require('internal/http2/core');

module.exports = {
  constants,
  getDefaultSettings,
  getPackedSettings,
  getUnpackedSettings,
  createServer,
  createSecureServer,
  connect,
  Http2ServerRequest,
  Http2ServerResponse,
};
