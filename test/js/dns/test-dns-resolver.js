'use strict';
// Fixture: dns answers.txt
// dns.Resolver and the module-level resolver functions against the tests' own DNS server:
// every record type and its answer, TTLs, errors, resolve by record type, server lists, cancel,
// and the default resolver that setServers replaces.
const assert = require('assert');
const { server, refused, resolver, call } = require('./dns-fixture');
const { run } = require('../common/cases');
const dns = require('dns');

run([
  ['each method asks its question and answers with its records', async () => {
    const r = resolver();
    // [method, its question, name, answer]
    const table = [
      ['resolve4', 'queryA', 'host.test', ['192.0.2.1', '192.0.2.2']],
      ['resolve6', 'queryAaaa', 'host.test', ['2001:db8::1']],
      ['resolveCname', 'queryCname', 'www.test', ['host.test']],
      ['resolveMx', 'queryMx', 'host.test', [{ exchange: 'mx.test', priority: 10 }]],
      ['resolveNs', 'queryNs', 'host.test', ['ns1.test']],
      ['resolveTxt', 'queryTxt', 'host.test', [['v=spf1', '-all']]],
      ['resolveSrv', 'querySrv', 'host.test',
        [{ name: 'sip.test', port: 5060, priority: 5, weight: 10 }]],
      ['resolvePtr', 'queryPtr', 'host.test', ['ptr.test']],
      ['resolveNaptr', 'queryNaptr', 'host.test', [{
        flags: 'S', service: 'SIP+D2U', regexp: '!^.*$!sip:x@test!',
        replacement: '_sip._udp.test', order: 100, preference: 10,
      }]],
      ['resolveSoa', 'querySoa', 'host.test', {
        nsname: 'ns.test', hostmaster: 'root.test', serial: 7, refresh: 1, retry: 2, expire: 3,
        minttl: 4,
      }],
      ['reverse', 'getHostByAddr', '192.0.2.9', ['nine.test']],
      ['reverse', 'getHostByAddr', '2001:db8::1', ['six.test']],
    ];
    for (const [method, question, name, expected] of table) {
      assert.strictEqual(dns.Resolver.prototype[method].name, question);
      let req;
      const result = await new Promise((resolve) => {
        req = r[method](name, (...results) => resolve(results));
      });
      assert.deepStrictEqual(result, [null, expected], `${method} ${name}`);
      assert.strictEqual(req.bindingName, question);
      assert.strictEqual(req.hostname, name);
      assert.strictEqual(req.ttl, false);
    }

    // An ANY question: every record of the name, each with its type (too long for one
    // datagram, so the answer comes over TCP).
    const [err, any] = await call(r.resolveAny.bind(r), 'host.test');
    assert.strictEqual(err, null);
    const types = any.map((record) => record.type).sort();
    assert.deepStrictEqual(types, ['A', 'A', 'AAAA', 'MX', 'NAPTR', 'NS', 'PTR', 'SOA', 'SRV',
                                   'TXT']);
    assert.deepStrictEqual(any.find((record) => record.type === 'MX'),
                           { exchange: 'mx.test', priority: 10, type: 'MX' });
    assert.deepStrictEqual(any.find((record) => record.type === 'A'),
                           { address: '192.0.2.1', ttl: 60, type: 'A' });
  }],

  ['TTLs: with {ttl: true} resolve4 and resolve6 answer {address, ttl}', async () => {
    assert.deepStrictEqual(await call(dns.resolve4, 'host.test', { ttl: true }),
                           [null, [{ address: '192.0.2.1', ttl: 60 },
                                   { address: '192.0.2.2', ttl: 120 }]]);
    assert.deepStrictEqual(await call(dns.resolve6, 'host.test', { ttl: true }),
                           [null, [{ address: '2001:db8::1', ttl: 30 }]]);
    assert.deepStrictEqual(await call(dns.resolveMx, 'host.test', { ttl: true }),
                           [null, [{ exchange: 'mx.test', priority: 10 }]]);
  }],

  ['errors: the code, the question and the name', async () => {
    // [call, code, message]
    const table = [
      [() => call(dns.resolveMx, 'missing.test'), 'ENOTFOUND', 'queryMx ENOTFOUND missing.test'],
      [() => call(dns.resolve4, 'broken.test'), 'ESERVFAIL', 'queryA ESERVFAIL broken.test'],
      [() => call(dns.resolve4, 'empty.test'), 'ENODATA', 'queryA ENODATA empty.test'],
      [() => call(dns.resolveTxt, 'empty.test'), 'ENOTFOUND', 'queryTxt ENOTFOUND empty.test'],
    ];
    for (const [ask, code, message] of table) {
      const [err] = await ask();
      assert.strictEqual(err.code, code, message);
      assert.strictEqual(err.errno, code, message);
      assert.strictEqual(err.message, message);
      assert.strictEqual(err.syscall, message.split(' ')[0]);
      assert.strictEqual(err.hostname, message.split(' ')[2]);
    }

    // Nobody answers at that address.
    const r = new dns.Resolver();
    r.setServers([refused]);
    const [err] = await call(r.resolve4.bind(r), 'host.test');
    assert.strictEqual(err.code, 'ECONNREFUSED');
    assert.strictEqual(err.message, 'queryA ECONNREFUSED host.test');

    // Argument errors, and the synchronous failure of a reverse look-up of a non-address.
    assert.throws(() => dns.resolve4(5, () => {}), {
      code: 'ERR_INVALID_ARG_TYPE',
      message: 'The "name" argument must be of type string. Received type number',
    });
    assert.throws(() => dns.resolveTxt('host.test'), { code: 'ERR_INVALID_CALLBACK' });
    assert.throws(() => dns.reverse('example', () => {}),
                  { message: 'getHostByAddr EINVAL example', code: 'EINVAL' });
  }],

  ['resolve picks the method by record type; keys are upper case and own', async () => {
    const table = [
      ['A', ['192.0.2.1', '192.0.2.2']], ['AAAA', ['2001:db8::1']],
      ['MX', [{ exchange: 'mx.test', priority: 10 }]], ['NS', ['ns1.test']],
      ['TXT', [['v=spf1', '-all']]], ['PTR', ['ptr.test']],
    ];
    for (const [rrtype, expected] of table) {
      assert.deepStrictEqual(await call(dns.resolve, 'host.test', rrtype), [null, expected],
                             rrtype);
    }
    assert.deepStrictEqual(await call(dns.resolve, 'www.test', 'CNAME'), [null, ['host.test']]);
    assert.deepStrictEqual(await call(dns.resolve, 'host.test'),
                           [null, ['192.0.2.1', '192.0.2.2']]);
    for (const rrtype of ['a', 'toString', 'PTR ']) {
      assert.throws(() => dns.resolve('host.test', rrtype, () => {}),
                    { code: 'ERR_INVALID_OPT_VALUE' }, rrtype);
    }
    assert.throws(() => dns.resolve('host.test', 5, () => {}), { code: 'ERR_INVALID_ARG_TYPE' });
  }],

  ['cancel ends every outstanding question of that resolver with ECANCELLED', async () => {
    const r = resolver();
    const a = call(r.resolve4.bind(r), 'slow.test');
    const txt = call(r.resolveTxt.bind(r), 'slow.test');
    const other = resolver();
    const untouched = call(other.resolve4.bind(other), 'host.test');
    r.cancel();
    const [[aErr], [txtErr]] = await Promise.all([a, txt]);
    assert.strictEqual(aErr.code, 'ECANCELLED');
    assert.strictEqual(txtErr.message, 'queryTxt ECANCELLED slow.test');
    assert.deepStrictEqual(await untouched, [null, ['192.0.2.1', '192.0.2.2']]);
  }],

  ['server lists: texts in, texts out, without the default port', async () => {
    const r = new dns.Resolver();
    r.setServers(['192.0.2.1', '[2001:db8::1]:5353', '192.0.2.2:5300', '2001:db8::2']);
    assert.deepStrictEqual(r.getServers(),
                           ['192.0.2.1', '[2001:db8::1]:5353', '192.0.2.2:5300', '2001:db8::2']);
    r.setServers(['[2001:db8::1]', '192.0.2.1:0', '[::1]:0', '192.0.2.3:53']);
    assert.deepStrictEqual(r.getServers(), ['2001:db8::1', '192.0.2.1', '::1', '192.0.2.3']);

    // An entry that is no address changes nothing.
    r.setServers(['192.0.2.9']);
    for (const bad of ['example', '[example]:53', '192.0.2.1:abc', '']) {
      assert.throws(() => r.setServers(['192.0.2.8', bad]),
                    { code: 'ERR_INVALID_IP_ADDRESS', message: `Invalid IP address: ${bad}` });
    }
    assert.deepStrictEqual(r.getServers(), ['192.0.2.9']);

    // The channel refuses while questions are pending; the servers stay.
    r.setServers([server]);
    const pending = call(r.resolve4.bind(r), 'slow.test');
    assert.throws(() => r.setServers(['192.0.2.3']), {
      code: 'ERR_DNS_SET_SERVERS_FAILED',
      message: 'c-ares failed to set servers: "There are pending queries." [192.0.2.3]',
    });
    assert.deepStrictEqual(r.getServers(), [server]);
    r.cancel();
    await pending;
    r.setServers(['192.0.2.3']);
    assert.deepStrictEqual(r.getServers(), ['192.0.2.3']);

    // An empty list removes every server.
    r.setServers([]);
    assert.deepStrictEqual(r.getServers(), []);
  }],

  ['dns.setServers makes a new default resolver that the bound functions follow', async () => {
    const warnings = [];
    process.on('warning', (w) => warnings.push([w.name, w.message]));
    const { promises } = dns;
    assert.strictEqual(dns.promises, promises);
    assert.strictEqual(Object.keys(dns).includes('promises'), false);
    assert.strictEqual(promises.setServers, dns.setServers);

    dns.setServers([refused]);
    assert.deepStrictEqual(dns.getServers(), [refused]);
    assert.deepStrictEqual(promises.getServers(), [refused]);
    const [err] = await call(dns.resolveNs, 'host.test');
    assert.strictEqual(err.code, 'ECONNREFUSED');
    await assert.rejects(promises.resolveNs('host.test'), { code: 'ECONNREFUSED' });

    // A failing list leaves the default resolver alone.
    assert.throws(() => dns.setServers(['nope']), { code: 'ERR_INVALID_IP_ADDRESS' });
    assert.deepStrictEqual(dns.getServers(), [refused]);
    promises.setServers([server]);
    assert.deepStrictEqual(dns.getServers(), [server]);
    assert.deepStrictEqual(await call(dns.resolveNs, 'host.test'), [null, ['ns1.test']]);
    assert.deepStrictEqual(warnings,
                           [['ExperimentalWarning', 'The dns.promises API is experimental']]);
  }],

  ['the error codes and hints', async () => {
    const codes = ['NODATA', 'FORMERR', 'SERVFAIL', 'NOTFOUND', 'NOTIMP', 'REFUSED', 'BADQUERY',
                   'BADNAME', 'BADFAMILY', 'BADRESP', 'CONNREFUSED', 'TIMEOUT', 'EOF', 'FILE',
                   'NOMEM', 'DESTRUCTION', 'BADSTR', 'BADFLAGS', 'NONAME', 'BADHINTS',
                   'NOTINITIALIZED', 'LOADIPHLPAPI', 'ADDRGETNETWORKPARAMS', 'CANCELLED'];
    const keys = Object.keys(dns);
    assert.deepStrictEqual(keys.slice(0, 6), ['lookup', 'lookupService', 'Resolver', 'setServers',
                                              'ADDRCONFIG', 'V4MAPPED']);
    assert.deepStrictEqual(keys.slice(6, 30), codes);
    for (const code of codes) assert.strictEqual(dns[code], code === 'EOF' ? 'EOF' : `E${code}`);
    // The platform's getaddrinfo flags.
    const cares = process.binding('cares_wrap');
    assert.strictEqual(dns.ADDRCONFIG, cares.AI_ADDRCONFIG);
    assert.strictEqual(dns.V4MAPPED, cares.AI_V4MAPPED);
    assert.deepStrictEqual([dns.ADDRCONFIG, dns.V4MAPPED], [0x20, 0x08]);
  }],
]);
