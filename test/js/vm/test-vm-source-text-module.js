// Flags: --experimental-vm-modules
// vm.SourceTextModule: default URLs, option checks, linking (and its failures), statuses,
// graphs in a vm context, import.meta, import() outside the main context and time limits.
'use strict';
const assert = require('assert');
const util = require('util');
const vm = require('vm');
const { SourceTextModule } = vm;
const { run } = require('../common/cases');

// Links `root` with the modules of `graph` (specifier -> module) and evaluates it.
async function link(root, graph) {
  await root.link((specifier) => graph[specifier]);
  root.instantiate();
  return root.evaluate();
}

run([
  ['default URLs and option checks', async () => {
    assert.strictEqual(new SourceTextModule('').url, 'vm:module(0)');
    assert.strictEqual(new SourceTextModule('').url, 'vm:module(1)');
    const context = vm.createContext();
    assert.strictEqual(new SourceTextModule('', { context }).url, 'vm:module(0)');
    assert.strictEqual(new SourceTextModule('', { context }).url, 'vm:module(1)');
    assert.strictEqual(new SourceTextModule('', { url: 'file:///a/../b.mjs' }).url,
                       'file:///b.mjs');
    const m = new SourceTextModule('', { context });
    assert.deepStrictEqual(Object.keys(m), ['url', 'context']);
    assert.strictEqual(m.context, context);

    for (const [args, code] of [
      [[1], 'ERR_INVALID_ARG_TYPE'],
      [['', null], 'ERR_INVALID_ARG_TYPE'],
      [['', { context: {} }], 'ERR_INVALID_ARG_TYPE'],
      [['', { url: 1 }], 'ERR_INVALID_ARG_TYPE'],
      [['', { lineOffset: 1.5 }], 'ERR_INVALID_ARG_TYPE'],
      [['', { columnOffset: 2 ** 31 }], 'ERR_OUT_OF_RANGE'],
      [['', { initializeImportMeta: {} }], 'ERR_INVALID_ARG_TYPE'],
    ]) {
      assert.throws(() => new SourceTextModule(...args), { code }, JSON.stringify(args));
    }
  }],
  ['linking and statuses', async () => {
    const dep = new SourceTextModule('export let n = 1; export function bump() { n++; }');
    const root = new SourceTextModule("import { n, bump } from 'dep'; bump(); export const seen = n;");
    assert.deepStrictEqual(root.dependencySpecifiers, ['dep']);
    assert.ok(Object.isFrozen(root.dependencySpecifiers));
    assert.strictEqual(root.status, 'uninstantiated');
    assert.strictEqual(root.linkingStatus, 'unlinked');
    assert.throws(() => root.namespace, {
      code: 'ERR_VM_MODULE_STATUS',
      message: 'Module status must not be uninstantiated or instantiating',
    });
    assert.throws(() => root.error,
                  { code: 'ERR_VM_MODULE_STATUS', message: 'Module status must be errored' });
    assert.throws(() => root.instantiate(), { code: 'ERR_VM_MODULE_NOT_LINKED' });
    await assert.rejects(root.evaluate(), { code: 'ERR_VM_MODULE_STATUS' });

    const evaluated = await link(root, { dep });
    assert.strictEqual(Object.getPrototypeOf(evaluated), null);
    assert.deepStrictEqual(Object.keys(evaluated), ['result']);
    assert.strictEqual(evaluated.result, undefined);
    assert.strictEqual(root.status, 'evaluated');
    assert.strictEqual(dep.linkingStatus, 'linked');
    assert.strictEqual(root.namespace.seen, 2);
    assert.strictEqual(dep.namespace.n, 2);
    await assert.rejects(root.link(() => dep), { code: 'ERR_VM_MODULE_ALREADY_LINKED' });
    assert.ok(util.inspect(root).includes("status: 'evaluated'"), util.inspect(root));

    const thrower = new SourceTextModule("throw new RangeError('in module');");
    await assert.rejects(link(thrower, {}), RangeError);
    assert.strictEqual(thrower.status, 'errored');
    assert.strictEqual(thrower.error.message, 'in module');
    // Evaluating an errored module again gives its error again.
    await assert.rejects(thrower.evaluate(), (err) => err === thrower.error);
  }],
  ['linker mistakes', async () => {
    const other = new SourceTextModule('', { context: vm.createContext() });
    const m = new SourceTextModule("import 'other';");
    await assert.rejects(m.link(() => other), { code: 'ERR_VM_MODULE_DIFFERENT_CONTEXT' });
    assert.strictEqual(m.linkingStatus, 'errored');
    await assert.rejects(m.link(() => other), { code: 'ERR_VM_MODULE_ALREADY_LINKED' });

    const notModule = new SourceTextModule("import 'x';");
    await assert.rejects(notModule.link(() => ({})), { code: 'ERR_VM_MODULE_NOT_MODULE' });
    const usesErrored = new SourceTextModule("import 'bad';");
    await assert.rejects(usesErrored.link(() => notModule),
                         { code: 'ERR_VM_MODULE_LINKING_ERRORED' });
    await assert.rejects(m.link('not a function'), { code: 'ERR_INVALID_ARG_TYPE' });
  }],
  ['a graph in a vm context', async () => {
    const context = vm.createContext({ fromSandbox: 'seen' });
    const a = new SourceTextModule("import { list } from 'b'; export const isOwnArray = list instanceof Array;",
                                   { context });
    const b = new SourceTextModule("import './a'; export const list = [1];", { context });
    await link(a, { b, './a': a });
    // The module's built-ins are the context's, not the main context's.
    assert.strictEqual(a.namespace.isOwnArray, true);
    assert.strictEqual(b.namespace.list instanceof Array, false);
    assert.strictEqual(b.namespace.list instanceof vm.runInContext('Array', context), true);
    // Its free names are the sandbox's as well, also one the sandbox gained after the module
    // was compiled.
    const names = new SourceTextModule('export const both = `${fromSandbox} ${later}`;', { context });
    context.later = 'too';
    await link(names, {});
    assert.strictEqual(names.namespace.both, 'seen too');

    // import() belongs to the main context only.
    const dynamic = new SourceTextModule("export const p = import('fs');", { context });
    await link(dynamic, {});
    await assert.rejects(dynamic.namespace.p, { message: 'import() called outside of main context' });
  }],
  ['import.meta, offsets and time limits', async () => {
    const calls = [];
    const meta = new SourceTextModule('export const m = import.meta;', {
      initializeImportMeta(object, module) {
        calls.push(module);
        object.prop = 42;
      },
    });
    await link(meta, {});
    assert.strictEqual(meta.namespace.m.prop, 42);
    assert.deepStrictEqual(calls, [meta]);

    const offset = new SourceTextModule('\nthrow new Error("where");',
                                        { url: 'file:///offset.mjs', lineOffset: 10 });
    await assert.rejects(link(offset, {}),
                         (err) => err.stack.includes('at file:///offset.mjs:12:'));

    const loop = new SourceTextModule('for (;;) {}');
    await loop.link(() => {});
    loop.instantiate();
    await assert.rejects(loop.evaluate({ timeout: 0 }), { code: 'ERR_INVALID_ARG_TYPE' });
    await assert.rejects(loop.evaluate({ breakOnSigint: 1 }), { code: 'ERR_INVALID_ARG_TYPE' });
    await assert.rejects(loop.evaluate({ timeout: 50 }), { message: 'Script execution timed out.' });
  }],
]);
