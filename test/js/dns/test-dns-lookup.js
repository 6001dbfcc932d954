'use strict';
// dns.lookup and dns.lookupService over a stand-in binding: argument rules, answers without a
// look-up, the request handed to the binding, both completion forms, errors, promisify.
const assert = require('assert');
const util = require('util');
const { answers, take } = require('./dns-fixture');
const dns = require('dns');

const run = () => harness.runLoop();

// Calls lookup and returns [what the callback got (filled on the next tick), return value].
function lookup(...args) {
  const got = [];
  const ret = dns.lookup(...args, (...result) => got.push(result));
  return [got, ret];
}

// Empty host names and literal addresses answer on the next tick, never at once.
{
  const table = [
    [[''], [null, null, 4]],
    [[null], [null, null, 4]],
    [[undefined, 6], [null, null, 6]],
    [['', { family: 6 }], [null, null, 6]],
    [['', { all: true }], [null, []]],
    [['192.0.2.1'], [null, '192.0.2.1', 4]],
    [['::1', 4], [null, '::1', 6]],
    [['192.0.2.1', { all: true }], [null, [{ address: '192.0.2.1', family: 4 }]]],
  ];
  for (const [args, expected] of table) {
    const [got, ret] = lookup(...args);
    assert.deepStrictEqual(got, [], JSON.stringify(args));
    assert.deepStrictEqual(ret, {});
    run();
    assert.deepStrictEqual(got, [expected], JSON.stringify(args));
  }
}

// Argument errors are thrown before anything is looked up.
{
  assert.throws(() => dns.lookup(5, () => {}), {
    code: 'ERR_INVALID_ARG_TYPE',
    message: 'The "hostname" argument must be one of type string or falsy. Received type number',
  });
  assert.throws(() => dns.lookup('host.test', {}), { code: 'ERR_INVALID_CALLBACK' });
  assert.throws(() => dns.lookup('host.test'), { code: 'ERR_INVALID_CALLBACK' });
  assert.throws(() => dns.lookup('host.test', { family: 5 }, () => {}),
                { code: 'ERR_INVALID_OPT_VALUE', message: 'The value "5" is invalid for option "family"' });
  assert.throws(() => dns.lookup('host.test', 3, () => {}), { code: 'ERR_INVALID_OPT_VALUE' });
  for (const hints of [1, 4096, -1]) {
    assert.throws(() => dns.lookup('host.test', { hints }, () => {}),
                  { code: 'ERR_INVALID_OPT_VALUE', message: new RegExp('option "hints"') });
  }
}

// The request the binding gets: [arguments, expected (hostname, family, hints, verbatim)].
{
  const table = [
    [['host.test'], ['host.test', 0, 0, false]],
    [['host.test', '6'], ['host.test', 6, 0, false]],
    [['host.test', 4], ['host.test', 4, 0, false]],
    [['host.test', { family: '4', hints: dns.ADDRCONFIG }], ['host.test', 4, 1024, false]],
    [['host.test', { hints: dns.ADDRCONFIG | dns.V4MAPPED, verbatim: true }],
     ['host.test', 0, 3072, true]],
    [['host.test', { verbatim: 1, all: 'yes' }], ['host.test', 0, 0, false]],
  ];
  for (const [args, expected] of table) {
    const [, ret] = lookup(...args);
    const d = take('getaddrinfo');
    assert.deepStrictEqual(d.args, expected, JSON.stringify(args));
    assert.strictEqual(ret, d.req);
    assert.strictEqual(d.req.hostname, 'host.test');
    assert.strictEqual(d.req.family, expected[1]);
  }
}

// Completions: the first address with its family, or every address as {address, family}.
{
  let [got] = lookup('host.test');
  take('getaddrinfo').req.oncomplete(0, ['2001:db8::1', '192.0.2.1']);
  assert.deepStrictEqual(got, [[null, '2001:db8::1', 6]]);

  [got] = lookup('host.test', 4);
  take('getaddrinfo').req.oncomplete(0, ['::ffff:192.0.2.1']);
  assert.deepStrictEqual(got, [[null, '::ffff:192.0.2.1', 4]]);

  [got] = lookup('host.test', { all: true });
  take('getaddrinfo').req.oncomplete(0, ['192.0.2.1', '2001:db8::1']);
  assert.deepStrictEqual(got, [[null, [{ address: '192.0.2.1', family: 4 },
                                      { address: '2001:db8::1', family: 6 }]]]);

  [got] = lookup('host.test', { all: true, family: 6 });
  take('getaddrinfo').req.oncomplete(0, ['::ffff:192.0.2.1']);
  assert.deepStrictEqual(got, [[null, [{ address: '::ffff:192.0.2.1', family: 6 }]]]);
}

// Failures: the three "no such name" statuses are ENOTFOUND; a dispatch failure calls back on
// the next tick.
{
  for (const status of [-3008, -3007, -3006]) {
    const [got] = lookup('missing.test');
    take('getaddrinfo').req.oncomplete(status);
    const err = got[0][0];
    assert.strictEqual(err.code, 'ENOTFOUND');
    assert.strictEqual(err.errno, 'ENOTFOUND');
    assert.strictEqual(err.syscall, 'getaddrinfo');
    assert.strictEqual(err.hostname, 'missing.test');
    assert.strictEqual(err.message, 'getaddrinfo ENOTFOUND missing.test');
  }
  const [gotAll] = lookup('missing.test', { all: true });
  take('getaddrinfo').req.oncomplete(-3008);
  assert.strictEqual(gotAll[0][0].code, 'ENOTFOUND');

  answers.getaddrinfo = -22;
  const [got, ret] = lookup('host.test');
  answers.getaddrinfo = 0;
  assert.deepStrictEqual(ret, {});
  assert.deepStrictEqual(got, []);
  run();
  assert.strictEqual(got[0][0].message, 'getaddrinfo EINVAL host.test');
}

// The promisified lookup resolves with {address, family}.
{
  let result;
  util.promisify(dns.lookup)('192.0.2.7').then((r) => { result = r; });
  run();
  assert.deepStrictEqual(result, { address: '192.0.2.7', family: 4 });
  assert.strictEqual(Object.keys(dns.lookup).length, 0);
}

// lookupService.
{
  const table = [
    [['127.0.0.1', 22], 'ERR_MISSING_ARGS', 'The "host", "port", and "callback" arguments must be specified'],
    [['localhost', 22, () => {}], 'ERR_INVALID_OPT_VALUE'],
    [['127.0.0.1', 65536, () => {}], 'ERR_SOCKET_BAD_PORT'],
    [['127.0.0.1', '', () => {}], 'ERR_SOCKET_BAD_PORT'],
    [['127.0.0.1', 22, 'cb'], 'ERR_INVALID_CALLBACK'],
  ];
  for (const [args, code, message] of table) {
    const expected = message ? { code, message } : { code };
    assert.throws(() => dns.lookupService(...args), expected, JSON.stringify(args));
  }

  const got = [];
  const req = dns.lookupService('127.0.0.1', '22', (...r) => got.push(r));
  const d = take('getnameinfo');
  assert.strictEqual(d.req, req);
  assert.deepStrictEqual(d.args, ['127.0.0.1', 22]);
  assert.strictEqual(req.host, '127.0.0.1');
  assert.strictEqual(req.port, 22);
  req.oncomplete(0, 'localhost', 'ssh');
  assert.deepStrictEqual(got, [[null, 'localhost', 'ssh']]);

  dns.lookupService('::1', 80, (...r) => got.push(r));
  take('getnameinfo').req.oncomplete(-3008, null, null);
  assert.strictEqual(got[1][0].message, 'getnameinfo ENOTFOUND ::1');

  answers.getnameinfo = -22;
  assert.throws(() => dns.lookupService('127.0.0.1', 22, () => {}),
                { code: 'EINVAL', syscall: 'getnameinfo', hostname: '127.0.0.1' });
  answers.getnameinfo = 0;

  let service;
  util.promisify(dns.lookupService)('127.0.0.1', 80).then((r) => { service = r; });
  take('getnameinfo').req.oncomplete(0, 'localhost', 'http');
  run();
  assert.deepStrictEqual(service, { hostname: 'localhost', service: 'http' });
}
