'use strict';
// The probe functions on the global object: without a tracer each one returns at once,
// whatever it is given (what a tracer sees is the process test's matter).
const assert = require('assert');

const names = [
  'DTRACE_NET_SERVER_CONNECTION', 'DTRACE_NET_STREAM_END', 'DTRACE_HTTP_SERVER_REQUEST',
  'DTRACE_HTTP_SERVER_RESPONSE', 'DTRACE_HTTP_CLIENT_REQUEST', 'DTRACE_HTTP_CLIENT_RESPONSE',
];
for (const name of names) {
  assert.strictEqual(typeof global[name], 'function', name);
  assert.strictEqual(global[name](), undefined, name);
  assert.strictEqual(global[name](1, null), undefined, name);
}
