'use strict';
// inspector.open(0) and url(): the IO side on an ephemeral port, serving while script runs,
// shown by url() and process.debugPort; close() ends it.
const assert = require('assert');
const http = require('http');
const net = require('net');
const inspector = require('inspector');

assert.strictEqual(inspector.url(), undefined);
inspector.open(0, '127.0.0.1');
const url = inspector.url();
const match = /^ws:\/\/127\.0\.0\.1:(\d+)\/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/
  .exec(url);
assert.ok(match, url);
const port = Number(match[1]);
assert.notStrictEqual(port, 0);
assert.strictEqual(process.debugPort, port);
// Options given after the IO side started do not move it: url() names the options' host, with
// the port the server bound.
inspector.open(1, 'localhost');
assert.strictEqual(inspector.url().split('/')[2], `localhost:${port}`);
// Running, a script session leaves the inspector active.
assert.strictEqual(process.binding('inspector').isEnabled(), true);

http.get({ host: '127.0.0.1', port, path: '/json/version' }, (res) => {
  let body = '';
  res.setEncoding('utf8');
  res.on('data', (chunk) => { body += chunk; });
  res.on('end', () => {
    assert.strictEqual(res.statusCode, 200);
    assert.deepStrictEqual(JSON.parse(body), { 'Browser': 'zelk.js/v10.11.0', 'Protocol-Version': '1.1' });
    inspector.close();
    assert.strictEqual(inspector.url(), undefined);
    assert.strictEqual(process.binding('inspector').isEnabled(), false);
    net.connect(port, '127.0.0.1').on('error', (err) => {
      assert.strictEqual(err.code, 'ECONNREFUSED');
    }).on('connect', () => assert.fail('still listening'));
  });
});
