// Free names inside a vm context beside the same loops in the main context, in one run: reads
// and writes of sandbox properties (ns per access, accesses per second), the `var` loop of a
// template engine's output buffer (ns per iteration), and contexts made per second beside
// one-line scripts run per second. The loops also run inside `with` over a plain object in
// the main context: the engine's own cost for a name it cannot resolve ahead of time, which a
// context's names no longer pay.
'use strict';
const vm = require('vm');

function seconds() {
  const [s, ns] = process.hrtime();
  return s + ns / 1e9;
}

// Best of three runs of `script` through `run`, in seconds.
function best(run) {
  let fastest = Infinity;
  for (let i = 0; i < 3; i++) {
    const start = seconds();
    run();
    fastest = Math.min(fastest, seconds() - start);
  }
  return fastest;
}

const cases = [
  // name, iterations, loop
  ['free-name read', 1e6, (n) => `{ let acc = 0; for (let i = 0; i < ${n}; i++) acc += x; }`],
  ['free-name write', 1e6, (n) => `for (let i = 0; i < ${n}; i++) y = i;`],
  ['var loop s += x, per iteration', 2e5, (n) => `var s = 0; for (var i = 0; i < ${n}; i++) s += x;`],
];

const sandbox = { x: 1, y: 0 };
const context = vm.createContext(sandbox);
globalThis.x = 1;
globalThis.y = 0;
globalThis.scope = { x: 1, y: 0 };
for (const [name, iterations, loop] of cases) {
  const script = new vm.Script(loop(iterations));
  const scoped = new vm.Script(`with (scope) { ${loop(iterations)} }`);
  const inContext = best(() => script.runInContext(context));
  const inMain = best(() => script.runInThisContext());
  const inWith = best(() => scoped.runInThisContext());
  const ns = (t) => ((t * 1e9) / iterations).toFixed(1);
  const millions = (t) => (iterations / t / 1e6).toFixed(2);
  console.log(`${name}: context ${ns(inContext)} ns (${millions(inContext)} M/s), ` +
              `main context ${ns(inMain)} ns (${millions(inMain)} M/s), ` +
              `with over an object ${ns(inWith)} ns`);
}

const made = 1000;
const contextTime = best(() => {
  for (let i = 0; i < made; i++) vm.createContext({ n: i });
});
const line = new vm.Script('({ n: 1 })');
const lineTime = best(() => {
  for (let i = 0; i < made; i++) line.runInThisContext();
});
console.log(`createContext: ${(made / contextTime).toFixed(0)} contexts/s, ` +
            `a one-line script in the main context: ${(made / lineTime).toFixed(0)} runs/s`);
