// The DNS server of these tests, started by tools/run-js-test.sh from answers.txt, and a guard
// that keeps every question off the machine's resolvers: a query on a channel with any other
// server throws instead of going out. The default resolver is pointed at the server here, and
// the system's look-ups are watched (before the promise API reads them), so require this
// first.
'use strict';
const cares = process.binding('cares_wrap');

const server = process.env.ZELK_TEST_DNS;
const refused = process.env.ZELK_TEST_DNS_REFUSED;
if (!server) throw new Error('no DNS server: the test needs a "// Fixture: dns" line');

const allowed = new Set([server, refused]);
const proto = cares.ChannelWrap.prototype;
for (const name of Object.getOwnPropertyNames(proto)) {
  if (!/^query|^getHostByAddr$/.test(name)) continue;
  const query = proto[name];
  proto[name] = function(...args) {
    for (const [address, port] of this.getServers()) {
      if (!allowed.has(`${address}:${port}`)) {
        throw new Error(`${name} would ask ${address}:${port}, not the tests' server`);
      }
    }
    return query.apply(this, args);
  };
}

// What the binding's getaddrinfo and getnameinfo are asked; `system.answer`, when set, plays
// the system's part for one call: {dispatch: status} fails the call, {status} completes it
// with that status on the next tick.
const system = { asked: [], answer: null };
for (const name of ['getaddrinfo', 'getnameinfo']) {
  const real = cares[name];
  cares[name] = function(req, ...args) {
    system.asked.push([name, req, ...args]);
    const fake = system.answer;
    system.answer = null;
    if (fake === null) return real.call(this, req, ...args);
    if (fake.dispatch) return fake.dispatch;
    process.nextTick(() => req.oncomplete(fake.status));
    return 0;
  };
}

const dns = require('dns');
dns.setServers([server]);

// A resolver of the class given, asking the tests' server.
function resolver(Class = dns.Resolver) {
  const r = new Class();
  r.setServers([server]);
  return r;
}

// Resolves with [error, ...results] of a callback-taking call.
function call(fn, ...args) {
  return new Promise((resolve) => fn(...args, (...results) => resolve(results)));
}

// Resolves with ['ok', value] or ['err', error].
function settle(promise) {
  return promise.then((v) => ['ok', v], (e) => ['err', e]);
}

module.exports = { server, refused, system, resolver, call, settle };
