'use strict';
// Tab completion: commands, module names in require('...'), global names and keywords, members
// of dotted expressions (at most five prototypes, never throwing), completion inside a pending
// multi-line input, and the single candidate of editor mode.
const assert = require('assert');
const fs = require('fs');
const { builtinLibs } = require('internal/modules/cjs/helpers');
const { start, type } = require('./session');

function complete(server, line) {
  return new Promise((resolve, reject) => {
    server.complete(line, (err, result) => (err ? reject(err) : resolve(result)));
  });
}

(async () => {
  const state = start();
  const { server } = state;

  assert.deepStrictEqual(await complete(server, '.he'), [['help'], 'he']);
  assert.deepStrictEqual((await complete(server, '.'))[0],
                         ['break', 'clear', 'editor', 'exit', 'help', 'load', 'save']);

  // Module names: folders (with "/", and also without it for a folder with an index file) and
  // files of known extensions, versioned names left out; built-in names come first otherwise.
  fs.mkdirSync('work');
  fs.mkdirSync('work/lib');
  fs.writeFileSync('work/lib/index.js', '');
  fs.mkdirSync('work/plain');
  for (const name of ['mod.js', 'data.json', 'notes.txt', 'tool-1.2.js', 'index.js']) {
    fs.writeFileSync(`work/${name}`, '');
  }
  const [local, on] = await complete(server, "require('./work/");
  assert.strictEqual(on, './work/');
  assert.deepStrictEqual(local.slice().sort(),
                         ['./work/data', './work/lib', './work/lib/', './work/mod', './work/plain/']);
  const [all] = await complete(server, "require('");
  assert.deepStrictEqual(all.slice(0, builtinLibs.length), builtinLibs.slice().sort());
  assert.deepStrictEqual((await complete(server, "require('.")), [['../', './'], '.']);
  assert.deepStrictEqual(await complete(server, "x = require('ht"), [['http', 'http2', 'https'], 'ht']);

  // Names: globals without keywords on an empty line; with a filter keywords too.
  const [empty] = await complete(server, '');
  assert.ok(empty.includes('Array') && empty.includes('require') && empty.includes('_'));
  assert.ok(!empty.includes('await') && !empty.includes('throw'));
  assert.deepStrictEqual(await complete(server, 'th'), [['this', 'throw'], 'th']);
  assert.deepStrictEqual(await complete(server, 'Math.ma'), [['Math.max'], 'Math.ma']);
  assert.deepStrictEqual((await complete(server, '[].'))[0], []);
  assert.deepStrictEqual((await complete(server, 'a +'))[0], []);

  // Names that earlier lines declared, with let, const and class as with var.
  await type(state, ['let declLet = 1', 'const declConst = 1', 'class DeclClass {}', 'var declVar = 1']);
  for (const [prefix, name] of [['declL', 'declLet'], ['declC', 'declConst'], ['DeclC', 'DeclClass'],
                                ['declV', 'declVar']]) {
    assert.deepStrictEqual(await complete(server, prefix), [[name], prefix]);
  }

  // Members: own names, then the prototype chain up to five prototypes; getters are not run,
  // and an expression that throws gives nothing.
  await type(state, [
    'var deep = Object.create(Object.create(Object.create(Object.create(Object.create(' +
      'Object.create({ p6: 1 }, { p5: { value: 1 } }), { p4: { value: 1 } }), { p3: { value: 1 } }),' +
      ' { p2: { value: 1 } }), { p1: { value: 1 } }), { own: { value: 1 } })',
    'var risky = { get bad() { throw new Error("getter ran"); }, fine: 1 }',
    'var px = new Proxy({}, { ownKeys() { throw new Error("trap"); } })',
  ]);
  // Each prototype is a group of its own, the nearest last; the sixth is not reached.
  assert.deepStrictEqual(await complete(server, 'deep.p'), [[
    'deep.p5', '', 'deep.p4', '', 'deep.p3', '', 'deep.p2', '', 'deep.p1'], 'deep.p']);
  const [members] = await complete(server, 'risky.');
  assert.deepStrictEqual(members.slice(-3), ['', 'risky.bad', 'risky.fine']);
  assert.ok(members.includes('risky.hasOwnProperty'));
  assert.deepStrictEqual((await complete(server, 'risky.bad.x'))[0], []);
  assert.ok((await complete(server, 'px.'))[0].includes('px.hasOwnProperty'));
  assert.deepStrictEqual(state.text.includes('getter ran') || state.text.includes('trap'), false);

  // Inside a pending function body its variables are known.
  await type(state, ['function pending(argument) {', 'var localName = 1;']);
  assert.deepStrictEqual(await complete(server, 'localN'), [['localName'], 'localN']);
  await type(state, ['.break']);

  // Editor mode: one candidate, what all candidates share.
  await type(state, ['var conFoo1 = 1, conFoo2 = 2']);
  server.editorMode = true;
  assert.deepStrictEqual(await complete(server, 'conF'), [['conFoo'], 'conF']);
  server.completeOnEditorMode((err, result) => {
    assert.deepStrictEqual([err, result], [null, [['cons'], 'con']]);
  })(null, [['console', '', 'const'], 'con']);
  assert.deepStrictEqual(await complete(server, ''), [[], '']);
  server.editorMode = false;
  server.close();
})().catch((err) => {
  process.exitCode = 1;
  console.error(err);
});
