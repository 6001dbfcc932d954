'use strict';
// Fixture: dns answers.txt
// dns.promises against the tests' own DNS server and the system's localhost: argument errors
// are thrown, look-ups and questions settle their promises, failures reject.
const assert = require('assert');
const { server, system, resolver, settle } = require('./dns-fixture');
const { run } = require('../common/cases');
const dns = require('dns');

const { promises } = dns;

run([
  ['lookup without and with the system, and its argument errors', async () => {
    const table = [
      [[''], { address: null, family: 4 }],
      [['', 6], { address: null, family: 6 }],
      [['', { all: true }], []],
      [['192.0.2.1'], { address: '192.0.2.1', family: 4 }],
      [['::1', { all: true }], [{ address: '::1', family: 6 }]],
      [['localhost', { family: 4, hints: dns.ADDRCONFIG }], { address: '127.0.0.1', family: 4 }],
      [['localhost', { family: 4, all: true, verbatim: true }],
        [{ address: '127.0.0.1', family: 4 }]],
    ];
    for (const [args, expected] of table) {
      assert.deepStrictEqual(await settle(promises.lookup(...args)), ['ok', expected],
                             JSON.stringify(args));
    }
    assert.throws(() => promises.lookup(5), { code: 'ERR_INVALID_ARG_TYPE' });
    assert.throws(() => promises.lookup('localhost', { family: 5 }),
                  { code: 'ERR_INVALID_OPT_VALUE' });
    assert.throws(() => promises.lookup('localhost', { hints: 1 }),
                  { code: 'ERR_INVALID_OPT_VALUE' });
  }],

  ['lookup and lookupService failures reject', async () => {
    system.answer = { status: -3008 };
    let [kind, err] = await settle(promises.lookup('localhost'));
    assert.strictEqual(kind, 'err');
    assert.strictEqual(err.message, 'getaddrinfo ENOTFOUND localhost');
    system.answer = { dispatch: -22 };
    [kind, err] = await settle(promises.lookup('localhost'));
    assert.strictEqual(err.message, 'getaddrinfo EINVAL localhost');
    system.answer = { dispatch: -22 };
    [kind, err] = await settle(promises.lookupService('::1', 80));
    assert.strictEqual(err.message, 'getnameinfo EINVAL ::1');
  }],

  ['lookupService', async () => {
    assert.throws(() => promises.lookupService('127.0.0.1'), {
      code: 'ERR_MISSING_ARGS', message: 'The "host" and "port" arguments must be specified',
    });
    assert.throws(() => promises.lookupService('host', 22), { code: 'ERR_INVALID_OPT_VALUE' });
    assert.throws(() => promises.lookupService('::1', -1), { code: 'ERR_SOCKET_BAD_PORT' });
    assert.deepStrictEqual(await promises.lookupService('127.0.0.1', '80'),
                           { hostname: 'localhost', service: 'http' });
  }],

  ['the promise Resolver: its own class with the callback resolver\'s server handling',
    async () => {
      assert.notStrictEqual(promises.Resolver, dns.Resolver);
      assert.strictEqual(promises.Resolver.prototype.setServers,
                         dns.Resolver.prototype.setServers);
      const r = resolver(promises.Resolver);
      assert.strictEqual('cancel' in r, false);
      assert.deepStrictEqual(r.getServers(), [server]);

      assert.deepStrictEqual(await r.resolve4('host.test', { ttl: true }),
                             [{ address: '192.0.2.1', ttl: 60 }, { address: '192.0.2.2', ttl: 120 }]);
      assert.deepStrictEqual(await r.resolve('host.test'), ['192.0.2.1', '192.0.2.2']);
      assert.deepStrictEqual(await r.resolve('host.test', 'SRV'),
                             [{ name: 'sip.test', port: 5060, priority: 5, weight: 10 }]);
      const [, err] = await settle(r.resolve('empty.test', 'A'));
      assert.strictEqual(err.message, 'queryA ENODATA empty.test');
      assert.strictEqual(err.code, 'ENODATA');

      assert.throws(() => r.resolveMx(5), { code: 'ERR_INVALID_ARG_TYPE' });
      assert.throws(() => r.resolve('host.test', 'mx'), { code: 'ERR_INVALID_OPT_VALUE' });
      assert.throws(() => r.resolve('host.test', 1), { code: 'ERR_INVALID_ARG_TYPE' });

      // A dispatch failure rejects rather than throws.
      const rejected = await settle(r.reverse('example'));
      assert.strictEqual(rejected[0], 'err');
      assert.strictEqual(rejected[1].message, 'getHostByAddr EINVAL example');

      // The module functions are bound to the default resolver.
      assert.deepStrictEqual(await promises.resolveSoa('host.test'), {
        nsname: 'ns.test', hostmaster: 'root.test', serial: 7, refresh: 1, retry: 2, expire: 3,
        minttl: 4,
      });
      assert.deepStrictEqual(Object.keys(promises).slice(0, 4),
                             ['lookup', 'lookupService', 'Resolver', 'getServers']);
    }],
]);
