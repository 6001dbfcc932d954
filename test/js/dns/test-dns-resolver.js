'use strict';
// dns.Resolver, the module-level resolver functions and dns.promises over a stand-in binding:
// queries and their requests, TTLs, errors, resolve by record type, server lists, cancel, and
// the default resolver that setServers replaces.
const assert = require('assert');
const { answers, channels, take } = require('./dns-fixture');
const dns = require('dns');

const run = () => harness.runLoop();

// Each method sends its binding query with a request carrying what the completion needs.
{
  const methods = {
    resolveAny: 'queryAny', resolve4: 'queryA', resolve6: 'queryAaaa', resolveCname: 'queryCname',
    resolveMx: 'queryMx', resolveNs: 'queryNs', resolveTxt: 'queryTxt', resolveSrv: 'querySrv',
    resolvePtr: 'queryPtr', resolveNaptr: 'queryNaptr', resolveSoa: 'querySoa',
    reverse: 'getHostByAddr',
  };
  const resolver = new dns.Resolver();
  for (const [method, binding] of Object.entries(methods)) {
    assert.strictEqual(dns.Resolver.prototype[method].name, binding);
    const name = method === 'reverse' ? '192.0.2.1' : 'host.test';
    const got = [];
    const req = resolver[method](name, (...r) => got.push(r));
    const d = take(binding);
    assert.strictEqual(d.req, req, method);
    assert.strictEqual(d.channel, resolver._handle, method);
    assert.deepStrictEqual(d.args, [name]);
    assert.strictEqual(req.bindingName, binding);
    assert.strictEqual(req.hostname, name);
    assert.strictEqual(req.ttl, false);
    req.oncomplete(0, ['answer']);
    assert.deepStrictEqual(got, [[null, ['answer']]], method);
  }

  // The module-level functions are bound to the default resolver.
  const got = [];
  dns.resolveMx('mail.test', (...r) => got.push(r));
  const d = take('queryMx');
  assert.notStrictEqual(d.channel, resolver._handle);
  d.req.oncomplete('ENODATA');
  const err = got[0][0];
  assert.strictEqual(err.message, 'queryMx ENODATA mail.test');
  assert.strictEqual(err.code, 'ENODATA');
  assert.strictEqual(err.errno, 'ENODATA');
  assert.strictEqual(err.syscall, 'queryMx');
  assert.strictEqual(err.hostname, 'mail.test');
}

// TTLs: with {ttl: true} resolve4 and resolve6 answer {address, ttl}; other types ignore it.
{
  const got = [];
  dns.resolve4('host.test', { ttl: true }, (...r) => got.push(r));
  take('queryA').req.oncomplete(0, ['192.0.2.1', '192.0.2.2'], [60, 120]);
  dns.resolve6('host.test', (...r) => got.push(r));
  take('queryAaaa').req.oncomplete(0, ['2001:db8::1'], [30]);
  dns.resolveMx('host.test', { ttl: true }, (...r) => got.push(r));
  take('queryMx').req.oncomplete(0, [{ exchange: 'mx.test', priority: 10 }]);
  assert.deepStrictEqual(got, [
    [null, [{ address: '192.0.2.1', ttl: 60 }, { address: '192.0.2.2', ttl: 120 }]],
    [null, ['2001:db8::1']],
    [null, [{ exchange: 'mx.test', priority: 10 }]],
  ]);
}

// Argument errors, and the synchronous failure of a reverse look-up of a non-address.
{
  assert.throws(() => dns.resolve4(5, () => {}), {
    code: 'ERR_INVALID_ARG_TYPE',
    message: 'The "name" argument must be of type string. Received type number',
  });
  assert.throws(() => dns.resolveTxt('host.test'), { code: 'ERR_INVALID_CALLBACK' });
  assert.throws(() => dns.reverse('example', () => {}),
                { message: 'getHostByAddr EINVAL example', code: 'EINVAL' });
}

// resolve picks the method by record type; keys are upper case and own.
{
  const table = [
    ['A', 'queryA'], ['AAAA', 'queryAaaa'], ['ANY', 'queryAny'], ['CNAME', 'queryCname'],
    ['MX', 'queryMx'], ['NS', 'queryNs'], ['TXT', 'queryTxt'], ['SRV', 'querySrv'],
    ['PTR', 'queryPtr'], ['NAPTR', 'queryNaptr'], ['SOA', 'querySoa'],
  ];
  for (const [rrtype, binding] of table) {
    const req = dns.resolve('host.test', rrtype, () => {});
    assert.strictEqual(take(binding).req, req, rrtype);
  }
  dns.resolve('host.test', () => {});
  take('queryA');
  for (const rrtype of ['a', 'toString', 'PTR ']) {
    assert.throws(() => dns.resolve('host.test', rrtype, () => {}),
                  { code: 'ERR_INVALID_OPT_VALUE' }, rrtype);
  }
  assert.throws(() => dns.resolve('host.test', 5, () => {}), { code: 'ERR_INVALID_ARG_TYPE' });
}

// cancel ends every outstanding query of that resolver with ECANCELLED.
{
  const resolver = new dns.Resolver();
  const got = [];
  resolver.resolve4('a.test', (err) => got.push(err.code));
  resolver.resolveTxt('b.test', (err) => got.push(err.message));
  resolver.cancel();
  run();
  assert.deepStrictEqual(got, ['ECANCELLED', 'queryTxt ECANCELLED b.test']);
}

// Server lists: texts become [family, address, port] (53 by default or for port 0), and read
// back without the default port.
{
  const resolver = new dns.Resolver();
  resolver.setServers(['192.0.2.1', '[2001:db8::1]:5353', '192.0.2.2:5300', '2001:db8::2']);
  assert.deepStrictEqual(resolver._handle.servers,
                         [['192.0.2.1', 53], ['2001:db8::1', 5353], ['192.0.2.2', 5300],
                          ['2001:db8::2', 53]]);
  assert.deepStrictEqual(resolver.getServers(),
                         ['192.0.2.1', '[2001:db8::1]:5353', '192.0.2.2:5300', '2001:db8::2']);

  resolver.setServers(['[2001:db8::1]', '192.0.2.1:0', '[::1]:0']);
  assert.deepStrictEqual(resolver._handle.servers, [['2001:db8::1', 53], ['192.0.2.1', 53],
                                                    ['::1', 53]]);
  resolver._handle.servers = [['127.0.0.1', 0], ['::1', 53], ['::1', 5353]];
  assert.deepStrictEqual(resolver.getServers(), ['127.0.0.1', '::1', '[::1]:5353']);

  // An entry that is no address changes nothing.
  resolver.setServers(['192.0.2.9']);
  for (const bad of ['example', '[example]:53', '192.0.2.1:abc', '']) {
    assert.throws(() => resolver.setServers(['192.0.2.8', bad]),
                  { code: 'ERR_INVALID_IP_ADDRESS', message: `Invalid IP address: ${bad}` });
  }
  assert.deepStrictEqual(resolver.getServers(), ['192.0.2.9']);

  // The channel refuses while queries are pending; the servers stay.
  resolver.resolve4('pending.test', () => {});
  assert.throws(() => resolver.setServers(['192.0.2.3']), {
    code: 'ERR_DNS_SET_SERVERS_FAILED',
    message: 'c-ares failed to set servers: "There are pending queries." [192.0.2.3]',
  });
  assert.deepStrictEqual(resolver.getServers(), ['192.0.2.9']);
  take('queryA').req.oncomplete('ENOTFOUND');
  resolver._handle.active = 0;
  resolver.setServers(['192.0.2.3']);

  // A failure that left the channel without servers puts the earlier ones back.
  resolver._handle.servers = [['192.0.2.3', 0], ['2001:db8::5', 5353]];
  answers.setServers = 5;
  assert.throws(() => resolver.setServers(['192.0.2.4', '192.0.2.5']), {
    message: 'c-ares failed to set servers: "c-ares status 5" [192.0.2.4,192.0.2.5]',
  });
  assert.deepStrictEqual(resolver._handle.servers, [['192.0.2.3', 53], ['2001:db8::5', 5353]]);

  // An empty list removes every server.
  resolver.setServers([]);
  assert.deepStrictEqual(resolver.getServers(), []);
}

// dns.setServers makes a new default resolver; the bound functions, also of dns.promises,
// follow it.
{
  const before = harness.warnings.length;
  const promises = dns.promises;
  assert.strictEqual(dns.promises, promises);
  const warnings = harness.warnings.slice(before);
  assert.deepStrictEqual(warnings.map((w) => [w.name, w.message]),
                         [['ExperimentalWarning', 'The dns.promises API is experimental']]);
  assert.strictEqual(Object.keys(dns).includes('promises'), false);
  assert.strictEqual(promises.setServers, dns.setServers);

  const count = channels.length;
  dns.setServers(['192.0.2.53']);
  assert.strictEqual(channels.length, count + 1);
  assert.deepStrictEqual(dns.getServers(), ['192.0.2.53']);
  assert.deepStrictEqual(promises.getServers(), ['192.0.2.53']);
  dns.resolveNs('host.test', () => {});
  assert.strictEqual(take('queryNs').channel, channels[count]);
  promises.resolveNs('host.test');
  assert.strictEqual(take('queryNs').channel, channels[count]);

  // A failing list leaves the default resolver alone.
  assert.throws(() => dns.setServers(['nope']), { code: 'ERR_INVALID_IP_ADDRESS' });
  assert.deepStrictEqual(dns.getServers(), ['192.0.2.53']);
  promises.setServers(['192.0.2.54']);
  assert.deepStrictEqual(dns.getServers(), ['192.0.2.54']);
}

// The error codes.
{
  const codes = ['NODATA', 'FORMERR', 'SERVFAIL', 'NOTFOUND', 'NOTIMP', 'REFUSED', 'BADQUERY',
                 'BADNAME', 'BADFAMILY', 'BADRESP', 'CONNREFUSED', 'TIMEOUT', 'EOF', 'FILE',
                 'NOMEM', 'DESTRUCTION', 'BADSTR', 'BADFLAGS', 'NONAME', 'BADHINTS',
                 'NOTINITIALIZED', 'LOADIPHLPAPI', 'ADDRGETNETWORKPARAMS', 'CANCELLED'];
  const keys = Object.keys(dns);
  assert.deepStrictEqual(keys.slice(0, 6), ['lookup', 'lookupService', 'Resolver', 'setServers',
                                            'ADDRCONFIG', 'V4MAPPED']);
  assert.deepStrictEqual(keys.slice(6, 30), codes);
  for (const code of codes) assert.strictEqual(dns[code], code === 'EOF' ? 'EOF' : `E${code}`);
  assert.strictEqual(dns.ADDRCONFIG, 1024);
  assert.strictEqual(dns.V4MAPPED, 2048);
}
