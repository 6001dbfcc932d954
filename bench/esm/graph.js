// A graph of 500 small ES modules imported beside the same graph required as CommonJS, in one
// run: the time to load, link and run each, best of three fresh copies. The CommonJS graph is
// required here, without --experimental-modules (which would make every CommonJS module an
// ES facade as well); the ES graph is imported by a child started with it.
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const kModules = 500;
const kCopies = 3;

// Module i imports modules 2i+1 and 2i+2 where they exist; each exports 1 plus what it imports,
// so the root's value is the number of modules.
function writeGraph(dir) {
  fs.mkdirSync(dir);
  for (let i = 0; i < kModules; i++) {
    const deps = [2 * i + 1, 2 * i + 2].filter((d) => d < kModules);
    const esm = deps.map((d) => `import { v as v${d} } from './m${d}.mjs';`);
    esm.push(`export const v = 1${deps.map((d) => ` + v${d}`).join('')};`);
    fs.writeFileSync(path.join(dir, `m${i}.mjs`), esm.join('\n'));
    const cjs = deps.map((d) => `const v${d} = require('./m${d}.js').v;`);
    cjs.push(`exports.v = 1${deps.map((d) => ` + v${d}`).join('')};`);
    fs.writeFileSync(path.join(dir, `m${i}.js`), cjs.join('\n'));
  }
}

function seconds() {
  const [s, ns] = process.hrtime();
  return s + ns / 1e9;
}

function check(v) {
  if (v !== kModules) throw new Error(`the graph's value is ${v}`);
}

// In the child: the best time to import the ES graph of each copy, in ms, on standard output.
async function importGraphs(dirs) {
  let best = Infinity;
  for (const dir of dirs) {
    const start = seconds();
    const { v } = await import(`file://${encodeURI(dir)}/m0.mjs`);
    best = Math.min(best, seconds() - start);
    check(v);
  }
  console.log(best * 1e3);
}

function removeTree(dir) {
  for (const name of fs.readdirSync(dir)) {
    const p = path.join(dir, name);
    if (fs.lstatSync(p).isDirectory()) removeTree(p);
    else fs.unlinkSync(p);
  }
  fs.rmdirSync(dir);
}

function main() {
  const root = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'zelk-bench-esm-'));
  try {
    const dirs = [];
    for (let copy = 0; copy < kCopies; copy++) {
      dirs.push(path.join(root, `copy${copy}`));
      writeGraph(dirs[copy]);
    }
    let cjs = Infinity;
    for (const dir of dirs) {
      const start = seconds();
      const { v } = require(path.join(dir, 'm0.js'));
      cjs = Math.min(cjs, seconds() - start);
      check(v);
    }
    cjs *= 1e3;
    const child = spawnSync(process.execPath,
                            ['--experimental-modules', __filename, '--import', ...dirs],
                            { encoding: 'utf8' });
    const esm = Number(child.stdout);
    if (child.status !== 0 || !(esm > 0)) {
      process.stderr.write(child.stderr);
      process.exitCode = 1;
      return;
    }
    console.log(`${kModules} ES modules imported: ${esm.toFixed(1)} ms, the same graph ` +
                `required as CommonJS: ${cjs.toFixed(1)} ms (${(esm / cjs).toFixed(2)}x; ` +
                'target at most 1.5x)');
  } finally {
    removeTree(root);
  }
}

if (process.argv[2] === '--import') {
  importGraphs(process.argv.slice(3)).catch((err) => {
    console.error(err);
    process.exit(1);
  });
} else {
  main();
}
