'use strict';
// Domains: the entered stack, members, run/intercept/bind, emitters that remember their domain,
// the async hook that carries a domain to timers and promises, errors passed outward between
// nested domains, the process-wide takeover, and a native callback entered with async id 0.
const assert = require('assert');
const domain = require('domain');
const EventEmitter = require('events');
const { addon } = require('../zapi/addons');

const warnings = [];
process.on('warning', (w) => warnings.push(w));

// process.domain is an accessor now; capture callbacks belong to the module.
{
  const desc = Object.getOwnPropertyDescriptor(process, 'domain');
  assert.deepStrictEqual([typeof desc.get, typeof desc.set, desc.enumerable], ['function', 'function', true]);
  assert.strictEqual(EventEmitter.usingDomains, true);
  assert.throws(() => process.setUncaughtExceptionCaptureCallback(() => {}), (err) =>
    err.code === 'ERR_DOMAIN_CANNOT_SET_UNCAUGHT_EXCEPTION_CAPTURE' &&
    err.stack.includes(`\n${'-'.repeat(40)}\nError: require(\`domain\`) at this point\n    at `));
}

// Entering and leaving: exit() leaves the domain's last entry and every domain entered after
// it, so that nested entries of one domain stay balanced.
{
  const d = domain.create();
  assert.strictEqual(domain.active, null);
  d.enter();
  d.enter();
  assert.deepStrictEqual([domain.active, process.domain, domain._stack.length], [d, d, 2]);
  d.exit();
  assert.deepStrictEqual([domain.active, process.domain, domain._stack.length], [d, d, 1]);
  d.exit();
  assert.deepStrictEqual([domain.active, process.domain, domain._stack.length], [undefined, undefined, 0]);
  const a = domain.create();
  const b = domain.createDomain();
  a.enter();
  b.enter();
  a.exit();
  assert.deepStrictEqual([domain.active, domain._stack.length], [undefined, 0]);
  b.enter();
  a.exit();
  assert.strictEqual(domain.active, b, 'exiting a domain not entered changes nothing');
  b.exit();
}

// run, intercept and bind.
{
  const d = domain.create();
  const seen = d.run(function(x, y) { return [this, x, y, process.domain]; }, 1, 2);
  assert.deepStrictEqual(seen, [d, 1, 2, d]);
  assert.strictEqual(process.domain, undefined);

  const errors = [];
  d.on('error', (e) => errors.push(e));
  const calls = [];
  const cb = function(...args) { calls.push([this, args, process.domain]); return 'r'; };
  const intercepted = d.intercept(cb);
  const err = new Error('x');
  assert.strictEqual(intercepted(err, 1), undefined);
  assert.deepStrictEqual(calls, []);
  assert.deepStrictEqual([errors[0], err.domain, err.domainThrown, err.domainBound], [err, d, false, cb]);
  const recv = {};
  assert.strictEqual(intercepted.call(recv, null, 5), 'r');
  assert.deepStrictEqual(calls, [[recv, [5], d]]);

  const bound = d.bind(function(v) { return [this, v, process.domain]; });
  assert.strictEqual(bound.domain, d);
  assert.deepStrictEqual(bound.call(recv, 7), [recv, 7, d]);
  assert.strictEqual(process.domain, undefined);
}

// Members: an emitter is in one domain at a time, and domains are never linked in a circle.
{
  const d = domain.create();
  const e = domain.create();
  const ee = new EventEmitter();
  assert.strictEqual(ee.domain, null);
  d.add(ee);
  e.add(ee);
  assert.deepStrictEqual([ee.domain, d.members, e.members], [e, [], [ee]]);
  e.remove(ee);
  assert.deepStrictEqual([ee.domain, e.members], [null, []]);
  d.add(e);
  e.add(d);
  assert.deepStrictEqual([e.domain, d.domain, e.members], [d, null, []]);
  assert.strictEqual(domain.Domain.prototype.members, undefined);
}

// An emitter made inside a domain belongs to it: its events run inside it, and an 'error' it
// cannot handle goes to the domain.
{
  const d = domain.create();
  const got = [];
  d.on('error', (e) => got.push(e));
  const ee = d.run(() => new EventEmitter());
  assert.strictEqual(ee.domain, d);
  assert.strictEqual(new domain.Domain().domain, null, 'a domain made inside a domain is no member');
  const err = new Error('emitted');
  assert.strictEqual(ee.emit('error', err), false);
  assert.deepStrictEqual([got[0], err.domainEmitter, err.domain, err.domainThrown], [err, ee, d, false]);
  ee.emit('error');
  assert.strictEqual(got[1].code, 'ERR_UNHANDLED_ERROR');
  ee.on('x', () => got.push(process.domain));
  assert.strictEqual(ee.emit('x'), true);
  assert.strictEqual(got[2], d);
  const own = d.run(() => new EventEmitter());
  own.on('error', (e) => got.push(['own', e]));
  own.emit('error', 'mine');
  assert.deepStrictEqual(got[3], ['own', 'mine']);
}

// The uncaughtException clearing listener stays first, and goes with the last other listener.
{
  const listener = () => {};
  process.on('uncaughtException', listener);
  const listeners = process.listeners('uncaughtException');
  assert.strictEqual(listeners.length, 2);
  assert.notStrictEqual(listeners[0], listener);
  process.removeListener('uncaughtException', listener);
  assert.strictEqual(process.listenerCount('uncaughtException'), 0);
}

// A native callback entered without an async context runs in its receiver's domain; with a
// domain active that use is deprecated, warned about once.
const native = require(addon('zapi_scopes'));
{
  const d = domain.create();
  const recv = { domain: d };
  const fn = function() { return [this, process.domain]; };
  assert.deepStrictEqual(native.makeCallbackOn(recv, fn), [recv, d]);
  assert.deepStrictEqual(native.makeCallbackOn({}, fn)[1], undefined);
  domain.create().run(() => {
    native.makeCallbackOn(recv, fn);
    native.makeCallbackOn(recv, fn);
  });
}

// Asynchronous resources carry the domain of their creation; errors thrown there reach it.
const timerDomain = domain.create();
const order = [];
timerDomain.on('error', (e) => {
  order.push(['caught', e.message, e.domain === timerDomain, e.domainThrown, process.domain === timerDomain]);
});
timerDomain.run(() => {
  setTimeout(() => {
    order.push(['timer', process.domain === timerDomain]);
    throw new Error('late');
  }, 1);
  Promise.resolve().then(() => order.push(['promise', process.domain === timerDomain]));
});

// An error listener that throws in a nested domain passes its error to the next domain out.
const outer = domain.create();
const inner = domain.create();
outer.on('error', (e) => order.push(['outer', e.message, process.domain === outer]));
inner.on('error', (e) => {
  throw new Error(`from inner: ${e.message}`);
});
outer.run(() => {
  setTimeout(() => inner.run(() => {
    throw new Error('deep');
  }), 5);
});

process.on('exit', () => {
  assert.deepStrictEqual(order, [
    ['promise', true],
    ['timer', true],
    ['caught', 'late', true, true, true],
    ['outer', 'from inner: deep', true],
  ]);
  assert.deepStrictEqual(domain._stack, []);
  const dep = warnings.filter((w) => w.code === 'DEP0097');
  assert.strictEqual(dep.length, 1);
  assert.strictEqual(dep[0].message, 'Using a domain property in MakeCallback is deprecated. ' +
                     'Use the async_context variant of MakeCallback or the AsyncResource class instead.');
});
