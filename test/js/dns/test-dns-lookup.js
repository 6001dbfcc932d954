'use strict';
// Fixture: dns answers.txt
// dns.lookup and dns.lookupService through the system, for "localhost" and literal addresses
// only: argument rules, answers without a look-up, what the binding is asked, both answer
// forms, the statuses that mean "no such name", dispatch failures, promisify.
const assert = require('assert');
const util = require('util');
const { call, system } = require('./dns-fixture');
const { run } = require('../common/cases');
const dns = require('dns');

run([
  ['empty names and literal addresses answer on the next tick without a look-up', async () => {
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
      let got = null;
      const ret = dns.lookup(...args, (...result) => { got = result; });
      assert.strictEqual(got, null, JSON.stringify(args));
      assert.deepStrictEqual(ret, {});
      await new Promise(setImmediate);
      assert.deepStrictEqual(got, expected, JSON.stringify(args));
    }
    assert.deepStrictEqual(system.asked, []);
  }],

  ['argument errors are thrown before anything is looked up', async () => {
    assert.throws(() => dns.lookup(5, () => {}), {
      code: 'ERR_INVALID_ARG_TYPE',
      message: 'The "hostname" argument must be one of type string or falsy. Received type number',
    });
    assert.throws(() => dns.lookup('localhost', {}), { code: 'ERR_INVALID_CALLBACK' });
    assert.throws(() => dns.lookup('localhost'), { code: 'ERR_INVALID_CALLBACK' });
    assert.throws(() => dns.lookup('localhost', { family: 5 }, () => {}), {
      code: 'ERR_INVALID_OPT_VALUE', message: 'The value "5" is invalid for option "family"',
    });
    assert.throws(() => dns.lookup('localhost', 3, () => {}), { code: 'ERR_INVALID_OPT_VALUE' });
    for (const hints of [1, 4096, -1]) {
      assert.throws(() => dns.lookup('localhost', { hints }, () => {}),
                    { code: 'ERR_INVALID_OPT_VALUE', message: /option "hints"/ });
    }
    assert.deepStrictEqual(system.asked, []);
  }],

  ['localhost through the system: what the binding is asked, and both answer forms',
    async () => {
      // [arguments, (family, hints, verbatim) asked, answer]
      const table = [
        [[{ family: 4 }], [4, 0, false], [null, '127.0.0.1', 4]],
        [['4'], [4, 0, false], [null, '127.0.0.1', 4]],
        [[{ family: '4', hints: dns.ADDRCONFIG }], [4, dns.ADDRCONFIG, false],
          [null, '127.0.0.1', 4]],
        [[{ family: 4, all: true }], [4, 0, false], [null, [{ address: '127.0.0.1', family: 4 }]]],
        [[{ family: 4, hints: dns.ADDRCONFIG | dns.V4MAPPED, verbatim: true, all: true }],
          [4, dns.ADDRCONFIG | dns.V4MAPPED, true], [null, [{ address: '127.0.0.1', family: 4 }]]],
        [[{ family: 4, verbatim: 1, all: 'yes' }], [4, 0, false], [null, '127.0.0.1', 4]],
      ];
      for (const [args, request, expected] of table) {
        system.asked.length = 0;
        let req;
        const got = await new Promise((resolve) => {
          req = dns.lookup('localhost', ...args, (...result) => resolve(result));
        });
        assert.deepStrictEqual(got, expected, JSON.stringify(args));
        const [[name, asReq, hostname, ...rest]] = system.asked;
        assert.strictEqual(name, 'getaddrinfo');
        assert.strictEqual(asReq, req);
        assert.deepStrictEqual([hostname, ...rest], ['localhost', ...request], JSON.stringify(args));
        assert.strictEqual(req.hostname, 'localhost');
        assert.strictEqual(req.family, request[0]);
      }

      // Without a family every address of localhost comes back, each with its own family.
      const [err, all] = await call(dns.lookup, 'localhost', { all: true });
      assert.strictEqual(err, null);
      assert.ok(all.some((a) => a.address === '127.0.0.1' && a.family === 4), JSON.stringify(all));
      for (const { address, family } of all) assert.strictEqual(family, address.includes(':') ? 6 : 4);
    }],

  ['failures: the "no such name" statuses are ENOTFOUND; a dispatch failure answers later',
    async () => {
      for (const status of [-3008, -3007, -3006]) {
        system.answer = { status };
        const [err] = await call(dns.lookup, 'localhost');
        assert.strictEqual(err.code, 'ENOTFOUND');
        assert.strictEqual(err.errno, 'ENOTFOUND');
        assert.strictEqual(err.syscall, 'getaddrinfo');
        assert.strictEqual(err.hostname, 'localhost');
        assert.strictEqual(err.message, 'getaddrinfo ENOTFOUND localhost');
      }
      system.answer = { status: -3008 };
      const [allErr] = await call(dns.lookup, 'localhost', { all: true });
      assert.strictEqual(allErr.code, 'ENOTFOUND');

      system.answer = { dispatch: -22 };
      let got = null;
      const ret = dns.lookup('localhost', (...result) => { got = result; });
      assert.deepStrictEqual(ret, {});
      assert.strictEqual(got, null, 'not at once');
      await new Promise(setImmediate);
      assert.strictEqual(got[0].message, 'getaddrinfo EINVAL localhost');
    }],

  ['the promisified lookup resolves with {address, family}', async () => {
    assert.deepStrictEqual(await util.promisify(dns.lookup)('192.0.2.7'),
                           { address: '192.0.2.7', family: 4 });
    assert.deepStrictEqual(await util.promisify(dns.lookup)('localhost', 4),
                           { address: '127.0.0.1', family: 4 });
    assert.strictEqual(Object.keys(dns.lookup).length, 0);
  }],

  ['lookupService', async () => {
    const table = [
      [['127.0.0.1', 22], 'ERR_MISSING_ARGS',
        'The "host", "port", and "callback" arguments must be specified'],
      [['localhost', 22, () => {}], 'ERR_INVALID_OPT_VALUE'],
      [['127.0.0.1', 65536, () => {}], 'ERR_SOCKET_BAD_PORT'],
      [['127.0.0.1', '', () => {}], 'ERR_SOCKET_BAD_PORT'],
      [['127.0.0.1', 22, 'cb'], 'ERR_INVALID_CALLBACK'],
    ];
    for (const [args, code, message] of table) {
      const expected = message ? { code, message } : { code };
      assert.throws(() => dns.lookupService(...args), expected, JSON.stringify(args));
    }

    system.asked.length = 0;
    let req;
    const got = await new Promise((resolve) => {
      req = dns.lookupService('127.0.0.1', '22', (...result) => resolve(result));
    });
    assert.deepStrictEqual(got, [null, 'localhost', 'ssh']);
    assert.deepStrictEqual(system.asked, [['getnameinfo', req, '127.0.0.1', 22]]);
    assert.strictEqual(req.host, '127.0.0.1');
    assert.strictEqual(req.port, 22);

    system.answer = { status: -3008 };
    const [err] = await call(dns.lookupService, '::1', 80);
    assert.strictEqual(err.message, 'getnameinfo ENOTFOUND ::1');

    system.answer = { dispatch: -22 };
    assert.throws(() => dns.lookupService('127.0.0.1', 22, () => {}),
                  { code: 'EINVAL', syscall: 'getnameinfo', hostname: '127.0.0.1' });

    assert.deepStrictEqual(await util.promisify(dns.lookupService)('127.0.0.1', 80),
                           { hostname: 'localhost', service: 'http' });
  }],
]);
