'use strict';
// dns.promises over a stand-in binding: argument errors are thrown, look-ups and queries
// settle their promises, dispatch failures reject.
const assert = require('assert');
const { answers, take } = require('./dns-fixture');
const dns = require('dns');

const { promises } = dns;
const run = () => harness.runLoop();

// Settles a promise through the loop and returns ['ok', value] or ['err', error].
function settle(promise) {
  let out;
  promise.then((v) => { out = ['ok', v]; }, (e) => { out = ['err', e]; });
  run();
  return out;
}

// lookup without a look-up, and its argument errors.
{
  const table = [
    [[''], { address: null, family: 4 }],
    [['', 6], { address: null, family: 6 }],
    [['', { all: true }], []],
    [['192.0.2.1'], { address: '192.0.2.1', family: 4 }],
    [['::1', { all: true }], [{ address: '::1', family: 6 }]],
  ];
  for (const [args, expected] of table) {
    assert.deepStrictEqual(settle(promises.lookup(...args)), ['ok', expected], JSON.stringify(args));
  }
  assert.throws(() => promises.lookup(5), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => promises.lookup('host.test', { family: 5 }), { code: 'ERR_INVALID_OPT_VALUE' });
  assert.throws(() => promises.lookup('host.test', { hints: 1 }), { code: 'ERR_INVALID_OPT_VALUE' });
}

// lookup through the binding.
{
  let p = promises.lookup('host.test', { hints: dns.ADDRCONFIG });
  let d = take('getaddrinfo');
  assert.deepStrictEqual(d.args, ['host.test', 0, 1024, false]);
  d.req.oncomplete(0, ['2001:db8::1', '192.0.2.1']);
  assert.deepStrictEqual(settle(p), ['ok', { address: '2001:db8::1', family: 6 }]);

  p = promises.lookup('host.test', { all: true, verbatim: true });
  d = take('getaddrinfo');
  assert.strictEqual(d.args[3], true);
  d.req.oncomplete(0, ['192.0.2.1', '2001:db8::1']);
  assert.deepStrictEqual(settle(p), ['ok', [{ address: '192.0.2.1', family: 4 },
                                            { address: '2001:db8::1', family: 6 }]]);

  p = promises.lookup('missing.test');
  take('getaddrinfo').req.oncomplete(-3008);
  const [kind, err] = settle(p);
  assert.strictEqual(kind, 'err');
  assert.strictEqual(err.message, 'getaddrinfo ENOTFOUND missing.test');

  answers.getaddrinfo = -22;
  const failed = settle(promises.lookup('host.test'));
  answers.getaddrinfo = 0;
  assert.strictEqual(failed[1].message, 'getaddrinfo EINVAL host.test');
}

// lookupService.
{
  assert.throws(() => promises.lookupService('127.0.0.1'), {
    code: 'ERR_MISSING_ARGS', message: 'The "host" and "port" arguments must be specified',
  });
  assert.throws(() => promises.lookupService('host', 22), { code: 'ERR_INVALID_OPT_VALUE' });
  assert.throws(() => promises.lookupService('::1', -1), { code: 'ERR_SOCKET_BAD_PORT' });
  const p = promises.lookupService('::1', '80');
  const d = take('getnameinfo');
  assert.deepStrictEqual(d.args, ['::1', 80]);
  d.req.oncomplete(0, 'localhost', 'http');
  assert.deepStrictEqual(settle(p), ['ok', { hostname: 'localhost', service: 'http' }]);

  answers.getnameinfo = -22;
  const failed = settle(promises.lookupService('::1', 80));
  answers.getnameinfo = 0;
  assert.strictEqual(failed[1].message, 'getnameinfo EINVAL ::1');
}

// The promise Resolver: its own class with the callback resolver's server handling.
{
  const resolver = new promises.Resolver();
  assert.notStrictEqual(promises.Resolver, dns.Resolver);
  assert.strictEqual(promises.Resolver.prototype.setServers, dns.Resolver.prototype.setServers);
  assert.strictEqual('cancel' in resolver, false);
  resolver.setServers(['192.0.2.1:5300']);
  assert.deepStrictEqual(resolver.getServers(), ['192.0.2.1:5300']);

  let p = resolver.resolve4('host.test', { ttl: true });
  let d = take('queryA');
  assert.strictEqual(d.channel, resolver._handle);
  d.req.oncomplete(0, ['192.0.2.1'], [300]);
  assert.deepStrictEqual(settle(p), ['ok', [{ address: '192.0.2.1', ttl: 300 }]]);

  p = resolver.resolve('host.test', 'TXT');
  take('queryTxt').req.oncomplete('ENODATA');
  const [, err] = settle(p);
  assert.strictEqual(err.message, 'queryTxt ENODATA host.test');
  assert.strictEqual(err.code, 'ENODATA');

  p = resolver.resolve('host.test');
  take('queryA').req.oncomplete(0, ['192.0.2.2']);
  assert.deepStrictEqual(settle(p), ['ok', ['192.0.2.2']]);

  assert.throws(() => resolver.resolveMx(5), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => resolver.resolve('host.test', 'mx'), { code: 'ERR_INVALID_OPT_VALUE' });
  assert.throws(() => resolver.resolve('host.test', 1), { code: 'ERR_INVALID_ARG_TYPE' });

  // A dispatch failure rejects rather than throws.
  const rejected = settle(resolver.reverse('example'));
  assert.strictEqual(rejected[0], 'err');
  assert.strictEqual(rejected[1].message, 'getHostByAddr EINVAL example');

  // The module functions are bound to the default resolver.
  p = promises.resolveSoa('host.test');
  take('querySoa').req.oncomplete(0, { nsname: 'ns.test' });
  assert.deepStrictEqual(settle(p), ['ok', { nsname: 'ns.test' }]);
  assert.deepStrictEqual(Object.keys(promises).slice(0, 4),
                         ['lookup', 'lookupService', 'Resolver', 'getServers']);
}
