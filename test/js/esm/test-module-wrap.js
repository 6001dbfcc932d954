// Flags: --expose-internals
// The module_wrap binding's ModuleWrap, through the testing module: linking, instantiating
// against the resolver's promises, evaluation limits, namespaces and the frozen wrapper.
'use strict';
const assert = require('assert');
const { captureWarnings } = require('../common/warnings');

const warnings = captureWarnings();
const { ModuleWrap } = require('internal/test/binding');
assert.deepStrictEqual(warnings.map((w) => w.name), ['internal/test/binding']);

const { run } = require('../common/cases');

run([
  ['link', async () => {
    const dep = new ModuleWrap('export const v = 1;', 'file:///dep.mjs');
    const wrap = new ModuleWrap("import { v } from 'dep'; import 'dep'; export const w = v + 1;",
                                'file:///main.mjs');
    assert.deepStrictEqual(wrap.getStaticDependencySpecifiers(), ['dep']);
    const asked = [];
    const promises = wrap.link(async (specifier) => {
      asked.push(specifier);
      return dep;
    });
    assert.ok(Array.isArray(promises) && promises.every((p) => p instanceof Promise));
    assert.strictEqual(wrap.link(() => assert.fail('called again')), undefined);
    await Promise.all(promises);
    dep.instantiate();
    wrap.instantiate();
    assert.strictEqual(wrap.getStatus(), 2);  // kInstantiated
    assert.strictEqual(wrap.evaluate(-1, false), undefined);
    assert.strictEqual(wrap.namespace().w, 2);
    assert.deepStrictEqual(asked, ['dep']);
  }],
  ['resolver mistakes', async () => {
    const wrap = new ModuleWrap("import 'a';", 'file:///r1.mjs');
    assert.throws(() => wrap.link(() => 1),
                  { message: 'linking error, expected resolver to return a promise' });

    // A promise still pending at instantiation.
    const pending = new ModuleWrap("import 'a';", 'file:///r2.mjs');
    pending.link(() => new Promise(() => {}));
    assert.throws(() => pending.instantiate(), {
      message: 'linking error, dependency promises must be resolved on instantiate',
    });
    assert.strictEqual(pending.getStatus(), 0);

    // A promise of something that is no module.
    const wrong = new ModuleWrap("import 'a';", 'file:///r3.mjs');
    await Promise.all(wrong.link(async () => ({ not: 'a module' })));
    assert.throws(() => wrong.instantiate(), {
      message: 'linking error, expected a valid module object from resolver',
    });

    // The cache holds the promises until the next instantiate only.
    const dep = new ModuleWrap('', 'file:///dep2.mjs');
    const late = new ModuleWrap("import 'd';", 'file:///r4.mjs');
    await Promise.all(late.link(async () => dep));
    late.instantiate();
    assert.strictEqual(late.getStatus(), 2);
  }],
  ['evaluation limits', async () => {
    const loop = new ModuleWrap('for (;;) {}', 'file:///loop.mjs');
    loop.instantiate();
    const start = Date.now();
    assert.throws(() => loop.evaluate(50, false), { message: 'Script execution timed out.' });
    assert.ok(Date.now() - start < 10000);
    assert.strictEqual(loop.getStatus(), 5);

    const fine = new ModuleWrap('globalThis.ranOnce = (globalThis.ranOnce || 0) + 1;',
                                'file:///fine.mjs');
    fine.instantiate();
    fine.evaluate(-1, false);
    fine.evaluate(-1, false);
    assert.strictEqual(globalThis.ranOnce, 1);

    const thrower = new ModuleWrap("throw new TypeError('mine');", 'file:///throws.mjs');
    thrower.instantiate();
    assert.throws(() => thrower.evaluate(-1, false), { name: 'TypeError', message: 'mine' });
    assert.strictEqual(thrower.getStatus(), 5);
    assert.strictEqual(thrower.getError().message, 'mine');
    assert.throws(() => thrower.namespace(),
                  { message: 'cannot get namespace, Module has not been instantiated' });
  }],
  ['namespace, url and errors', async () => {
    const wrap = new ModuleWrap('export default 1;', 'file:///ns.mjs');
    assert.throws(() => wrap.namespace(),
                  { message: 'cannot get namespace, Module has not been instantiated' });
    assert.throws(() => {
      wrap.url = 'changed';
    }, TypeError);
    assert.strictEqual(wrap.url, 'file:///ns.mjs');
    assert.ok(Object.isFrozen(wrap));
    assert.throws(() => new ModuleWrap('export let = 1;', 'file:///bad.mjs'), SyntaxError);
    assert.throws(() => new ModuleWrap('await 1;', 'file:///tla.mjs'), SyntaxError);
  }],
]);
