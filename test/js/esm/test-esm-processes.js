// ES module entries run as processes of their own: a --loader module, the exit code and
// report of a failing entry, an entry of another extension, and the "esm" debug section.
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const { at, write } = require('../module/files');

write({
  '/loader.mjs': [
    "export function resolve(specifier, parentURL, defaultResolve) {",
    "  if (specifier.startsWith('virtual:')) return { url: specifier, format: 'dynamic' };",
    '  return defaultResolve(specifier, parentURL);',
    '}',
    'export async function dynamicInstantiate(url) {',
    "  return { exports: ['name'], execute: (exports) => exports.name.set(url) };",
    '}',
  ].join('\n'),
  '/hooked.mjs': [
    "import { name } from 'virtual:one';",
    "import('virtual:two').then((ns) => console.log(name, ns.name));",
  ].join('\n'),
  '/syntax.mjs': "const ok = 1;\nexport default ok +;\n",
  '/throws.mjs': "import './hooked.mjs';\nthrow new Error('entry failed');\n",
  '/entry.txt': "console.log('commonjs', typeof require, module.id);",
  '/debug.mjs': "import './dep.mjs';",
  '/dep.mjs': '',
});

function runEntry(args, env = {}) {
  const child = spawnSync(process.execPath, ['--experimental-modules', ...args], {
    cwd: at('/'),
    env: Object.assign({}, process.env, env),
    encoding: 'utf8',
    timeout: 60000,
  });
  return { status: child.status, stdout: child.stdout, stderr: child.stderr };
}

// The user loader's hooks serve static imports and import() alike.
let r = runEntry(['--loader', './loader.mjs', 'hooked.mjs']);
assert.strictEqual(r.status, 0, r.stderr);
assert.strictEqual(r.stdout, 'virtual:one virtual:two\n');
assert.ok(r.stderr.includes('The ESM module loader is experimental.'), r.stderr);

// Without the loader the entry cannot be resolved: a report and exit code 1.
r = runEntry(['hooked.mjs']);
assert.strictEqual(r.status, 1);
assert.ok(r.stderr.includes('Cannot find module virtual:one'), r.stderr);

// A syntax error: the file, line, source line and caret, then the error; exit code 1.
r = runEntry(['syntax.mjs']);
assert.strictEqual(r.status, 1);
assert.ok(r.stderr.includes(`file://${at('/syntax.mjs')}:2\nexport default ok +;\n`), r.stderr);
assert.ok(/\n +\^\n/.test(r.stderr), r.stderr);
assert.ok(r.stderr.includes('SyntaxError'), r.stderr);

// An entry that throws while it runs.
r = runEntry(['--loader', './loader.mjs', 'throws.mjs']);
assert.strictEqual(r.status, 1);
assert.ok(r.stderr.includes('Error: entry failed'), r.stderr);
assert.ok(r.stderr.includes(`at file://${at('/throws.mjs')}:2:7`), r.stderr);

// An entry of an extension outside the table is CommonJS.
r = runEntry(['entry.txt']);
assert.strictEqual(r.status, 0, r.stderr);
assert.strictEqual(r.stdout, 'commonjs function .\n');

// The loader's debug section.
r = runEntry(['debug.mjs'], { ZELK_DEBUG: 'esm' });
assert.strictEqual(r.status, 0, r.stderr);
for (const line of [
  `Storing file://${at('/debug.mjs')} in ModuleMap`,
  `Translating StandardModule file://${at('/debug.mjs')}`,
  `Translating StandardModule file://${at('/dep.mjs')}`,
]) {
  assert.ok(new RegExp(`ESM \\d+: ${line}\n`).test(r.stderr), `${line} in ${r.stderr}`);
}
